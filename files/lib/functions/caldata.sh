# Extracts and patches the calibration data of radios, for firmware hotplug scripts. The data goes to
# /lib/firmware/$FIRMWARE unless a file is named. Any failure ends the calling script.

. /lib/functions.sh
. /lib/functions/system.sh

caldata_die() {
    echo "caldata: $*" >&2
    exit 1
}

# caldata_dd <source> <destination> <count> <offset>
caldata_dd() {
    read_bytes "$1" "$4" "$3" >"$2"
}

# caldata_from_file <source> <offset> <count> [<destination>]
caldata_from_file() {
    caldata_dd "$1" "${4:-/lib/firmware/$FIRMWARE}" "$3" "$2" ||
        caldata_die "failed to extract calibration data from $1"
}

# caldata_extract <flash partition> <offset> <count>
caldata_extract() {
    local device
    device=$(find_mtd_chardev "$1")
    [ -n "$device" ] || caldata_die "no mtd device found for partition $1"
    caldata_from_file "$device" "$2" "$3"
}

# caldata_extract_ubi <volume> <offset> <count>
caldata_extract_ubi() {
    local device
    device=$(find_ubi_volume "$1") || caldata_die "no UBI volume found for $1"
    caldata_from_file "$device" "$2" "$3"
}

# caldata_extract_mmc <partition name> <offset> <count>
caldata_extract_mmc() {
    local device
    device=$(find_mmc_part "$1")
    [ -n "$device" ] || caldata_die "no mmc partition found for partition $1"
    caldata_from_file "$device" "$2" "$3"
}

# caldata_extract_reverse <flash partition> <offset> <count>
caldata_extract_reverse() {
    local file="/lib/firmware/$FIRMWARE" escapes
    caldata_extract "$@"
    escapes=$(hexdump -v -e '1/1 "%02x\n"' "$file" |
        awk '{ bytes[NR] = $0 } END { for (i = NR; i > 0; i--) printf "\\x%s", bytes[i] }')
    printf '%b' "$escapes" >"$file"
}

# caldata_sysfsload_from_file <source> <offset> <count>: answers the kernel's request without storing a file.
caldata_sysfsload_from_file() {
    local request="/sys/$DEVPATH"
    [ -d "$request" ] || caldata_die "no sysfs dir to write: $request/data"
    echo 1 >"$request/loading"
    if ! caldata_dd "$1" "$request/data" "$3" "$2"; then
        echo -1 >"$request/loading"
        caldata_die "failed to extract calibration data from $1"
    fi
    echo 0 >"$request/loading"
}

# _caldata_read <file> <offset> <count>
_caldata_read() {
    read_bytes "${1:-/lib/firmware/$FIRMWARE}" "$2" "$3" | to_hex
}

# _caldata_write <file> <offset> <hex>
_caldata_write() {
    data_2bin "$3" | dd of="${1:-/lib/firmware/$FIRMWARE}" bs=1 seek=$(($2)) conv=notrunc 2>/dev/null
}

# caldata_valid <first two bytes in hexadecimal> [<file>]
caldata_valid() {
    [ "$(_caldata_read "$2" 0 2)" = "$1" ]
}

# caldata_patch_data <hex> <offset> [<checksum offset>] [<file>]: the checksum is the XOR of all 16-bit words.
caldata_patch_data() {
    local new="$1" offset="$2" checksum_offset="$3" file="$4" old checksum
    [ -n "$new" ] && [ -n "$offset" ] || return 0
    old=$(_caldata_read "$file" "$offset" $((${#new} / 2)))
    [ "$old" != "$new" ] || return 0

    if [ -n "$checksum_offset" ]; then
        # shellcheck disable=SC2046 # one operand for each word
        checksum=$(xor "$(_caldata_read "$file" "$checksum_offset" 2)" $(data_2xor_val "$old") $(data_2xor_val "$new"))
        _caldata_write "$file" "$checksum_offset" "$checksum" || caldata_die 'failed to write chksum to eeprom file'
    fi
    _caldata_write "$file" "$offset" "$new" || caldata_die 'failed to write data to eeprom file'
}

# ath9k_patch_mac <mac> [<file>]
ath9k_patch_mac() {
    caldata_patch_data "${1//:/}" 0x2 '' "$2"
}

# ath9k_patch_mac_crc <mac> <offset> <unused> [<file>]
ath9k_patch_mac_crc() {
    caldata_patch_data "${1//:/}" "$2" $(($2 - 10)) "$4"
}

# ath10k_patch_mac <mac> [<file>]
ath10k_patch_mac() {
    caldata_patch_data "${1//:/}" 0x6 0x2 "$2"
}

# ath11k_patch_mac <mac> <slot, 0 to 5> [<file>]
ath11k_patch_mac() {
    case "$2" in
    [0-5]) caldata_patch_data "${1//:/}" $((0xe + 6 * $2)) 0xa "$3" ;;
    esac
}

# ath10k_remove_regdomain <file>
ath10k_remove_regdomain() {
    caldata_patch_data 0000 0xc 0x2 "$1"
}

# ath11k_remove_regdomain <file>: the domain has copies, at places that differ between models.
ath11k_remove_regdomain() {
    local domain offset
    domain=$(_caldata_read "$1" 0x34 2)
    for offset in 0x34 0x450 0x458 0x500 0x5a8; do
        [ "$(_caldata_read "$1" "$offset" 2)" != "$domain" ] || caldata_patch_data 0000 "$offset" 0xa "$1"
    done
}

# ath11k_set_macflag <file>
ath11k_set_macflag() {
    caldata_patch_data 0100 0x3e 0xa "$1"
}
