# Checks the ext2, ext3 or ext4 file system on $device, for a tool that is about to mount it.

fsck_e2fsck() {
    local needs_reboot=2 uncorrected=4 output status
    output=$(e2fsck -p "$device" 2>&1)
    status=$?
    [ -z "$output" ] || printf '%s\n' "$output" | logger -t "fstab: e2fsck ($device)"

    if [ $((status & uncorrected)) != 0 ]; then
        logger -t fstab "e2fsck ($device): Warning! Uncorrected errors."
        return 1
    elif [ "$status" = "$needs_reboot" ]; then
        reboot
    elif [ "$status" -gt 1 ]; then
        logger -t fstab "e2fsck ($device): Error $status. Check not complete."
    fi
    return 0
}

fsck_ext2() { fsck_e2fsck; }
fsck_ext3() { fsck_e2fsck; }
fsck_ext4() { fsck_e2fsck; }

append libmount_known_fsck 'ext2 ext3 ext4'
