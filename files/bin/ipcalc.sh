#!/bin/sh
# Prints the figures of an IPv4 subnet, and of an address pool inside it, as shell assignments.

. /lib/functions/ipv4.sh

usage() {
    echo "Usage: ${0##*/} [ -d | -x ] address/prefix [ start limit ]" >&2
    exit 1
}

# print_address <name> <address>
print_address() {
    local text
    case "$notation" in
    -d) echo "$1=$2" ;;
    -x) printf '%s=%x\n' "$1" "$2" ;;
    *) ip2str text "$2" && echo "$1=$text" ;;
    esac
}

dotted() {
    local text
    ip2str text "$1" && echo "$text"
}

# parse_mask <prefix length or netmask>: sets netmask and prefix.
parse_mask() {
    case "$1" in
    *.*) str2ip netmask "$1" && netmask2prefix prefix "$netmask" ;;
    *)
        assert_uint32 "$1" || return
        if [ "$1" -gt 32 ]; then
            echo "Prefix out of range ($1)" >&2
            return 1
        fi
        prefix=$1
        prefix2netmask netmask "$prefix"
        ;;
    esac
}

# print_pool <offset of the first address> <number of addresses>
print_pool() {
    local lowest="$network" highest="$broadcast" start end
    if [ "$prefix" -le 30 ]; then
        lowest=$((network + 1))
        highest=$((broadcast - 1))
    fi

    start=$((network | ($1 & host_mask)))
    [ "$start" -ge "$lowest" ] || start=$lowest
    [ "$start" != "$address" ] || start=$((start + 1))

    end=$((start + $2 - 1))
    [ "$end" -le "$highest" ] || end=$highest
    [ "$end" != "$address" ] || end=$((end - 1))

    if [ "$start" -gt "$end" ]; then
        echo "network ($(dotted "$network")/$prefix) too small" >&2
        return 1
    fi
    if [ "$start" -le "$address" ] && [ "$address" -le "$end" ]; then
        echo "warning: address $(dotted "$address") inside range $(dotted "$start")..$(dotted "$end")" >&2
    fi
    print_address START "$start"
    print_address END "$end"
}

notation='' address=''
case "$1" in
-d | -x)
    notation=$1
    shift
    ;;
esac

case "$#:$1" in
[13]:*/*) set -- "${1%%/*}" "${1#*/}" ${2+"$2" "$3"} ;;
*/*) usage ;;
[24]:*) ;;
*) usage ;;
esac

str2ip address "$1" || exit
parse_mask "$2" || exit
[ $# = 2 ] || { assert_uint32 "$3" && assert_uint32 "$4"; } || exit

host_mask=$((netmask ^ 0xffffffff))
network=$((address & netmask))
broadcast=$((network | host_mask))

print_address IP "$address"
print_address NETMASK "$netmask"
[ "$prefix" -gt 30 ] || print_address BROADCAST "$broadcast"
print_address NETWORK "$network"
echo "PREFIX=$prefix"
echo "COUNT=$((host_mask + 1))"
[ $# = 2 ] || print_pool "$3" "$4"
