# The sections that single out DHCP clients, and the options that they get.

write_dhcp_option() {
    line "$2" "$3" "$1"
}

# write_option_list <section> <option> <line> <tag>
write_option_list() {
    local value length
    config_get value "$1" "$2"
    config_get length "$1" "$2_LENGTH"
    if [ -n "$value" ] && [ -z "$length" ]; then
        echo "Warning: the 'option $2' syntax is deprecated, use 'list $2'" >&2
    fi
    each_item "$1" "$2" write_dhcp_option "$3" "$4"
}

# write_dhcp_options <section> <tag> [<line for dhcp_option>]
write_dhcp_options() {
    write_option_list "$1" dhcp_option "${3:-dhcp-option}" "$2"
    write_option_list "$1" dhcp_option_force dhcp-option-force "$2"
}

# write_client_options <section> <tag>: `force` sends the options even to clients that have not asked for them.
write_client_options() {
    local kind=dhcp-option
    ! is_on "$1" force || kind=dhcp-option-force
    write_dhcp_options "$1" "$2" "$kind"
}

# interface_id <variable> <hexadecimal number>: the last two groups of an IPv6 address, or as many as it takes.
interface_id() {
    local _digits="${2#0[xX]}" _groups=''
    case "$_digits" in '' | *[!0-9a-fA-F]*) return 1 ;; esac
    [ ${#_digits} -le 16 ] || return 1
    while [ ${#_digits} -lt 8 ] || [ $((${#_digits} % 4)) != 0 ]; do
        _digits="0$_digits"
    done
    while [ -n "$_digits" ]; do
        append _groups "$(printf %x "0x${_digits:0:4}")" :
        _digits=${_digits:4}
    done
    _assign "$1" "$_groups"
}

# duid_bytes <variable> <DUID>: dnsmasq takes a DUID only with a colon between its bytes, and the configuration
# usually has it without.
duid_bytes() {
    local _hex="$2" _bytes=''
    case "$_hex" in
    *[!0-9a-fA-F]*) _bytes=$_hex ;;
    *)
        while [ ${#_hex} -gt 1 ]; do
            append _bytes "${_hex:0:2}" :
            _hex=${_hex:2}
        done
        append _bytes "$_hex" :
        ;;
    esac
    _assign "$1" "$_bytes"
}

write_host() {
    local name ip hostid mac duid tag match_tag networkid leasetime identifier matches sets suffix=''
    read_options "$1" name ip hostid mac duid tag match_tag networkid leasetime
    [ -z "$networkid" ] || write_client_options "$1" "$networkid"
    is_on "$1" enable 1 && [ -n "$ip$name$hostid" ] || return 0

    if is_on "$1" dns && [ -n "$ip" ] && [ -n "$name" ]; then
        hosts_line "$ip" "$name${domain:+.$domain}"
    fi

    joined identifier , "$mac"
    if [ "$dhcp_version" = 6 ]; then
        duid_bytes duid "${duid%% *}"
        append identifier "${duid:+id:$duid}" ,
        [ -z "$hostid" ] || interface_id suffix "$hostid" || echo "dnsmasq: ignoring the hostid \"$hostid\"" >&2
    fi
    [ -n "$identifier" ] || identifier=$name name=''

    ! is_on "$1" broadcast || append tag needs-broadcast
    joined sets , "$networkid $tag" set:
    joined matches , "$match_tag" tag:
    line dhcp-host "$matches" "$identifier" "$sets" "$ip" "${suffix:+[::$suffix]}" "$name" "$leasetime"
}

write_boot() {
    local filename servername serveraddress networkid
    read_options "$1" filename servername serveraddress networkid
    [ -n "$filename" ] || return 0
    [ -n "$servername" ] || [ -z "$serveraddress" ] || return 0
    line dhcp-boot "${networkid:+tag:$networkid}" "$filename" "$servername" "$serveraddress"
    write_client_options "$1" "$networkid"
}

# write_class <section> <type> [<prefix of the tag>]: tags the clients that send the value of the option <type>.
write_class() {
    local networkid value
    read_options "$1" networkid
    config_get value "$1" "$2"
    [ -n "$networkid" ] && [ -n "$value" ] || return 0
    line "dhcp-$2" "$3$networkid" "$value"
    write_client_options "$1" "$networkid"
}

write_tag() {
    write_client_options "$1" "tag:$1"
}

write_relay() {
    local local_addr server_addr interface device=''
    read_options "$1" local_addr server_addr interface
    [ -n "$local_addr" ] && [ -n "$server_addr" ] || return 0
    [ -z "$interface" ] || network_get_device device "$interface" || return 0
    line dhcp-relay "$local_addr" "$server_addr" "$device"
}

write_clients() {
    local type
    each_section host write_host
    each_section boot write_boot
    each_section mac write_class mac
    each_section tag write_tag
    for type in vendorclass userclass circuitid remoteid subscrid match; do
        each_section "$type" write_class "$type" set:
    done
    [ -n "$BOOT" ] || each_section relay write_relay
}
