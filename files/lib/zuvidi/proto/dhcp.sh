#!/bin/sh
# The protocol "dhcp": runs udhcpc, which reports its leases through /lib/zuvidi/dhcp.script.

[ -x /sbin/udhcpc ] || exit 0

. /lib/functions.sh
. ../zuvidi-proto.sh
init_proto "$@"

proto_dhcp_init_config() {
    # shellcheck disable=SC2034 # read by the library
    renew_handler=1

    proto_config_add_string ipaddr:ipaddr hostname:hostname clientid vendorid
    proto_config_add_boolean broadcast:bool norelease:bool
    proto_config_add_string 'reqopts:list(string)'
    proto_config_add_boolean defaultreqopts:bool
    proto_config_add_string iface6rd
    proto_config_add_array 'sendopts:list(string)'
    proto_config_add_boolean delegate
    proto_config_add_string zone6rd zone mtu6rd customroutes
    proto_config_add_boolean classlessroute
}

# The identifier of RFC 4361: type 255, an association that is the device's index, and the router's DUID.
dhcp_default_client_id() {
    local duid index
    duid=$(uci_get network '@globals[0]' dhcp_default_duid)
    [ -n "$duid" ] || return 0
    index=$(cat "/sys/class/net/$1/ifindex" 2>/dev/null)
    printf 'ff%08x%s' "${index:-0}" "$duid"
}

dhcp_export_script_settings() {
    local iface6rd zone6rd zone mtu6rd customroutes delegate
    json_get_vars iface6rd zone6rd zone mtu6rd customroutes delegate

    [ -z "$iface6rd" ] || proto_export "IFACE6RD=$iface6rd"
    [ -z "$zone6rd" ] || proto_export "ZONE6RD=$zone6rd"
    [ -z "$zone" ] || proto_export "ZONE=$zone"
    [ -z "$mtu6rd" ] || proto_export "MTU6RD=$mtu6rd"
    [ -z "$customroutes" ] || proto_export "CUSTOMROUTES=$customroutes"
    [ "$delegate" != 0 ] || proto_export IFACE6RD_DELEGATE=0
    proto_export "INTERFACE=$1"
}

proto_dhcp_setup() {
    local - interface="$1" device="$2" option key keys
    local ipaddr hostname clientid vendorid broadcast norelease reqopts defaultreqopts iface6rd classlessroute
    json_get_vars ipaddr hostname clientid vendorid broadcast norelease reqopts defaultreqopts iface6rd classlessroute
    set -f

    [ -n "$hostname" ] || hostname=$(cat /proc/sys/kernel/hostname)
    [ -n "$clientid" ] || clientid=$(dhcp_default_client_id "$device")

    set -- udhcpc -p "/var/run/udhcpc-$device.pid" -s /lib/zuvidi/dhcp.script -f -t 0 -i "$device"
    [ -z "$ipaddr" ] || set -- "$@" -r "${ipaddr%/*}"
    [ "${hostname:-*}" = "*" ] || set -- "$@" -x "hostname:$hostname"
    [ -z "$vendorid" ] || set -- "$@" -V "$vendorid"
    [ -z "$clientid" ] || set -- "$@" -x "0x3d:${clientid//:/}"
    [ "$defaultreqopts" != 0 ] || set -- "$@" -o
    [ "$broadcast" != 1 ] || set -- "$@" -B
    [ "$norelease" = 1 ] || set -- "$@" -R
    for option in $reqopts; do
        set -- "$@" -O "$option"
    done
    if json_is_a sendopts array; then
        json_select sendopts
        json_get_keys keys
        for key in $keys; do
            json_get_var option "$key"
            set -- "$@" -x "$option"
        done
        json_select ..
    fi
    if [ "$iface6rd" != 0 ] && [ -f /lib/zuvidi/proto/6rd.sh ]; then
        set -- "$@" -O 212
    fi
    [ "$classlessroute" = 0 ] || set -- "$@" -O 121

    dhcp_export_script_settings "$interface"
    proto_run_command "$interface" "$@"
}

proto_dhcp_renew() {
    proto_kill_command "$1" "$(kill -l USR1)"
}

proto_dhcp_teardown() {
    proto_kill_command "$1"
}

add_protocol dhcp
