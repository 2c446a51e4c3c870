#!/bin/sh
# The protocol "dhcpv6": runs rudir6u, which reports its leases through /lib/zuvidi/dhcpv6.script.

[ -x /usr/sbin/rudir6u ] || exit 0

. /lib/functions.sh
. ../zuvidi-proto.sh
init_proto "$@"

proto_dhcpv6_init_config() {
    # shellcheck disable=SC2034 # read by the library
    renew_handler=1

    proto_config_add_string 'reqaddress:or("try","force","none")'
    proto_config_add_string 'reqprefix:or("auto","no",range(0, 64))'
    proto_config_add_string clientid
    proto_config_add_string 'reqopts:list(uinteger)'
    proto_config_add_boolean defaultreqopts:bool noslaaconly:bool forceprefix:bool extendprefix:bool
    proto_config_add_boolean norelease:bool noserverunicast:bool noclientfqdn:bool noacceptreconfig:bool
    proto_config_add_array 'ip6prefix:list(cidr6)'
    proto_config_add_string iface_dslite zone_dslite encaplimit_dslite
    proto_config_add_int mtu_dslite
    proto_config_add_string iface_map zone_map encaplimit_map
    proto_config_add_string iface_464xlat zone_464xlat
    proto_config_add_string zone 'ip6ifaceid:or("eui64","random",ip6addr)' ifaceid userclass vendorclass
    proto_config_add_array 'sendopts:list(string)'
    proto_config_add_boolean delegate
    proto_config_add_int skpriority soltimeout
    proto_config_add_boolean fakeroutes sourcefilter keep_ra_dnslifetime
    proto_config_add_int ra_holdoff
    proto_config_add_boolean verbose dynamic
}

# Whether the manager has a handler for this protocol: has_handler HANDLERS NAME
has_handler() (
    json_load "$1" 2>/dev/null && json_is_a "$2" object
)

# A list option may come as an array or as one string of words.
# shellcheck disable=SC2086 # a string of words is split, with globbing off
dhcpv6_each_entry() {
    local name="$1" function="$2" keys key value
    if json_is_a "$name" array; then
        json_select "$name"
        json_get_keys keys
        for key in $keys; do
            json_get_var value "$key"
            "$function" "$value"
        done
        json_select ..
    else
        json_get_var value "$name"
        [ -z "$value" ] || "$function" "$value"
    fi
}

dhcpv6_export_script_settings() {
    local extendprefix iface_dslite zone_dslite encaplimit_dslite mtu_dslite iface_map zone_map encaplimit_map
    local iface_464xlat zone_464xlat zone delegate fakeroutes sourcefilter dynamic userprefix=''
    json_get_vars extendprefix iface_dslite zone_dslite encaplimit_dslite mtu_dslite iface_map zone_map \
        encaplimit_map iface_464xlat zone_464xlat zone delegate fakeroutes sourcefilter dynamic

    [ "$extendprefix" != 1 ] || proto_export EXTENDPREFIX=1
    add_userprefix() { append userprefix "$1"; }
    dhcpv6_each_entry ip6prefix add_userprefix
    [ -z "$userprefix" ] || proto_export "USERPREFIX=$userprefix"
    [ -z "$iface_dslite" ] || proto_export "IFACE_DSLITE=$iface_dslite"
    [ -z "$zone_dslite" ] || proto_export "ZONE_DSLITE=$zone_dslite"
    [ -z "$encaplimit_dslite" ] || proto_export "ENCAPLIMIT_DSLITE=$encaplimit_dslite"
    [ -z "$mtu_dslite" ] || proto_export "MTU_DSLITE=$mtu_dslite"
    [ -z "$iface_map" ] || proto_export "IFACE_MAP=$iface_map"
    [ -z "$zone_map" ] || proto_export "ZONE_MAP=$zone_map"
    [ -z "$encaplimit_map" ] || proto_export "ENCAPLIMIT_MAP=$encaplimit_map"
    [ -z "$iface_464xlat" ] || proto_export "IFACE_464XLAT=$iface_464xlat"
    [ -z "$zone_464xlat" ] || proto_export "ZONE_464XLAT=$zone_464xlat"
    [ -z "$zone" ] || proto_export "ZONE=$zone"
    if [ "$delegate" = 0 ]; then
        proto_export IFACE_DSLITE_DELEGATE=0
        proto_export IFACE_MAP_DELEGATE=0
        proto_export IFACE_464XLAT_DELEGATE=0
    fi
    [ "$fakeroutes" = 0 ] || proto_export FAKE_ROUTES=1
    [ "$sourcefilter" != 0 ] || proto_export NOSOURCEFILTER=1
    if [ "$dynamic" = 0 ]; then proto_export DYNAMIC=0; else proto_export DYNAMIC=1; fi
    proto_export "INTERFACE=$1"
}

proto_dhcpv6_setup() {
    local - interface="$1" device="$2" option handlers
    local reqaddress reqprefix clientid reqopts defaultreqopts noslaaconly forceprefix norelease noserverunicast
    local noclientfqdn noacceptreconfig ip6ifaceid ifaceid userclass vendorclass skpriority soltimeout
    local keep_ra_dnslifetime ra_holdoff verbose sendopts newline='
' default_ifs="$IFS"
    json_get_vars reqaddress reqprefix clientid reqopts defaultreqopts noslaaconly forceprefix norelease \
        noserverunicast noclientfqdn noacceptreconfig ip6ifaceid ifaceid userclass vendorclass skpriority \
        soltimeout keep_ra_dnslifetime ra_holdoff verbose
    set -f

    if [ -z "$clientid" ]; then
        clientid=$(uci_get network '@globals[0]' dhcp_default_duid)
        case "$clientid" in *[!0-9a-fA-F]*) clientid='' ;; esac
    fi
    [ "$reqprefix" != auto ] || reqprefix=0
    [ -n "$ip6ifaceid" ] || ip6ifaceid="$ifaceid"

    set -- rudir6u -s /lib/zuvidi/dhcpv6.script
    set -- "$@" "-N${reqaddress:-try}"
    [ "$reqprefix" = no ] || set -- "$@" "-P${reqprefix:-0}"
    [ -z "$clientid" ] || set -- "$@" "-c$clientid"
    [ "$defaultreqopts" != 0 ] || set -- "$@" -R
    [ "$noslaaconly" != 1 ] || set -- "$@" -S
    [ "$forceprefix" != 1 ] || set -- "$@" -F
    [ "$norelease" != 1 ] || set -- "$@" -k
    [ "$noserverunicast" != 1 ] || set -- "$@" -U
    [ "$noclientfqdn" != 1 ] || set -- "$@" -f
    [ "$noacceptreconfig" != 1 ] || set -- "$@" -a
    [ -z "$ip6ifaceid" ] || set -- "$@" "-i$ip6ifaceid"
    [ -z "$userclass" ] || set -- "$@" "-u$userclass"
    [ -z "$vendorclass" ] || set -- "$@" "-V$vendorclass"
    sendopts=''
    add_sendopt() { sendopts="$sendopts$1$newline"; }
    dhcpv6_each_entry sendopts add_sendopt
    IFS="$newline"
    for option in $sendopts; do
        set -- "$@" "-x$option"
    done
    IFS="$default_ifs"
    [ -z "$skpriority" ] || set -- "$@" "-K$skpriority"
    [ "$keep_ra_dnslifetime" != 1 ] || set -- "$@" -L
    [ -z "$ra_holdoff" ] || set -- "$@" "-m$ra_holdoff"
    [ "$verbose" != 1 ] || set -- "$@" -v
    for option in $reqopts; do
        set -- "$@" "-r$option"
    done
    handlers=$(ubus call network get_proto_handlers 2>/dev/null)
    ! has_handler "$handlers" dslite || set -- "$@" -r64
    ! has_handler "$handlers" map || set -- "$@" -r94 -r95 -r96
    set -- "$@" "-t${soltimeout:-120}" "$device"

    dhcpv6_export_script_settings "$interface"
    proto_run_command "$interface" "$@"
}

proto_dhcpv6_renew() {
    proto_kill_command "$1" "$(kill -l SIGUSR1)"
}

proto_dhcpv6_teardown() {
    proto_kill_command "$1"
}

add_protocol dhcpv6
