# Upgrading a disk that boots through EFI. The image is a whole disk: partition 1 has the boot loader and the kernel,
# partition 2 the root file system.

RAMFS_COPY_BIN=/usr/sbin/blkid

ESP_COPY=/tmp/new_efi_sys_part.img
NEW_ESP=/mnt/new_esp_loop
CURRENT_ESP=/mnt/cur_esp

# find_upgrade_disk <caller>: sets $disk.
find_upgrade_disk() {
    export_bootdevice && export_partdevice disk 0 && return
    v "$1: Unable to determine upgrade device"
    return 1
}

read_image_partitions() {
    v 'Extract boot sector from the image'
    get_image_dd "$1" of=/tmp/image.bs bs=512 count=63 iflag=fullblock
    get_partitions /tmp/image.bs image && [ -s /tmp/partmap.image ]
}

# Whether the disk has each of the image's partitions in the same place. It may have more.
same_layout() {
    get_partitions "/dev/$disk" bootdisk && ! grep -qvFx -f /tmp/partmap.bootdisk /tmp/partmap.image
}

# An image that ends early, or behind the disk's end, would be noticed only with the old system half overwritten.
image_is_writable() {
    local - end sectors length
    set -o pipefail
    end=$(awk '$2 + $3 > end { end = $2 + $3 } END { printf "%.0f", end }' /tmp/partmap.image)
    read -r sectors <"/sys/class/block/$disk/size"
    if [ "$end" -gt "$sectors" ]; then
        v "The image does not fit on /dev/$disk"
        return 1
    fi
    # The metadata's checksum vouches for the whole file, which saves unpacking it.
    fwtool -q -i /dev/null "$1" && return
    length=$(get_image "$1" | wc -c) && [ "$length" -ge $((end * 512)) ] && return
    v 'The image is damaged or incomplete'
    return 1
}

platform_check_image() {
    local disk
    v "Board is $(board_name)"
    find_upgrade_disk platform_check_image || return 1
    read_image_partitions "$1" && image_is_writable "$1" || return "$IMAGE_BROKEN"
    if ! same_layout; then
        v 'Partition layout has changed. Full image will be written.'
        ! ask_bool 0 Abort || exit 1
    fi
}

# mount_boot_partition <name> <directory>
mount_boot_partition() {
    local type=ext4
    ! part_magic_fat "/dev/$1" || type=vfat
    mkdir -p "$2" && mount -t "$type" -o rw,noatime "/dev/$1" "$2"
}

# copy_sectors <image> <first sector> <count> <file>: fails unless the image has all of them.
copy_sectors() {
    local report
    report=$(get_image "$1" 2>/dev/null |
        dd of="$4" ibs=512 obs=1M skip="$2" count="$3" iflag=fullblock conv=fsync 2>&1) &&
        [ "${report%% *}" = "$3+0" ] && return
    v "Failed to write $4: $report"
    return 1
}

# The old directory goes only once the new one is whole.
replace_efi_directories() {
    local source target
    mkdir -p "$CURRENT_ESP/efi"
    for source in "$NEW_ESP"/efi/*; do
        [ -d "$source" ] || continue
        target=$CURRENT_ESP/efi/${source##*/}
        v "Copying ${source##*/}"
        rm -rf "$target.new"
        cp -r "$source" "$target.new" && rm -rf "$target" && mv "$target.new" "$target" && continue
        rm -rf "$target.new"
        return 1
    done
}

# platform_do_upgrade_efi_system_partition <image> <partition> <first sector> <count>
# The partition may also hold the machine's firmware and its variables, so it is not overwritten as a whole.
platform_do_upgrade_efi_system_partition() {
    local status=1
    v "Updating ESP on $2"
    copy_sectors "$1" "$3" "$4" "$ESP_COPY" || return
    mkdir -p "$NEW_ESP"
    mount -t vfat -o loop,ro "$ESP_COPY" "$NEW_ESP" || return

    if [ ! -d "$NEW_ESP/efi/boot" ]; then
        v 'ERROR: Image does not contain EFI boot files (/efi/boot)'
    elif mount_boot_partition "$2" "$CURRENT_ESP"; then
        replace_efi_directories
        status=$?
        umount "$CURRENT_ESP" || status=1
    fi
    umount "$NEW_ESP"
    rm -f "$ESP_COPY"
    return "$status"
}

write_partitions() {
    local number first count partition
    while read -r number first count; do
        if ! export_partdevice partition "$number"; then
            v "Unable to find partition $number device, skipped."
            continue
        fi
        v "Writing image to /dev/$partition..."
        if [ "$number" = 1 ]; then
            platform_do_upgrade_efi_system_partition "$1" "$partition" "$first" "$count" || return
        else
            v 'Normal partition, doing DD'
            copy_sectors "$1" "$first" "$count" "/dev/$partition" || return
        fi
    done </tmp/partmap.image
}

# The disk has kept its own partition table, so the new boot loader must ask for this disk's root partition.
set_root_partuuid() {
    local boot root uuid status
    export_partdevice boot 1 && export_partdevice root 2 || return 0
    uuid=$(blkid -o value -s PARTUUID "/dev/$root") && [ -n "$uuid" ] || return 0
    v "Setting rootfs PARTUUID=$uuid"
    mount_boot_partition "$boot" /mnt || return
    sed -i "s/PARTUUID=[0-9a-fA-F-]*/PARTUUID=$uuid/g" /mnt/efi/kestova/grub.cfg
    status=$?
    umount /mnt && return "$status"
}

# No hotplug handler is left to make nodes for the new partitions.
make_partition_nodes() {
    local partition major minor
    for partition in "/sys/class/block/$disk/$disk"*; do
        IFS=: read -r major minor <"$partition/dev" || return
        rm -f "/dev/${partition##*/}"
        mknod -m 600 "/dev/${partition##*/}" b "$major" "$minor" || return
    done
}

write_whole_disk() {
    local -
    set -o pipefail
    v "Writing image to /dev/$disk..."
    partx -d - "/dev/$disk" &&
        get_image "$1" | dd of="/dev/$disk" bs=4096 iflag=fullblock conv=fsync &&
        partx -a - "/dev/$disk" &&
        make_partition_nodes
}

platform_do_upgrade() {
    local disk
    find_upgrade_disk platform_do_upgrade && read_image_partitions "$1" || return
    sync
    if [ "${UPGRADE_OPT_SAVE_PARTITIONS:-1}" = 1 ] && same_layout; then
        write_partitions "$1" && set_root_partuuid
    else
        write_whole_disk "$1"
    fi && sleep 5 # for the storage to flush
}

# Runs after platform_do_upgrade, and relies on the disk that it found: root= may no longer lead there.
platform_copy_config() {
    local boot status=1
    if ! export_partdevice boot 1; then
        v 'ERROR: Unable to find partition to copy config data to'
    elif mount_boot_partition "$boot" /mnt; then
        cp "$UPGRADE_BACKUP" "/mnt/$BACKUP_FILE"
        status=$?
        umount /mnt || status=1
    fi
    sleep 5
    return "$status"
}
