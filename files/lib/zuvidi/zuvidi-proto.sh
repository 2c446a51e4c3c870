# shellcheck shell=busybox
# The library of protocol handlers: it dispatches the manager's commands to a handler's functions, and builds the
# messages with which a handler reports back. docs/protocol-handlers.md shows how a handler uses it.

ZUVIDI_MAIN_DIR="${ZUVIDI_MAIN_DIR:-/lib/zuvidi}"
# shellcheck disable=SC2034 # for the handlers
PROTO_DEFAULT_OPTIONS="defaultroute peerdns metric"

. /usr/share/didovoz/zado.sh
. "$ZUVIDI_MAIN_DIR/utils.sh"

# --- Declaring options ---

proto_config_add_array() { config_add_array "$@"; }
proto_config_add_string() { config_add_string "$@"; }
proto_config_add_int() { config_add_int "$@"; }
proto_config_add_boolean() { config_add_boolean "$@"; }

proto_config_add_defaults() {
    proto_config_add_boolean defaultroute peerdns renew
    proto_config_add_int metric
}

# proto_add_optional TYPE NAME VALUE: adds a member to the JSON document unless its value is empty.
proto_add_optional() {
    [ -z "$3" ] || "json_add_$1" "$2" "$3"
}

# Hands this interface's routing options on to a dynamic interface whose configuration is being built.
# shellcheck disable=SC2154 # read by the handler
proto_add_dynamic_defaults() {
    proto_add_optional boolean defaultroute "$defaultroute"
    proto_add_optional boolean peerdns "$peerdns"
    proto_add_optional int metric "$metric"
}

# --- Collecting an update ---

# proto_init_update DEVICE UP [EXTERNAL]
proto_init_update() {
    export PROTO_KEEP=0 PROTO_INIT=1 PROTO_TUNNEL_OPEN='' PROTO_NESTED_OPEN=''
    export PROTO_IPADDR='' PROTO_IP6ADDR='' PROTO_ROUTE='' PROTO_ROUTE6='' PROTO_PREFIX6=''
    export PROTO_DNS='' PROTO_DNS_SEARCH='' PROTO_NEIGHBOR='' PROTO_NEIGHBOR6=''

    _proto_begin 0
    [ "$1" = "*" ] || proto_add_optional string ifname "$1"
    json_add_boolean link-up "$2"
    proto_add_optional boolean address-external "$3"
}

proto_set_keep() { PROTO_KEEP="$1"; }

# proto_add_ipv4_address ADDRESS MASK BROADCAST PEER
proto_add_ipv4_address() { append PROTO_IPADDR "$1/$2/$3/$4"; }

# proto_add_ipv6_address ADDRESS MASK PREFERRED VALID OFFLINK CLASS
proto_add_ipv6_address() { append PROTO_IP6ADDR "$1/$2/$3/$4/$5/$6"; }

# proto_add_ipv4_route TARGET MASK GATEWAY SOURCE METRIC
proto_add_ipv4_route() { append PROTO_ROUTE "$1/$2/$3/$5///$4"; }

# proto_add_ipv6_route TARGET MASK GATEWAY METRIC VALID SOURCE TABLE
proto_add_ipv6_route() { append PROTO_ROUTE6 "$1/$2/$3/$4/$5/$7/$6"; }

# proto_add_ipv6_prefix PREFIX [VALID [PREFERRED]]
proto_add_ipv6_prefix() { append PROTO_PREFIX6 "$1${2:+,${3:-$2},$2}"; }

proto_add_dns_server() { append PROTO_DNS "$1"; }
proto_add_dns_search() { append PROTO_DNS_SEARCH "$1"; }

# proto_add_ipv4_neighbor ADDRESS MAC PROXY
proto_add_ipv4_neighbor() { append PROTO_NEIGHBOR "$1/$2/$3"; }

# proto_add_ipv6_neighbor ADDRESS MAC PROXY ROUTER
proto_add_ipv6_neighbor() { append PROTO_NEIGHBOR6 "$1/$2/$3/$4"; }

_proto_open_nested() {
    _proto_close_nested
    json_add_object "$1"
    PROTO_NESTED_OPEN=1
}

_proto_close_nested() {
    [ -z "$PROTO_NESTED_OPEN" ] || json_close_object
    PROTO_NESTED_OPEN=''
    PROTO_TUNNEL_OPEN=''
}

proto_add_data() { _proto_open_nested data; }
proto_close_data() { _proto_close_nested; }

proto_add_tunnel() {
    _proto_open_nested tunnel
    PROTO_TUNNEL_OPEN=1
}

proto_close_tunnel() { _proto_close_nested; }

# --- Sending an update ---

# _proto_add_record ENTRY NAME:TYPE...: turns the fields between the slashes of an entry into a table. The last field
# takes the rest of the entry, and empty ones are left out.
_proto_add_record() {
    local rest="$1" field value
    shift
    json_add_object ""
    while [ $# -gt 0 ]; do
        field="$1"
        shift
        value="$rest"
        [ $# -eq 0 ] || value="${rest%%/*}"
        rest="${rest#"$value"}"
        rest="${rest#/}"
        if [ -n "$value" ] || [ "$field" = netmask:string ]; then
            "json_add_${field#*:}" "${field%:*}" "$value"
        fi
    done
    json_close_object
}

# _proto_add_list NAME ENTRIES [NAME:TYPE...]: an array of records with these fields, or without fields, of strings.
_proto_add_list() {
    local - entries="$2" entry
    [ -n "$entries" ] || return 0
    set -f # the entries come from the network
    json_add_array "$1"
    shift 2
    for entry in $entries; do
        if [ $# -gt 0 ]; then
            _proto_add_record "$entry" "$@"
        else
            json_add_string "" "$entry"
        fi
    done
    json_close_array
}

_proto_add_routes() {
    _proto_add_list "$1" "$2" target:string netmask:string gateway:string metric:int valid:int table:string source:string
}

# proto_send_update INTERFACE
proto_send_update() {
    _proto_close_nested
    json_add_boolean keep "$PROTO_KEEP"
    _proto_add_list ipaddr "$PROTO_IPADDR" ipaddr:string mask:string broadcast:string ptp:string
    _proto_add_list ip6addr "$PROTO_IP6ADDR" \
        ipaddr:string mask:string preferred:int valid:int offlink:boolean class:string
    _proto_add_routes routes "$PROTO_ROUTE"
    _proto_add_routes routes6 "$PROTO_ROUTE6"
    _proto_add_list ip6prefix "$PROTO_PREFIX6"
    _proto_add_list dns "$PROTO_DNS"
    _proto_add_list dns_search "$PROTO_DNS_SEARCH"
    _proto_add_list neighbor "$PROTO_NEIGHBOR" ipaddr:string mac:string proxy:boolean
    _proto_add_list neighbor6 "$PROTO_NEIGHBOR6" ipaddr:string mac:string proxy:boolean router:boolean
    _proto_notify "$1"
}

# --- Other messages ---

# _proto_begin ACTION
_proto_begin() {
    json_init
    json_add_int action "$1"
}

# _proto_notify INTERFACE [BUS_OPTION]
_proto_notify() {
    json_add_string interface "$1"
    ubus ${2:+"$2"} call network.interface notify_proto "$(json_dump)"
}

# _proto_add_strings NAME STRING...
_proto_add_strings() {
    local string
    json_add_array "$1"
    shift
    for string in "$@"; do
        json_add_string "" "$string"
    done
    json_close_array
}

# proto_export NAME=VALUE: for the environment of the next proto_run_command.
proto_export() {
    local variable="VAR${_EXPORT_VAR:-0}"
    export -- "$variable=$1"
    export _EXPORT_VAR=$((_EXPORT_VAR + 1))
    append _EXPORT_VARS "$variable"
}

# proto_run_command INTERFACE COMMAND...
proto_run_command() {
    local interface="$1" variable
    shift
    _proto_begin 1
    _proto_add_strings command "$@"
    if [ -n "$_EXPORT_VARS" ]; then
        json_add_array env
        for variable in $_EXPORT_VARS; do
            eval "json_add_string '' \"\$$variable\""
        done
        json_close_array
    fi
    _proto_notify "$interface"
}

# proto_kill_command INTERFACE [SIGNAL]
proto_kill_command() {
    _proto_begin 2
    proto_add_optional int signal "$2"
    _proto_notify "$1"
}

# proto_notify_error INTERFACE CODE [DATA...]
proto_notify_error() {
    local interface="$1"
    shift
    _proto_begin 3
    _proto_add_strings error "$@"
    _proto_notify "$interface"
}

proto_block_restart() {
    _proto_begin 4
    _proto_notify "$1"
}

# proto_set_available INTERFACE STATE
proto_set_available() {
    _proto_begin 5
    json_add_boolean available "$2"
    _proto_notify "$1"
}

# proto_add_host_dependency INTERFACE HOST [THROUGH_INTERFACE]: a subshell keeps the caller's JSON document intact.
proto_add_host_dependency() (
    _proto_begin 6
    json_add_string host "$2"
    proto_add_optional string ifname "$3"
    _proto_notify "$1" -S
)

proto_setup_failed() {
    _proto_begin 7
    _proto_notify "$1"
}

# --- Dispatch ---

_proto_dump() {
    no_device=0 no_device_config=0 no_proto_task=0 available=0 renew_handler=0 lasterror=0 teardown_on_l3_link_down=0
    add_default_handler "proto_$1_init_config"

    json_init
    json_add_string name "$1"
    json_add_array config
    "proto_$1_init_config"
    json_close_array
    json_add_boolean no-device "$no_device"
    json_add_boolean no-device-config "$no_device_config"
    json_add_boolean no-proto-task "$no_proto_task"
    json_add_boolean available "$available"
    json_add_boolean renew-handler "$renew_handler"
    json_add_boolean lasterror "$lasterror"
    json_add_boolean teardown-on-l3-link-down "$teardown_on_l3_link_down"
    json_dump
}

_proto_run_action() {
    [ "$1" = "$proto" ] || return 0
    json_load "$data"
    if [ "$cmd" = setup ]; then
        export _EXPORT_VAR=0 _EXPORT_VARS=''
    fi
    "proto_$1_$cmd" "$interface" "$ifname"
}

# init_proto PROTOCOL ACTION [INTERFACE CONFIGURATION [DEVICE]]: decides what the handler's add_protocol calls do.
# shellcheck disable=SC2317 # add_protocol is called by the handler
init_proto() {
    proto="$1"
    cmd="$2"
    case "$cmd" in
    dump)
        add_protocol() { _proto_dump "$1"; }
        ;;
    setup | teardown | renew)
        interface="$3"
        data="$4"
        ifname="$5"
        add_protocol() { _proto_run_action "$1"; }
        ;;
    esac
}
