# The vocabulary of the scripts in /etc/board.d, which describe the hardware between board_config_update and
# board_config_flush. Every ucidef_* function starts and ends at the root of the description.

. /lib/functions.sh
. /usr/share/didovoz/zado.sh
. /lib/functions/board.sh

board_config_update() {
    local id='' name=''
    json_init
    [ ! -s "$CFG" ] || json_load_file "$CFG"
    json_is_a model object && return 0

    json_add_object model
    if [ -f /tmp/sysinfo/board_name ]; then
        read -r id </tmp/sysinfo/board_name
        json_add_string id "$id"
    fi
    if [ -f /tmp/sysinfo/model ]; then
        read -r name </tmp/sysinfo/model
        json_add_string name "$name"
    fi
    json_close_object
}

board_config_flush() {
    json_dump -i >"$CFG"
}

# _json_select_or_add object|array <name>
_json_select_or_add() {
    local key="${2//[!A-Za-z0-9_]/_}"
    if json_is_a "$key" "$1"; then
        json_select "$key"
    else
        "json_add_$1" "$2"
    fi
}

json_select_object() { _json_select_or_add object "$1"; }
json_select_array() { _json_select_or_add array "$1"; }

# _ucidef_enter <path>: selects, and creates as needed, the object at a path of blank-separated members.
_ucidef_enter() {
    local member
    json_select ''
    for member in $1; do
        json_select_object "$member"
    done
}

# _ucidef_set <path> <name>[:<type>]=<value>...
_ucidef_set() {
    _ucidef_enter "$1"
    shift
    json_add_fields "$@"
    json_select ''
}

# _ucidef_append <path> <array> <string>...
_ucidef_append() {
    local item
    _ucidef_enter "$1"
    json_select_array "$2"
    shift 2
    for item; do
        json_add_string '' "$item"
    done
    json_select ''
}

# The board

ucidef_set_board_id() { _ucidef_set model "id=$1"; }
ucidef_set_model_name() { _ucidef_set model "name=$1"; }
ucidef_set_compat_version() { _ucidef_set system "compat_version=${1:-1.0}"; }
ucidef_set_label_macaddr() { _ucidef_set system "label_macaddr=$1"; }
ucidef_set_hostname() { _ucidef_set system "hostname=$1"; }
ucidef_set_timezone() { _ucidef_set system "timezone=$1"; }
ucidef_set_ntpserver() { _ucidef_append system ntpserver "$@"; }

ucidef_set_root_password_plain() { _ucidef_set credentials "root_password_plain=$1"; }
ucidef_set_root_password_hash() { _ucidef_set credentials "root_password_hash=$1"; }
ucidef_set_ssh_authorized_key() { _ucidef_append credentials ssh_authorized_keys "$1"; }

# ucidef_add_gpio_switch <section> <name> <pin> [<default>]
ucidef_add_gpio_switch() {
    _ucidef_set "gpioswitch $1" "name=$2" "pin=$3" "default:int=${4:-0}"
}

# ucidef_set_poe <budget> "<port>..."
ucidef_set_poe() {
    _ucidef_set poe "budget=$1"
    # shellcheck disable=SC2086 # a list
    _ucidef_append poe ports $2
}

# Networks

# _ucidef_add_ports "<port>..."
_ucidef_add_ports() {
    local port
    json_add_array ports
    for port in $1; do
        json_add_string '' "$port"
    done
    json_close_array
}

# ucidef_set_interface <network> [<option> <value>]...
ucidef_set_interface() {
    local network="$1"
    [ -n "$network" ] || return 0
    shift
    _ucidef_enter "network $network"
    while [ -n "$1" ] && [ -n "$2" ]; do
        case "$1=$2" in
        device=*' '*) _ucidef_add_ports "$2" ;;
        *) json_add_string "$1" "$2" ;;
        esac
        shift 2
    done

    if ! json_is_a protocol string; then
        case "$network" in
        lan) json_add_string protocol static ;;
        wan) json_add_string protocol dhcp ;;
        *) json_add_string protocol none ;;
        esac
    fi
    json_select ''
}

ucidef_set_interface_lan() { ucidef_set_interface lan device "$1" protocol "${2:-static}"; }
ucidef_set_interface_wan() { ucidef_set_interface wan device "$1" protocol "${2:-dhcp}"; }
ucidef_set_interface_macaddr() { ucidef_set_interface "$1" macaddr "$2"; }

ucidef_set_interfaces_lan_wan() {
    ucidef_set_interface_lan "$1"
    ucidef_set_interface_wan "$2"
}

# ucidef_set_interface_netdev_range <network> <stem> <first number> <last number>
ucidef_set_interface_netdev_range() {
    local number="$3" devices=''
    while [ "$number" -le "$4" ]; do
        append devices "$2$number"
        number=$((number + 1))
    done
    ucidef_set_interface "$1" device "$devices"
}

ucidef_set_bridge_device() { _ucidef_set bridge "name=${1:-switch0}"; }
ucidef_set_bridge_mac() { _ucidef_set bridge "macaddr=$1"; }

ucidef_set_network_device_mac() { _ucidef_set "network_device $1" "macaddr=$2"; }
ucidef_set_network_device_path() { _ucidef_set "network_device $1" "path=$2"; }
ucidef_set_network_device_path_port() { _ucidef_set "network_device $1" "path=$2" "port=$3"; }
ucidef_set_network_device_gro() { _ucidef_set "network_device $1" "gro=$2"; }
ucidef_set_network_device_conduit() { _ucidef_set "network_device $1" "conduit=$2"; }

# Switches

# _ucidef_add_element <path> <array> <field>...: appends an object.
_ucidef_add_element() {
    _ucidef_enter "$1"
    json_select_array "$2"
    shift 2
    json_add_object ''
    json_add_fields "$@"
    json_select ''
}

# _ucidef_add_cpu_port <switch> <number>[t][u]@<device>: adds "<number>@<device>@<tagged>" to $cpu_ports.
_ucidef_add_cpu_port() {
    local device="${2#*@}" flags="${2%%@*}" number="${2%%[!0-9]*}" need_tag=0 want_untag=0
    case "$flags" in *t*) need_tag=1 ;; esac
    case "$flags" in *u*) want_untag=1 ;; esac
    [ -n "$number" ] && [ -n "$device" ] || return 0
    _ucidef_add_element "switch $1" ports "num:int=$number" "device=$device" \
        "need_tag:boolean=$need_tag" "want_untag:boolean=$want_untag"
    append cpu_ports "$number@$device@$((need_tag || !want_untag))"
}

# _ucidef_add_role_port <switch> <number>:<role>[:<index>]: adds to $roles, a list of "<role>:<number>,<number>...".
_ucidef_add_role_port() {
    local number="${2%%:*}" role="${2#*:}" index=''
    case "$role" in *:*) index=${role#*:} role=${role%%:*} ;; esac
    [ -n "$number" ] && [ -n "$role" ] || return 0
    _ucidef_add_element "switch $1" ports "num:int=$number" "role=$role" ${index:+"index:int=$index"}
    case "${roles##* }" in
    "$role":*) append roles "$number" , ;;
    *) append roles "$role:$number" ;;
    esac
}

# _ucidef_add_network_device <network> <device>
_ucidef_add_network_device() {
    local devices=''
    if board_enter network "$1"; then
        json_get_values devices ports
        [ -n "$devices" ] || json_get_var devices device
    fi
    list_contains devices "$2" || append devices "$2"
    ucidef_set_interface "$1" device "$devices"
}

# _ucidef_add_role <switch> <VLAN> <entry of $roles> [<entry of $cpu_ports>]
_ucidef_add_role() {
    local role="${3%%:*}" ports="${3#*:}" cpu_port="${4%%@*}" device="${4#*@}"
    device=${device%@*}
    if [ "${4##*@}" = 1 ]; then
        cpu_port="${cpu_port}t"
        device="$device.$2"
    fi
    append ports "$cpu_port"
    _ucidef_add_element "switch $1" roles "role=$role" "ports=${ports//,/ }" ${device:+"device=$device"}
    [ -z "$device" ] || _ucidef_add_network_device "$role" "$device"
}

# ucidef_add_switch <name> <port>...: each run of ports with one role becomes a VLAN. The CPU ports take turns.
ucidef_add_switch() {
    local switch="$1" cpu_ports='' roles='' vlan=0 port role
    shift
    _ucidef_set "switch $switch" enable:boolean=1 reset:boolean=1
    for port; do
        case "$port" in
        *@*) _ucidef_add_cpu_port "$switch" "$port" ;;
        *:*) _ucidef_add_role_port "$switch" "$port" ;;
        esac
    done

    # shellcheck disable=SC2086 # a list
    set -- $cpu_ports
    for role in $roles; do
        vlan=$((vlan + 1))
        _ucidef_add_role "$switch" "$vlan" "$role" "$1"
        if [ $# -gt 1 ]; then
            set -- "$@" "$1"
            shift
        fi
    done
}

# _ucidef_add_attribute <key> <value>
_ucidef_add_attribute() {
    case "$2" in
    true) json_add_boolean "$1" 1 ;;
    false) json_add_boolean "$1" 0 ;;
    [0-9]) json_add_int "$1" "$2" ;;
    *) json_add_string "$1" "$2" ;;
    esac
}

# ucidef_add_switch_attr <switch> <key> <value>
ucidef_add_switch_attr() {
    _ucidef_enter "switch $1"
    _ucidef_add_attribute "$2" "$3"
    json_select ''
}

# _ucidef_add_port_attribute <index> <wanted port> <key> <value>
_ucidef_add_port_attribute() {
    local number
    json_get_var number num
    [ "$number" = "$2" ] || return 0
    json_select_object attr
    _ucidef_add_attribute "$3" "$4"
    json_select ..
}

# ucidef_add_switch_port_attr <switch> <port> <key> <value>
ucidef_add_switch_port_attr() {
    _ucidef_enter "switch $1"
    board_each ports _ucidef_add_port_attribute "$2" "$3" "$4"
    json_select ''
}

# ucidef_set_ar8xxx_switch_mib <switch> <type> <poll interval>
ucidef_set_ar8xxx_switch_mib() {
    _ucidef_set "switch $1" "ar8xxx_mib_type:int=$2" "ar8xxx_mib_poll_interval:int=$3"
}

# DSL

ucidef_add_atm_bridge() {
    _ucidef_set 'dsl atmbridge' "vpi:int=$1" "vci:int=$2" "encaps=$3" "payload=$4" "nameprefix=$5"
}

ucidef_add_adsl_modem() { _ucidef_set 'dsl modem' type=adsl "annex=$1" "firmware=$2"; }
ucidef_add_vdsl_modem() { _ucidef_set 'dsl modem' type=vdsl "annex=$1" "tone=$2" "xfer_mode=$3"; }

# Radios

# ucidef_set_rssimon <device> [<refresh>] [<threshold>]
ucidef_set_rssimon() {
    _ucidef_set "rssimon $1" ${2:+"refresh:int=$2"} ${3:+"threshold:int=$3"}
}

ucidef_set_country() { _ucidef_set 'wlan defaults' "country=$1"; }

# ucidef_set_wireless <band> <SSID> [<encryption>] [<key>]
ucidef_set_wireless() {
    [ -n "$2" ] || return 0
    case "$1" in
    all | [256]g) _ucidef_set "wlan defaults ssids $1" "ssid=$2" ${3:+"encryption=$3"} ${4:+"key=$4"} ;;
    esac
}

# ucidef_set_wireless_mac_count <band> <count>
ucidef_set_wireless_mac_count() {
    case "$1" in
    [256]g) _ucidef_set "wlan defaults ssids $1" "mac_count=$2" ;;
    esac
}

# ucidef_add_wlan <path> <name>[:<type>]=<value>...
ucidef_add_wlan() {
    local path="$1"
    shift
    _ucidef_set "wlan wl$((_ucidef_wlan_count))" "path=$path" "$@"
    _ucidef_wlan_count=$((_ucidef_wlan_count + 1))
}

# LEDs: every function takes <key> <name> <sysfs name> first.

_ucidef_led() {
    local key="$1" name="$2" sysfs="$3"
    shift 3
    _ucidef_set "led $key" "name=$name" "sysfs=$sysfs" "$@"
}

ucidef_set_led_default() { _ucidef_led "$1" "$2" "$3" "default=$4"; }
ucidef_set_led_heartbeat() { _ucidef_led "$1" "$2" "$3" trigger=heartbeat; }
ucidef_set_led_usbhost() { _ucidef_led "$1" "$2" "$3" trigger=usb-host; }
ucidef_set_led_ide() { _ucidef_led "$1" "$2" "$3" trigger=disk-activity; }
ucidef_set_led_ataport() { _ucidef_led "$1" "$2" "$3" "trigger=ata$4"; }
ucidef_set_led_wlan() { _ucidef_led "$1" "$2" "$3" "trigger=$4"; }
ucidef_set_led_gpio() { _ucidef_led "$1" "$2" "$3" type=gpio "gpio:int=$4" "inverted:boolean=$5"; }
ucidef_set_led_netdev() { _ucidef_led "$1" "$2" "$3" type=netdev "device=$4" "mode=${5:-link tx rx}"; }
ucidef_set_led_portstate() { _ucidef_led "$1" "$2" "$3" trigger=port_state type=portstate "port_state=$4"; }
ucidef_set_led_usbdev() { _ucidef_led "$1" "$2" "$3" type=usb "device=$4"; }

ucidef_set_led_timer() {
    _ucidef_led "$1" "$2" "$3" type=timer trigger=timer "delayon:int=$4" "delayoff:int=$5"
}

ucidef_set_led_oneshot() {
    _ucidef_led "$1" "$2" "$3" type=oneshot trigger=oneshot "delayon:int=$4" "delayoff:int=$5"
}

ucidef_set_led_rssi() {
    _ucidef_led "$1" "$2" "$3" type=rssi "iface=$4" "minq=$5" "maxq=$6" "offset=${7:-0}" "factor=${8:-1}"
}

ucidef_set_led_switch() {
    _ucidef_led "$1" "$2" "$3" "trigger=$4" type=switch "mode=$7" "port_mask=$5" "speed_mask=$6"
}

ucidef_set_led_usbport() {
    local key="$1"
    _ucidef_led "$1" "$2" "$3" type=usbport
    shift 3
    _ucidef_append "led $key" ports "$@"
}
