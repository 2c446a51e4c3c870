# Writes the files of the instance $instance: the configuration on descriptor 3, the hosts file on descriptor 4.
# The other scripts of this directory say what goes into them. Each write that fails, as on a full /tmp, sets
# $write_failed, and then neither file is installed.

GENERATED_MARK='# auto-generated config file from /etc/config/dhcp'

# has_feature <word of dnsmasq's compile time options>
has_feature() {
    [ -n "$features" ] || features=$("$PROG" --version | sed -n 's/^Compile time options://p')
    list_contains features "$1"
}

# dnsmasq refuses to start over an option that its build lacks, so such lines are dropped. Quietly doing without
# DNSSEC would be worse than not starting, though.
is_supported() {
    case "$1" in
    dhcp-duid | ra-param) has_feature DHCPv6 ;;
    dhcp-* | bootp-* | pxe-*) has_feature DHCP ;;
    tftp-* | enable-tftp) has_feature TFTP ;;
    ipset | nftset) has_feature "$1" ;;
    enable-ubus) has_feature UBus ;;
    dnssec* | trust-anchor)
        has_feature DNSSEC && return
        echo "dnsmasq: \"$1\" requested, but dnssec support is not available" >&2
        rm -f "$config_file.$$" "$hosts_file.$$" ${extra_file:+"$extra_file.$$"}
        exit 1
        ;;
    esac
}

# line <name> [<field>...]: the fields that are not empty are joined by commas.
line() {
    local name="$1" value='' field
    shift
    is_supported "$name" || return 0
    for field; do
        append value "$field" ,
    done
    printf '%s\n' "$name${value:+=$value}" >&3 || write_failed=1
}

end_group() {
    echo >&3 || write_failed=1
}

# hosts_line <address> <names>
hosts_line() {
    printf '%s %s\n' "$1" "$2" >&4 || write_failed=1
}

# Lets the jailed server read a path.
expose() {
    append jail_readable "$1" "$N"
}

# path_line <name> <path>
path_line() {
    line "$1" "$2"
    expose "$2"
}

make_file() {
    [ -e "$1" ] || { mkdir -p "${1%/*}/" && touch "$1"; }
}

# is_on <section> <option> [<default>]
is_on() {
    local _value
    config_get_bool _value "$1" "$2" "${3:-0}"
    [ "$_value" = 1 ]
}

# read_options <section> <option>[:<default>]...: into variables of the same names.
read_options() {
    local _section="$1" _option
    shift
    for _option; do
        case "$_option" in
        *:*) config_get "${_option%%:*}" "$_section" "${_option%%:*}" "${_option#*:}" ;;
        *) config_get "$_option" "$_section" "$_option" ;;
        esac
    done
}

# each_item <section> <option> <function> [<argument>...]: the items of a list, or the words of a plain option.
each_item() {
    local - _section="$1" _option="$2" _function="$3" _length _words _word
    config_get _length "$_section" "${_option}_LENGTH"
    if [ -n "$_length" ]; then
        config_list_foreach "$@"
        return
    fi
    shift 3
    set -f
    config_get _words "$_section" "$_option"
    for _word in $_words; do
        "$_function" "$_word" "$@"
    done
}

# joined <variable> <separator> "<word>..." [<prefix of each>] [<suffix of each>]
joined() {
    local - _word _result=''
    set -f
    for _word in $3; do
        append _result "$4$_word$5" "$2"
    done
    _assign "$1" "$_result"
}

_call_if_ours() {
    local section="$1" action="$2" owner
    shift 2
    config_get owner "$section" instance "$instance"
    [ "$owner" != "$instance" ] || "$action" "$section" "$@"
}

# each_section <type> <function> [<argument>...]: the sections that do not belong to another instance.
each_section() {
    config_foreach _call_if_ours "$@"
}

# Fails, with a message, where the files cannot be written whole; the former ones then stay.
write_instance_files() {
    local domain dhcp_version write_failed=''
    config_get domain "$instance" domain
    find_dhcp_version
    # Writing takes seconds where a pool first asks whether another server answers on its network: a script that is
    # ended meanwhile takes its temporary files along.
    trap 'rm -f "$config_file.$$" "$hosts_file.$$" ${extra_file:+"$extra_file.$$"}; exit 1' HUP INT TERM
    {
        echo "$GENERATED_MARK" >&3 || write_failed=1
        echo "$GENERATED_MARK" >&4 || write_failed=1
        write_server_options
        end_group
        write_clients
        end_group
        write_records
        end_group
        write_pools
        # What the block returns says only whether its files could be made.
        true
    } 3>"$config_file.$$" 4>"$hosts_file.$$" || write_failed=1
    expose "$config_file"
    if [ -z "$write_failed" ] && mv -f "$hosts_file.$$" "$hosts_file" &&
        { [ -z "$extra_file" ] || mv -f "$extra_file.$$" "$extra_file"; } && mv -f "$config_file.$$" "$config_file"; then
        trap - HUP INT TERM
        return 0
    fi
    rm -f "$config_file.$$" "$hosts_file.$$" ${extra_file:+"$extra_file.$$"}
    trap - HUP INT TERM
    logger -s -t dnsmasq -p daemon.err "cannot write $config_file and $hosts_file whole; the former ones stay"
    return 1
}
