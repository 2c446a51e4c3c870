#!/bin/sh
# Run by dnsmasq, inside its jail, for lease, neighbour and TFTP events. They go to /etc/hotplug.d by way of the bus.

[ ! -f "$USER_DHCPSCRIPT" ] || . "$USER_DHCPSCRIPT" "$@"

. /usr/share/didovoz/zado.sh

# Clients choose some of these values, so only the names are taken from the output of env.
add_details() {
    local name value
    while IFS='=' read -r name _; do
        case "$name" in
        *[!A-Za-z0-9_]*) ;;
        DNSMASQ_*)
            eval "value=\${$name+=\$$name}"
            [ -z "$value" ] || json_add_string '' "$name$value"
            ;;
        esac
    done <<END
$(env)
END
}

# forward <hotplug type> <NAME=value>...
forward() {
    local type="$1" variable
    shift
    json_init
    json_add_array env
    add_details
    for variable; do
        json_add_string '' "$variable"
    done
    json_close_array
    ubus call "hotplug.$type" call "$(json_dump)"
}

case "$1" in
add) forward dhcp "MACADDR=$2" "IPADDR=$3" ACTION=add "HOSTNAME=$4" ;;
del) forward dhcp "MACADDR=$2" "IPADDR=$3" ACTION=remove "HOSTNAME=$4" ;;
old) forward dhcp "MACADDR=$2" "IPADDR=$3" ACTION=update "HOSTNAME=$4" ;;
arp-add) forward neigh "MACADDR=$2" "IPADDR=$3" ACTION=add ;;
arp-del) forward neigh "MACADDR=$2" "IPADDR=$3" ACTION=remove ;;
tftp) forward tftp ACTION=add "TFTP_SIZE=$2" "TFTP_ADDR=$3" "TFTP_PATH=$4" ;;
esac
