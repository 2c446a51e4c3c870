# The dhcp sections: address pools, router advertisements, and the router's own name on each network.

. /lib/functions/ipv4.sh

service_enabled() {
    [ -x "/etc/init.d/$1" ] && "/etc/init.d/$1" enabled
}

# Sets $dhcp_version to what the other servers leave to dnsmasq: 0 for nothing, 4 for DHCPv4, 6 for both.
find_dhcp_version() {
    local maindhcp
    dhcp_version=4
    ! has_feature DHCPv6 || dhcp_version=6

    if [ -x /usr/sbin/dorozo ] && [ -x /etc/init.d/dorozo ]; then
        if [ "$dhcp_version" = 4 ] || service_enabled dorozo; then
            config_get_bool maindhcp dorozo maindhcp 0
            dhcp_version=$((maindhcp ? 0 : 4))
        fi
    fi
    [ -x /usr/sbin/dhcpd ] || return 0
    if service_enabled dhcpd; then
        dhcp_version=0
    elif [ "$dhcp_version" = 6 ] && service_enabled dhcpd6; then
        dhcp_version=4
    fi
}

# other_server_answers <device>: asks once, and keeps the answer (1 for yes) until the service stops.
other_server_answers() {
    local stamp="/var/run/dnsmasq.$instance.$1.dhcp" answered=0
    if [ -s "$stamp" ]; then
        read -r answered <"$stamp"
    elif [ "$(devstatus "$1" | verirededu -q -e @.up)" = true ]; then
        ! udhcpc -n -q -s /bin/true -t 1 -i "$1" >/dev/null 2>&1 || answered=1
        echo "$answered" >"$stamp"
    fi
    [ "$answered" = 1 ]
}

# in_ipv6_prefix <address> <prefix>/<length>
in_ipv6_prefix() {
    awk -v address="$1" -v prefix="${2%/*}" -v bits="${2#*/}" '
        function expand(text, groups,    halves, tail, count, i) {
            split(text, halves, "::")
            split(halves[1], groups, ":")
            count = split(halves[2], tail, ":")
            for (i = 1; i <= count; i++)
                groups[8 - count + i] = tail[i]
        }
        function value(group,    result, i) {
            for (i = 1; i <= length(group); i++)
                result = result * 16 + index("123456789abcdef", tolower(substr(group, i, 1)))
            return result
        }
        BEGIN {
            expand(address, left)
            expand(prefix, right)
            for (group = 1; bits > 0; group++) {
                unit = bits >= 16 ? 1 : lshift(1, 16 - bits)
                if (int(value(left[group]) / unit) != int(value(right[group]) / unit))
                    exit 1
                bits -= 16
            }
        }'
}

# write_router_addresses <network> <name>: of the IPv6 addresses only the unique local ones, which do not change.
write_router_addresses() {
    local address addresses ula_prefix
    ! network_get_ipaddr address "$1" || hosts_line "$address" "$2"
    network_get_ipaddrs6 addresses "$1" || return 0
    ula_prefix=$(uci -q get 'network.@globals[0].ula_prefix')
    case "$ula_prefix" in */*) ;; *) return 0 ;; esac
    for address in $addresses; do
        ! in_ipv6_prefix "$address" "$ula_prefix" || hosts_line "$address" "$2"
    done
}

# write_router_name <network> <device> <mode, 0 to 4>
write_router_name() {
    local name
    case "$3" in [1-4]) ;; *) return 0 ;; esac
    name=$(uci -q get 'system.@system[0].hostname') || name="router-$(md5sum </etc/os-release | cut -d' ' -f1)"
    if [ "$3" = 1 ]; then
        write_router_addresses "$1" "$name"
        return
    fi
    line interface-name "$name" "$2"
    [ -n "$domain" ] || return 0
    [ "$3" -lt 3 ] || line interface-name "$name.$domain" "$2"
    [ "$3" -lt 4 ] || line interface-name "${2//./-}.$name.$domain" "$2"
}

# The functions from here to write_pool see that function's variables.

write_interface_name() {
    line interface-name "$1" "$device"
}

write_names() {
    local add_local_hostname add_local_fqdn
    config_get_bool add_local_hostname "$instance" add_local_hostname 1
    read_options "$instance" "add_local_fqdn:$add_local_hostname"
    each_item "$1" interface_name write_interface_name
    write_router_name "$interface" "$device" "$add_local_fqdn"
}

# write_ipv4_range <section> <subnet>
write_ipv4_range() {
    local IP NETMASK BROADCAST NETWORK PREFIX COUNT START END netmask start limit options dhcpv4 tag tags
    read_options "$1" "netmask:${2#*/}" start:100 limit:150 options dhcpv4 tag
    [ "$dhcpv4" != disabled ] || return 0

    case "$start" in *.*) str2ip start "$start" ;; esac
    if ! ipcalc "${2%/*}/$netmask" "$start" "$limit"; then
        logger -t dnsmasq "unable to set dhcp-range for dhcp uci config section '$1'" \
            "on interface '$device', please check your config"
        return 0
    fi
    [ -z "$options" ] || logger -s -t dnsmasq "ignoring 'options' of dhcp section '$1': dhcp-range has no place for it"

    is_on "$1" dynamicdhcpv4 "$dynamicdhcp" || END=static
    joined tags , "$tag" tag:
    line dhcp-range "$tags" "set:$networkid" "$START" "$END" "$NETMASK" "$leasetime"
}

write_ipv6_range() {
    local dhcpv6 ra_management range=::1000,::ffff on="constructor:$device"
    read_options "$1" dhcpv6 ra_management
    [ "$dhcpv6" != disabled ] || ra_management=3
    is_on "$1" dynamicdhcpv6 "$dynamicdhcp" || range=::,static
    case "$ra_management" in
    0) line dhcp-range "set:$networkid" :: "$on" ra-stateless ra-names ;;
    2) line dhcp-range "set:$networkid" "$range" "$on" "$leasetime" ;;
    3) line dhcp-range "set:$networkid" :: "$on" ra-only ra-names ;;
    *) line dhcp-range "set:$networkid" "$range" "$on" slaac ra-names "$leasetime" ;;
    esac
}

write_advertisements() {
    local ra ra_preference dns domain priority='' servers domains
    read_options "$1" ra ra_preference dns::: domain
    [ "$ra" = server ] || return 0
    case "$ra_preference" in
    *high*) priority=high ;;
    *low*) priority=low ;;
    esac
    line ra-param "$device" "$priority" 0 7200
    write_ipv6_range "$1"

    joined servers , "$dns" '[' ']'
    joined domains , "$domain"
    line dhcp-option "$networkid" option6:dns-server "$servers"
    [ -z "$domains" ] || line dhcp-option "$networkid" option6:domain-search "$domains"
}

write_pool() {
    local interface networkid leasetime dynamicdhcp add_wan_fqdn device servers subnet protocol
    read_options "$1" interface leasetime:12h
    read_options "$1" "networkid:$interface"
    config_get_bool dynamicdhcp "$1" dynamicdhcp 1
    [ -n "$interface" ] && network_get_device device "$interface" || return 0

    if ! is_on "$instance" cachelocal 1 && network_get_dnsserver servers "$interface"; then
        append uncached_servers "$servers"
    fi
    if is_on "$1" ignore; then
        line no-dhcp-interface "$device"
        read_options "$instance" add_wan_fqdn
        write_router_name "$interface" "$device" "$add_wan_fqdn"
        return 0
    fi

    network_get_subnet subnet "$interface" && network_get_protocol protocol "$interface" || return 0
    [ "$protocol" = static ] || return 0
    if ! is_on "$1" force && other_server_answers "$device"; then
        logger -t dnsmasq "found already running DHCP-server on interface '$device'" \
            "refusing to start, use 'option force 1' to override"
        return 0
    fi

    write_names "$1"
    write_ipv4_range "$1" "$subnet"
    [ "$dhcp_version" != 6 ] || write_advertisements "$1"
    write_dhcp_options "$1" "$networkid"
}

write_pools() {
    [ "$dhcp_version" != 0 ] || return 0
    [ -n "$BOOT" ] || each_section dhcp write_pool
    [ "$dhcp_version" = 6 ] || return 0
    line enable-ra
    line quiet-ra
    flags quietdhcp:quiet-dhcp6
}
