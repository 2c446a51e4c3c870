# What the stages of an upgrade share: messages, the RAM root, reading images, and finding the boot disk and its
# partitions. Preinit uses it too. It needs /lib/functions.sh.

RAM_ROOT=/tmp/root
export BACKUP_FILE=sysupgrade.tgz

# The status of a platform's check for an image that not even --force may install.
IMAGE_BROKEN=74

# Messages and questions

v() {
    [ "${VERBOSE:-0}" -lt 1 ] || printf '%s upgrade: %s\n' "$(date)" "$*" >&2
    logger -p info -t upgrade -- "$*"
}

# ask_bool <default: 0 or 1> <question>
ask_bool() {
    local default="$1" choices=y/N answer=''
    shift
    if [ "$INTERACTIVE" = 1 ]; then
        [ "$default" = 0 ] || choices=Y/n
        printf '%s (%s): ' "$*" "$choices" >&2
        read -r answer
    fi
    case "$answer" in
    y*) return 0 ;;
    n*) return 1 ;;
    *) [ "$default" != 0 ] ;;
    esac
}

json_string() {
    local text="${1//\\/\\\\}"
    printf '"%s"\n' "${text//\"/\\\"}"
}

# run_hooks <argument> <function>...
run_hooks() {
    local argument="$1" hook
    shift
    for hook; do
        "$hook" "$argument"
    done
}

indicate_upgrade() {
    . /etc/diag.sh
    set_state upgrade
}

# The RAM root

rootfs_type() {
    awk '$2 == "/" && $3 != "rootfs" { type = $3 } END { print type }' /proc/mounts
}

# install_file <file>...: skips those that do not exist.
install_file() {
    local file copy target
    for file; do
        copy=$RAM_ROOT$file
        [ -f "$file" ] && [ ! -f "$copy" ] && [ ! -L "$copy" ] || continue
        [ -d "${copy%/*}" ] || mkdir -p "${copy%/*}"
        if [ -L "$file" ]; then
            target=$(readlink -f "$file")
            install_file "$target" && ln -s "$target" "$copy" || return
        elif ! cp "$file" "$copy"; then
            rm -f "$copy"
            return 1
        fi
    done
}

# The files that a program loads, the loader among them. The system has no ldd, but the loader itself can tell.
program_libraries() {
    local loader first path
    for loader in /lib/ld-*.so*; do
        "$loader" --list "$1" 2>/dev/null
    done | while read -r first _ path _; do
        case "$first" in
        /*) echo "$first" ;;
        *) [ -z "$path" ] || echo "$path" ;;
        esac
    done
}

install_bin() {
    # shellcheck disable=SC2046 # a list of paths
    install_file "$1" $(program_libraries "$1")
}

# Images

# read_hex <file> <offset> <count>
read_hex() {
    hexdump -v -s "$2" -n "$3" -e '1/1 "%02x"' "$1" 2>/dev/null
}

# get_image <source> [<command that unpacks it>]
get_image() {
    local unpack="$2"
    if [ -z "$unpack" ]; then
        unpack='cat'
        # Not as zcat, which succeeds even when the file is damaged.
        [ "$(read_hex "$1" 0 2)" != 1f8b ] || unpack='busybox gunzip -c'
    fi
    $unpack <"$1"
}

# get_image_dd <source> <arguments of dd>: has dd's status.
get_image_dd() {
    local - source="$1"
    shift
    set -o pipefail
    {
        { { get_image "$source" || :; } | dd "$@" >&3; } 2>&1 |
            sed -e '/Broken pipe/d' -e '/ records \(in\|out\)$/d' >&2
    } 3>&1
}

# get_image_bytes <offset> <count> <source> [<command>]
get_image_bytes() {
    get_image "$3" "$4" 2>/dev/null | dd bs=1 skip="$1" count="$2" 2>/dev/null
}

get_magic_word() { get_image_bytes 0 2 "$@" | hexdump -v -e '1/1 "%02x"'; }
get_magic_long() { get_image_bytes 0 4 "$@" | hexdump -v -e '1/1 "%02x"'; }
get_magic_gpt() { get_image_bytes 512 8 "$@"; }
get_magic_vfat() { get_image_bytes 54 3 "$@"; }
get_magic_fat32() { get_image_bytes 82 5 "$@"; }

identify_magic_long() {
    case "$1" in
    55424923) echo ubi ;;
    31181006) echo ubifs ;;
    68737173) echo squashfs ;;
    d00dfeed) echo fit ;;
    4349*) echo combined ;;
    1f8b*) echo gzip ;;
    *) echo "unknown $1" ;;
    esac
}

# A device is read as it is, whatever its first bytes look like.
part_magic_efi() {
    [ "$(get_magic_gpt "$1" cat)" = 'EFI PART' ]
}

part_magic_fat() {
    [ "$(get_magic_vfat "$1" cat)" = FAT ] || [ "$(get_magic_fat32 "$1" cat)" = FAT32 ]
}

# default_do_upgrade <image> [<command>]: for machines that boot from raw flash.
default_do_upgrade() {
    local -
    set -o pipefail
    sync
    echo 3 >/proc/sys/vm/drop_caches
    # shellcheck disable=SC2086 # lists of arguments
    get_image "$1" "$2" |
        mtd $MTD_ARGS ${UPGRADE_BACKUP:+$MTD_CONFIG_ARGS -j "$UPGRADE_BACKUP"} write - "${PART_NAME:-image}" || exit 1
}

# The boot disk

# reverse_bytes <hexadecimal digits>
reverse_bytes() {
    local rest="$1" reversed=''
    while [ -n "$rest" ]; do
        reversed=${rest:0:2}$reversed
        rest=${rest:2}
    done
    echo "$reversed"
}

hex_le32_to_cpu() {
    if [ "$(printf '\001\000' | hexdump -e '1/2 "%u"')" = 1 ]; then
        reverse_bytes "$1"
    else
        echo "$1"
    fi
}

# find_disk_by_bytes <offset> <hexadecimal digits>: prints the disk's directory in sysfs.
find_disk_by_bytes() {
    local disk sectors wanted
    wanted=$(echo "$2" | tr A-F a-f)
    for disk in /sys/block/*; do
        read -r sectors <"$disk/size"
        if [ "$sectors" != 0 ] && [ "$(read_hex "/dev/${disk##*/}" "$1" $((${#wanted} / 2)))" = "$wanted" ]; then
            echo "$disk"
            return 0
        fi
    done
    return 1
}

# find_disk_by_guid <root partition's GUID>: the disk's own is the same, but ends in 00.
find_disk_by_guid() {
    local guid="${1//-/}" stored
    # The first three groups are stored little-endian.
    stored=$(reverse_bytes "${guid:12:4}${guid:8:4}${guid:0:8}")${guid:16:14}00
    find_disk_by_bytes 568 "$stored"
}

# The sysfs directory of the disk that a value of root= leads to.
find_root_disk() {
    local x='[0-9a-fA-F]' id="${1#PARTUUID=}" number
    # shellcheck disable=SC2254 # $x is meant as a pattern
    case "$1" in
    PARTUUID=$x$x$x$x$x$x$x$x-$x$x) find_disk_by_bytes 440 "$(reverse_bytes "${id%-*}")" ;;
    PARTUUID=????????-????-????-????-??????????02) find_disk_by_guid "$id" ;;
    PARTUUID=????????-????-????-????-??????????0[0-9]/PARTNROFF=1) find_disk_by_guid "${id%/*}" ;;
    /dev/*) echo "/sys/class/block/${1##*/}/.." ;;
    $x$x$x | $x$x$x$x | 0x$x$x$x | 0x$x$x$x$x)
        number=$((0x${1#0x}))
        echo "/sys/dev/block/$((number / 256)):$((number % 256))/.."
        ;;
    *) return 1 ;;
    esac
}

export_bootdevice() {
    local disk key value
    disk=$(find_root_disk "$(cmdline_get_var root | tail -n 1)") && [ -f "$disk/dev" ] || return 1
    # Parsed, not sourced: some of the values come from the disk.
    while IFS='=' read -r key value; do
        export "$key=$value"
    done <"$disk/uevent"
    export BOOTDEV_MAJOR="$MAJOR" BOOTDEV_MINOR="$MINOR"
}

# export_partdevice <variable> <number>: the name of a partition of the boot disk; 0 is the disk itself.
export_partdevice() {
    local _disk _device _number
    _disk=$(readlink -f "/sys/dev/block/$BOOTDEV_MAJOR:$BOOTDEV_MINOR")
    for _device in "$_disk" "$_disk"/*; do
        [ -f "$_device/dev" ] || continue
        _number=0
        [ ! -f "$_device/partition" ] || read -r _number <"$_device/partition"
        if [ "$_number" = "$2" ] && [ -b "/dev/${_device##*/}" ]; then
            export "$1=${_device##*/}"
            return 0
        fi
    done
    return 1
}

# Partition tables

# table_entries <device> <offset> <count> <size>: one line for each, its number and its bytes in hexadecimal.
table_entries() {
    hexdump -v -s "$2" -n $(($3 * $4)) -e "$4/1 \"%02x\" \"\\n\"" "$1" | awk '{ print NR, $0 }'
}

# entry_field <entry> <offset> <size>: a little-endian number.
entry_field() {
    echo $((0x$(reverse_bytes "${1:$(($2 * 2)):$(($3 * 2))}")))
}

gpt_partitions() {
    local number entry first last
    table_entries "$1" 1024 15 128 | while read -r number entry; do
        [ "${entry:0:32}" != 00000000000000000000000000000000 ] || continue
        first=$(entry_field "$entry" 32 8) last=$(entry_field "$entry" 40 8)
        printf '%2d %5d %7d\n' "$number" "$first" $((last - first + 1))
    done
}

mbr_partitions() {
    local number entry
    table_entries "$1" 446 4 16 | while read -r number entry; do
        [ "$(entry_field "$entry" 4 1)" != 0 ] || continue
        printf '%2d %5d %7d\n' "$number" "$(entry_field "$entry" 8 4)" "$(entry_field "$entry" 12 4)"
    done
}

# get_partitions <device> <name>: writes number, first sector and sector count of each to /tmp/partmap.<name>.
get_partitions() {
    v "Reading partition table from $2..."
    rm -f "/tmp/partmap.$2"
    if [ "$(read_hex "$1" 510 2)" != 55aa ]; then
        v "Invalid partition table on $1"
        return 1
    fi
    if part_magic_efi "$1"; then
        gpt_partitions "$1"
    else
        mbr_partitions "$1"
    fi >"/tmp/partmap.$2"
}
