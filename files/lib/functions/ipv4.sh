# IPv4 arithmetic. An address is an unsigned 32-bit number in decimal. Each function stores its result in the
# variable that its first argument names, or complains on standard error and fails.

_ipv4_error() {
    printf '%s\n' "$1" >&2
    return 1
}

# assert_uint32 <number>
assert_uint32() {
    case "$1" in
    '' | *[!0-9]*) _ipv4_error "Not a decimal integer ($1)" ;;
    0?*) _ipv4_error "Not normalized notation ($1)" ;;
    *) { [ ${#1} -le 10 ] && [ "$1" -le 4294967295 ]; } || _ipv4_error "Out of range ($1)" ;;
    esac
}

# bitcount <variable> <number>
bitcount() {
    assert_uint32 "$2" || return
    local _n="$2"
    _n=$(((_n & 0x55555555) + (_n >> 1 & 0x55555555)))
    _n=$(((_n & 0x33333333) + (_n >> 2 & 0x33333333)))
    _n=$(((_n & 0x0f0f0f0f) + (_n >> 4 & 0x0f0f0f0f)))
    _n=$(((_n & 0x00ff00ff) + (_n >> 8 & 0x00ff00ff)))
    export -n "$1=$(((_n & 0x0000ffff) + (_n >> 16)))"
}

# str2ip <variable> <dotted quad>
str2ip() {
    local _rest="$2." _address=0 _count=0 _octet
    while [ -n "$_rest" ]; do
        _octet=${_rest%%.*}
        case "$_octet" in
        [0-9] | [1-9][0-9] | 1[0-9][0-9] | 2[0-4][0-9] | 25[0-5]) ;;
        *) break ;;
        esac
        _address=$((_address << 8 | _octet))
        _count=$((_count + 1))
        _rest=${_rest#*.}
    done
    if [ "$_count" != 4 ] || [ -n "$_rest" ]; then
        _ipv4_error "Not a dotted quad ($2)"
        return
    fi
    export -n "$1=$_address"
}

# ip2str <variable> <address>
ip2str() {
    assert_uint32 "$2" || return
    export -n "$1=$(($2 >> 24)).$(($2 >> 16 & 255)).$(($2 >> 8 & 255)).$(($2 & 255))"
}

# prefix2netmask <variable> <length>
prefix2netmask() {
    assert_uint32 "$2" || return
    if [ "$2" -gt 32 ]; then
        printf 'Prefix out-of-range (%s)' "$2" >&2
        return 1
    fi
    export -n "$1=$((0xffffffff ^ 0xffffffff >> $2))"
}

# is_contiguous <variable> <netmask>
is_contiguous() {
    assert_uint32 "$2" || return
    local _host_mask=$(($2 ^ 0xffffffff))
    export -n "$1=$(((_host_mask & (_host_mask + 1)) == 0))"
}

# netmask2prefix <variable> <netmask>
netmask2prefix() {
    local _contiguous
    is_contiguous _contiguous "$2" || return
    if [ "$_contiguous" = 0 ]; then
        printf 'Not a contiguous netmask (%08x)\n' "$2" >&2
        return 1
    fi
    bitcount "$1" "$2"
}

# _ipv4_inside <variable> <address> <network in hexadecimal>/<length>...
_ipv4_inside() {
    assert_uint32 "$2" || return
    local _variable="$1" _address="$2" _inside=0 _network
    shift 2
    for _network; do
        [ $(((_address ^ ${_network%/*}) >> (32 - ${_network#*/}))) != 0 ] || _inside=1
    done
    export -n "$_variable=$_inside"
}

is_rfc1918() { _ipv4_inside "$1" "$2" 0x0a000000/8 0xac100000/12 0xc0a80000/16; }
is_rfc3927() { _ipv4_inside "$1" "$2" 0xa9fe0000/16; }
is_loopback() { _ipv4_inside "$1" "$2" 0x7f000000/8; }
is_multicast() { _ipv4_inside "$1" "$2" 0xe0000000/4; }
