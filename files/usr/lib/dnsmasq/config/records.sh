# The sections that add DNS records, and those that collect answers in firewall sets.

write_domain() {
    local name ip
    read_options "$1" name ip
    [ -z "$name" ] || [ -z "$ip" ] || hosts_line "$ip" "$name"
}

write_hostrecord() {
    local name ip fields
    read_options "$1" name ip
    [ -n "$name" ] && [ -n "$ip" ] || return 0
    joined fields , "$name $ip"
    line host-record "$fields"
}

write_dnsrr() {
    local rrname rrnumber hexdata
    read_options "$1" rrname rrnumber:0 hexdata
    [ -n "$rrname" ] && [ "$rrnumber" -gt 0 ] || return 0
    case "$hexdata" in
    *[!0-9a-fA-F:\ ]*)
        echo "dnsmasq: \"$hexdata\" is malformed hexadecimal (separate hex with colon, space or not at all)." >&2
        ;;
    *) line dns-rr "$rrname" "$rrnumber" "$hexdata" ;;
    esac
}

write_srvhost() {
    local srv target port class weight
    read_options "$1" srv target port class weight
    [ -n "$srv" ] && [ -n "$target" ] && [ -n "$port" ] || return 0
    line srv-host "$srv" "$target" "$port" "$class" "${class:+$weight}"
}

write_mxhost() {
    local domain relay pref
    read_options "$1" domain relay pref:0
    [ -z "$domain" ] || [ -z "$relay" ] || line mx-host "$domain" "$relay" "$pref"
}

write_cname() {
    local cname target
    read_options "$1" cname target
    [ -z "$cname" ] || [ -z "$target" ] || line cname "$cname" "$target"
}

# guess_set_family <table family> <table> <set>: prints 4 or 6, going by the set's name or else by its type.
guess_set_family() {
    case "$3" in
    *4) echo 4 ;;
    *6) echo 6 ;;
    *[-_]4[-_]* | 4[!0-9]*) echo 4 ;;
    *[-_]6[-_]* | 6[!0-9]*) echo 6 ;;
    *)
        case "$(nft -t list set "$1" "$2" "$3" 2>/dev/null)" in
        *ipv4_addr*) echo 4 ;;
        *ipv6_addr*) echo 6 ;;
        *) logger -t dnsmasq "Cannot infer address family from non-existent nftables set '$3'" ;;
        esac
        ;;
    esac
}

write_ipset() {
    local name domain table table_family family domains names set set_family sets=''
    read_options "$1" name domain table:ve4 table_family:inet family
    [ -n "$name" ] && [ -n "$domain" ] || return 0
    case "$table_family" in
    ip) family=4 ;;
    ip6) family=6 ;;
    esac

    for set in $name; do
        set_family=${family:-$(guess_set_family "$table_family" "$table" "$set")}
        append sets "${set_family:+$set_family#}$table_family#$table#$set" ,
    done
    joined domains / "$domain"
    joined names , "$name"
    line ipset "/$domains/$names"
    line nftset "/$domains/$sets"
}

write_records() {
    local type
    for type in domain hostrecord dnsrr srvhost mxhost cname ipset; do
        each_section "$type" "write_$type"
    done
}
