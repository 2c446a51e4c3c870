# MAC addresses: where boards keep them, and arithmetic on them. A function that has no valid address prints nothing.

. /lib/functions.sh
. /usr/share/didovoz/zado.sh

# _not_found <function> <what>
_not_found() {
    echo "$1: $2 not found!" >&2
    return 1
}

# read_bytes <file> <offset> <count>
read_bytes() {
    dd if="$1" iflag=skip_bytes,fullblock skip=$(($2)) bs=$(($3)) count=1 2>/dev/null
}

# to_hex: standard input as hexadecimal digits.
to_hex() {
    hexdump -v -e '1/1 "%02x"'
}

# Arithmetic

_macaddr_print() {
    printf '%02x:%02x:%02x:%02x:%02x:%02x' $(($1 >> 40 & 255)) $(($1 >> 32 & 255)) $(($1 >> 24 & 255)) \
        $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255))
}

# macaddr_canonicalize <text>: takes 0:1:2:3:4:5, 0001.0203.0405, 000102030405 and the like.
macaddr_canonicalize() {
    local text="${1//\"/}" digits='' group
    [ ${#text} -le 17 ] || return 1
    case "$text" in *[!0-9a-fA-F.:\ -]*) return 1 ;; esac
    for group in ${text//[.:-]/ }; do
        case ${#group} in
        1) digits="${digits}0$group" ;;
        2 | 4 | 12) digits="$digits$group" ;;
        *) return 1 ;;
        esac
    done
    [ ${#digits} = 12 ] && _macaddr_print "0x$digits"
}

# _macaddr_number <variable> <mac>
_macaddr_number() {
    local _mac
    _mac=$(macaddr_canonicalize "$2") && _assign "$1" $((0x${_mac//:/}))
}

# macaddr_add <mac> <n>: wraps around inside the vendor's block.
macaddr_add() {
    local mac
    _macaddr_number mac "$1" && _macaddr_print $(((mac & ~0xffffff) | ((mac + ($2)) & 0xffffff)))
}

# macaddr_geteui <mac> [<separator>]
macaddr_geteui() {
    local mac
    mac=$(macaddr_canonicalize "$1") && printf '%s\n' "${mac:9:2}$2${mac:12:2}$2${mac:15:2}"
}

# _macaddr_put_bit <mac> <bit> <0|1>: bit 1 is the most significant.
_macaddr_put_bit() {
    local mac bit="${2:-0}"
    [ "$bit" -ge 1 ] && [ "$bit" -le 48 ] && _macaddr_number mac "$1" &&
        _macaddr_print $(((mac & ~(1 << (48 - bit))) | $3 << (48 - bit)))
}

macaddr_setbit() { _macaddr_put_bit "$1" "$2" 1; }
macaddr_unsetbit() { _macaddr_put_bit "$1" "$2" 0; }
macaddr_setbit_la() { macaddr_setbit "$1" 7; }
macaddr_unsetbit_mc() { macaddr_unsetbit "$1" 8; }

_macaddr_local_unicast() {
    macaddr_unsetbit_mc "$(macaddr_setbit_la "$1")"
}

macaddr_random() {
    _macaddr_local_unicast "$(get_mac_binary /dev/urandom 0)"
}

# macaddr_generate_from_mmc_cid <block device>
macaddr_generate_from_mmc_cid() {
    local digest
    digest=$(sha256sum "/sys/class/block/$1/device/cid") && _macaddr_local_unicast "${digest:0:12}"
}

# Files and the device tree

# get_mac_binary <file> <offset>
get_mac_binary() {
    [ -e "$1" ] || _not_found get_mac_binary "file $1" || return
    macaddr_canonicalize "$(read_bytes "$1" "${2:-0}" 6 | to_hex)"
}

# get_mac_ascii <file> <key>: the value of the first "<key>=" among the file's strings.
get_mac_ascii() {
    macaddr_canonicalize "$(strings "$1" | tr -d ' \t' | KEY="$2=" awk '
        index($0, ENVIRON["KEY"]) == 1 { print substr($0, length(ENVIRON["KEY"]) + 1); exit }')"
}

get_mac_label_dt() {
    local alias=/proc/device-tree/aliases/label-mac-device node property
    [ -f "$alias" ] || return 1
    node="/proc/device-tree$(cat "$alias")"
    for property in mac-address local-mac-address; do
        get_mac_binary "$node/$property" 0 2>/dev/null && return
    done
}

get_mac_label_json() (
    local mac
    [ -s /etc/board.json ] || return 1
    json_load_file /etc/board.json
    json_is_a system object && json_select system && json_get_var mac label_macaddr && printf '%s\n' "$mac"
)

get_mac_label() {
    get_mac_label_dt || get_mac_label_json
}

dt_is_enabled() {
    grep -qs okay "/proc/device-tree/$1/status"
}

# 6.12.60 is 612060.
get_linux_version() {
    local major minor patch
    IFS=. read -r major minor patch </proc/sys/kernel/osrelease
    patch=${patch%%[!0-9]*}
    printf '%d%02d%03d\n' "$major" "${minor%%[!0-9]*}" "${patch:-0}"
}

# Flash

find_mtd_chardev() {
    _find_mtd_node /dev/mtd "$1"
}

# mtd_get_part_size <name>
mtd_get_part_size() {
    local size name
    while read -r _ size _ name; do
        [ "$name" = "\"$1\"" ] || continue
        echo $((0x$size))
        break
    done </proc/mtd
}

# _mtd_require_part <function> <name>: prints the partition's block device.
_mtd_require_part() {
    local device
    device=$(find_mtd_part "$2")
    [ -n "$device" ] || _not_found "$1" "partition $2" || return
    echo "$device"
}

# mtd_get_mac_ascii <name> <key>
mtd_get_mac_ascii() {
    local device
    device=$(_mtd_require_part mtd_get_mac_ascii "$1") && get_mac_ascii "$device" "$2"
}

# mtd_get_mac_text <name> [<offset>] [<length>]
mtd_get_mac_text() {
    local offset=$((${2:-0})) length=$((${3:-17})) device
    device=$(_mtd_require_part mtd_get_mac_text "$1") || return
    [ $((offset + length)) -le "$(mtd_get_part_size "$1")" ] || return
    macaddr_canonicalize "$(read_bytes "$device" "$offset" "$length")"
}

# mtd_get_mac_binary <name> <offset>
mtd_get_mac_binary() {
    get_mac_binary "$(find_mtd_part "$1")" "$2"
}

# find_ubi_volume <name> [attach]: prints the volume's device. It takes the NAND library of a board that has UBI.
find_ubi_volume() (
    local volume
    [ -f /lib/upgrade/nand.sh ] || return 1
    . /lib/upgrade/nand.sh
    [ -z "$2" ] || nand_attach_ubi "$CI_UBIPART" >/dev/null
    volume=$(nand_find_volume "$(nand_find_ubi "$CI_UBIPART")" "$1")
    [ -n "$volume" ] && echo "/dev/$volume"
)

# mtd_get_mac_binary_ubi <volume> <offset>
mtd_get_mac_binary_ubi() {
    local device
    device=$(find_ubi_volume "$1") && get_mac_binary "$device" "$2"
}

# mtd_get_mac_uci_config_ubi <volume>
mtd_get_mac_uci_config_ubi() {
    local option="^[[:space:]]*option[[:space:]]+macaddr[[:space:]]+['\"]?([0-9a-fA-F:]+).*" device
    device=$(find_ubi_volume "$1" attach) || return
    macaddr_canonicalize "$(strings "$device" | sed -nE "s/$option/\\1/p" | head -n 1)"
}

# mmc_get_mac_ascii <partition name> <key>
mmc_get_mac_ascii() {
    local device
    device=$(find_mmc_part "$1")
    [ -n "$device" ] || _not_found mmc_get_mac_ascii "partition $1" || return
    get_mac_ascii "$device" "$2"
}

# mmc_get_mac_binary <partition name> <offset>
mmc_get_mac_binary() {
    get_mac_binary "$(find_mmc_part "$1")" "$2"
}

# Encrypted partitions
#
# No keys are shipped. The script of such a board sets MAC_ARCADYAN_KEY and MAC_ARCADYAN_IV, or MAC_DECO_KEY, in
# hexadecimal.

_arcadyan_decrypt() {
    if [ -e /usr/bin/blkcrypt ]; then
        blkcrypt -d -n -k "$MAC_ARCADYAN_KEY" -i "$MAC_ARCADYAN_IV"
    elif command -v openssl >/dev/null; then
        openssl aes-128-cbc -d -nopad -K "$MAC_ARCADYAN_KEY" -iv "$MAC_ARCADYAN_IV"
    else
        echo 'mtd_get_mac_encrypted_arcadyan: Neither blkcrypt nor openssl was found!' >&2
    fi
}

# mtd_get_mac_encrypted_arcadyan <name>
mtd_get_mac_encrypted_arcadyan() {
    local length_offset=9 data_offset=0x100 device length line
    device=$(_mtd_require_part mtd_get_mac_encrypted_arcadyan "$1") || return
    [ -n "$MAC_ARCADYAN_KEY" ] && [ -n "$MAC_ARCADYAN_IV" ] || return
    length=$(read_bytes "$device" "$length_offset" 4 | hexdump -v -e '1/4 "%u"')
    line=$(read_bytes "$device" "$data_offset" "$length" | _arcadyan_decrypt | grep -a -m 1 mac)
    macaddr_canonicalize "${line:4}"
}

# _deco_decrypt <file> <offset> <key>
_deco_decrypt() {
    read_bytes "$1" "$2" 8 | blkcrypt -n -d -k "$3" -c des-ecb | to_hex
}

# mtd_get_mac_encrypted_deco <file>
mtd_get_mac_encrypted_deco() {
    local device_key block
    [ -e "$1" ] || _not_found mtd_get_mac_encrypted_deco "file $1" || return
    [ -n "$MAC_DECO_KEY" ] || return
    device_key=$(_deco_decrypt "$1" 16 "$MAC_DECO_KEY")
    block=$(_deco_decrypt "$1" 32 "$device_key")
    macaddr_canonicalize "${block:0:12}"
}
