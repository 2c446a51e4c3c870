# Questions about logical interfaces, answered from one dump of the network manager's state.
#
# Unless said otherwise the arguments are <variable> <interface>. A question without an answer unsets the variable
# and fails. The dump is kept, also for child shells, until network_flush_cache.

__network_load_cache() {
    local __reply
    __reply=$(ubus call network.interface dump 2>&1)
    case $? in
    0) export __NETWORK_CACHE="$__reply" ;;
    4) ;; # the network manager is not running
    *) printf '%s\n' "$__reply" >&2 ;;
    esac
}

# __network_ifstatus <variable> <interface> <path> [<separators>] [<limit>]
__network_ifstatus() {
    local __pattern="$1=@.interface${2:+"[@.interface='$2']"}$3" __assignment __empty='{}'
    [ -n "$__NETWORK_CACHE" ] || __network_load_cache
    if __assignment=$(verirededu ${4:+-F "$4"} ${5:+-l "$5"} -s "${__NETWORK_CACHE:-$__empty}" -e "$__pattern") &&
        [ -n "$__assignment" ]; then
        eval "$__assignment"
    else
        unset "$1"
        return 1
    fi
}

# __network_or_inactive <variable> <interface> <path> <with inactive> [<limit>]: with 1 or true, the values that the
# interface has learnt but not applied follow the applied ones.
__network_or_inactive() {
    local __active __inactive='' __all
    __network_ifstatus __active "$2" "$3" '' "$5"
    case "$4" in
    1 | true) __network_ifstatus __inactive "$2" ".inactive$3" '' "$5" ;;
    esac
    __all="${__active:+$__active${__inactive:+ }}$__inactive"
    [ "$5" != 1 ] || __all=${__all%% *}
    __network_result "$1" ${__all:+"$__all"}
}

# __network_result <variable> <word>...
__network_result() {
    local __variable="$1"
    shift
    if [ $# = 0 ]; then
        unset "$__variable"
        return 1
    fi
    export "$__variable=$*"
}

network_flush_cache() {
    unset __NETWORK_CACHE
}

network_get_protocol() { __network_ifstatus "$1" "$2" .proto; }
network_get_uptime() { __network_ifstatus "$1" "$2" .uptime; }
network_get_metric() { __network_ifstatus "$1" "$2" .metric; }
network_get_device() { __network_ifstatus "$1" "$2" .l3_device; }
network_get_physdev() { __network_ifstatus "$1" "$2" .device; }

# network_get_data <variable> <interface, or nothing for all> <name>: what a protocol handler has stored.
network_get_data() {
    if [ -n "$2" ]; then
        __network_ifstatus "$1" "$2" ".data['$3']"
    else
        __network_ifstatus "$1" '' "[*].data['$3']"
    fi
}

# network_is_up <interface>
network_is_up() {
    local __up
    __network_ifstatus __up "$1" .up && [ "$__up" = 1 ]
}

network_get_ipaddr() { __network_ifstatus "$1" "$2" "['ipv4-address'][0].address"; }
network_get_ipaddrs() { __network_ifstatus "$1" "$2" "['ipv4-address'][*].address"; }
network_get_subnet() { __network_ifstatus "$1" "$2" "['ipv4-address'][0]['address','mask']" /; }
network_get_subnets() { __network_ifstatus "$1" "$2" "['ipv4-address'][*]['address','mask']" '/ '; }
network_get_prefix6() { __network_ifstatus "$1" "$2" "['ipv6-prefix'][0]['address','mask']" /; }
network_get_prefixes6() { __network_ifstatus "$1" "$2" "['ipv6-prefix'][*]['address','mask']" '/ '; }

network_get_prefix_assignment6() {
    __network_ifstatus "$1" "$2" "['ipv6-prefix-assignment'][0]['address','mask']" /
}

network_get_prefix_assignments6() {
    __network_ifstatus "$1" "$2" "['ipv6-prefix-assignment'][*]['address','mask']" '/ '
}

network_get_ipaddr6() {
    __network_ifstatus "$1" "$2" "['ipv6-address'][0].address" ||
        __network_ifstatus "$1" "$2" "['ipv6-prefix-assignment'][0]['local-address'].address"
}

network_get_ipaddrs6() {
    local __own __assigned
    __network_ifstatus __own "$2" "['ipv6-address'][*].address"
    __network_ifstatus __assigned "$2" "['ipv6-prefix-assignment'][*]['local-address'].address"
    __network_result "$1" ${__own:+"$__own"} ${__assigned:+"$__assigned"}
}

network_get_ipaddrs_all() {
    local __ipv4 __ipv6
    network_get_ipaddrs __ipv4 "$2"
    network_get_ipaddrs6 __ipv6 "$2"
    __network_result "$1" ${__ipv4:+"$__ipv4"} ${__ipv6:+"$__ipv6"}
}

network_get_subnets6() {
    local __assignments="['ipv6-prefix-assignment'][@['local-address'].address]"
    local __subnets __addresses __masks __address
    __network_ifstatus __subnets "$2" "['ipv6-address'][*]['address','mask']" '/ '
    __network_ifstatus __addresses "$2" "${__assignments}['local-address'].address" &&
        __network_ifstatus __masks "$2" "$__assignments.mask"
    for __address in $__addresses; do
        __subnets="${__subnets:+$__subnets }$__address/${__masks%% *}"
        __masks=${__masks#* }
    done
    __network_result "$1" ${__subnets:+"$__subnets"}
}

# The subnet of the widest scope: global, else unique local, else link-local.
network_get_subnet6() {
    local __all __subnet __global='' __unique_local='' __link_local=''
    network_get_subnets6 __all "$2"
    for __subnet in $__all; do
        case "$__subnet" in
        fe[89ab]?:*) __link_local=${__link_local:-$__subnet} ;;
        f[cd]??:*) __unique_local=${__unique_local:-$__subnet} ;;
        *) __global=${__global:-$__subnet} ;;
        esac
    done
    __subnet=${__global:-${__unique_local:-$__link_local}}
    __network_result "$1" ${__subnet:+"$__subnet"}
}

# With a third argument of 1 or true, these four add what the interface has learnt but not applied.
network_get_gateway() { __network_or_inactive "$1" "$2" ".route[@.target='0.0.0.0' && !@.table].nexthop" "$3" 1; }
network_get_gateway6() { __network_or_inactive "$1" "$2" ".route[@.target='::' && !@.table].nexthop" "$3" 1; }
network_get_dnsserver() { __network_or_inactive "$1" "$2" "['dns-server'][*]" "$3"; }
network_get_dnssearch() { __network_or_inactive "$1" "$2" "['dns-search'][*]" "$3"; }

# __network_find_wan <variable> <target of the default route> <with inactive>
__network_find_wan() {
    local __route="route[@.target='$2' && !@.table]"
    case "$3" in
    1 | true) __network_ifstatus "$1" '' "[@.$__route || @.inactive.$__route].interface" '' 1 ;;
    *) __network_ifstatus "$1" '' "[@.$__route].interface" '' 1 ;;
    esac
}

# network_find_wan <variable> [<with inactive>]: the first interface that has the default route, with 1 or true also
# one that has learnt it but not applied it.
network_find_wan() { __network_find_wan "$1" 0.0.0.0 "$2"; }
network_find_wan6() { __network_find_wan "$1" :: "$2"; }

# __network_set_deferred <device> true|false
__network_set_deferred() {
    local __name="${1//\\/\\\\}"
    ubus call network.device set_state "{ \"name\": \"${__name//\"/\\\"}\", \"defer\": $2 }" 2>/dev/null
}

network_defer_device() { __network_set_deferred "$1" true; }
network_ready_device() { __network_set_deferred "$1" false; }
