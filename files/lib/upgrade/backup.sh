# The configuration archive: which files go into it, making it and restoring it. The settings are sysupgrade's.

INSTALLED_PACKAGES=/etc/backup/installed_packages.txt
PACKAGE_RECORDS=/lib/apk/packages
OLD_PACKAGE_DATABASE=/usr/lib/vpkg
BACKUP_IMPOSSIBLE=2

# Choosing the files

# Lines of a path and the SHA-256 that the file had when its package was installed.
package_conffiles() {
    if [ -f "$OLD_PACKAGE_DATABASE/status" ]; then
        awk '/^Conffiles:/ { inside = 1; next } !/^ / { inside = 0 } inside { print $1, $2 }' \
            "$OLD_PACKAGE_DATABASE/status"
    else
        cat "$PACKAGE_RECORDS"/*.conffiles_static 2>/dev/null
    fi
}

changed_conffiles() {
    local path original present
    package_conffiles | while read -r path original; do
        [ -r "$path" ] || continue
        present=$(sha256sum <"$path")
        [ "${present%% *}" = "$original" ] || printf '%s\n' "$path"
    done
}

keep_list_files() {
    local entry IFS="$N"
    # shellcheck disable=SC2013 # an entry is a line, and may be a pattern
    for entry in $(sed -n 's/^[[:space:]]*\([^#[:space:]]\(.*[^[:space:]]\)\?\).*/\1/p' \
        /etc/sysupgrade.conf /lib/upgrade/keep.d/* 2>/dev/null); do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        find "$entry" -type f -o -type l
    done
}

same_as_in_rom() {
    if [ -L "$1" ]; then
        [ "$(readlink "$1")" = "$(readlink "/rom$1")" ]
    else
        cmp -s "$1" "/rom$1"
    fi
}

# A filter, which does something only with -u.
without_unchanged() {
    local path
    while IFS= read -r path; do
        [ "$SKIP_UNCHANGED" = 1 ] && same_as_in_rom "$path" || printf '%s\n' "$path"
    done
}

# without_lines <lines>: a filter.
without_lines() {
    local line
    while IFS= read -r line; do
        case "$N$1$N" in
        *"$N$line$N"*) ;;
        *) printf '%s\n' "$line" ;;
        esac
    done
}

# What the new firmware's packages bring along anyway.
package_program_files() {
    local configuration
    configuration=$(package_conffiles | cut -d ' ' -f 1; keep_list_files)
    cat "$OLD_PACKAGE_DATABASE"/info/*.list 2>/dev/null | cut -f 1 | without_lines "$configuration"
}

overlay_files() {
    local path unwanted=''
    [ "$SAVE_OVERLAY_PATH" != / ] || unwanted=$(package_program_files)
    find "/overlay/upper${SAVE_OVERLAY_PATH%/}" -type f -o -type l | while IFS= read -r path; do
        path=${path#/overlay/upper}
        case "$path" in
        /etc/board.json | *-vpkg | /etc/urandom.seed | "$INSTALLED_PACKAGES" | "$OLD_PACKAGE_DATABASE"/*) ;;
        *) printf '%s\n' "$path" ;;
        esac
    done | without_lines "$unwanted"
}

backup_files() {
    if [ "$SAVE_OVERLAY" = 1 ]; then
        overlay_files | without_unchanged
    else
        keep_list_files | without_unchanged
        changed_conffiles
    fi | sort -u
}

list_backup() {
    backup_files
    [ "$SAVE_INSTALLED_PKGS" != 1 ] || echo "$INSTALLED_PACKAGES"
}

# The archive

# A run-once script: the links in /etc/rc.d come with the firmware, so their absence cannot be kept as files.
disable_services_script() {
    local service
    for service in /etc/init.d/*; do
        "$service" enabled || echo "$service disable"
    done
    printf '\nexit 0\n'
}

installed_packages() {
    local record name place
    for record in "$PACKAGE_RECORDS"/*.list "$OLD_PACKAGE_DATABASE"/info/*.control; do
        [ -f "$record" ] || continue
        name=${record##*/} place=unknown
        [ ! -f "/rom$record" ] || place=rom
        [ ! -f "/overlay/upper$record" ] || place=overlay
        printf '%s\t%s\n' "${name%.*}" "$place"
    done
}

tar_verbosity() {
    [ "$VERBOSE" -le 1 ] || echo -v
}

backup_stream() {
    tar_print_member /etc/uci-defaults/10_disable_services "$(disable_services_script)$N" "$(date -r /etc/rc.d +%s)" ||
        return
    if [ "$SAVE_INSTALLED_PKGS" = 1 ]; then
        tar_print_member "$INSTALLED_PACKAGES" "$(installed_packages)$N" || return
    fi
    if [ -s "$CONFFILES" ]; then
        # shellcheck disable=SC2046 # an option or nothing
        sed 's,^/,,' "$CONFFILES" | tar -c $(tar_verbosity) -f - -C / -T -
    else
        tar_print_trailer
    fi
}

# Only root may read it: it holds the passwords and the host keys.
write_archive() (
    set -o pipefail
    umask 077
    if [ "$1" != - ]; then
        command exec >"$1" || return
        [ ! -f "$1" ] || chmod 600 "$1"
    fi
    backup_stream | gzip
)

# create_backup <file or ->: fails with $BACKUP_IMPOSSIBLE on a system that runs from RAM.
create_backup() {
    case "$(rootfs_type)" in
    tmpfs | '')
        echo 'Cannot save config while running from ramdisk.' >&2
        ! ask_bool 0 Abort || exit 1
        return "$BACKUP_IMPOSSIBLE"
        ;;
    esac

    backup_files >"$CONFFILES"
    ! ask_bool 0 'Edit config file list' || vi "$CONFFILES"
    v 'Saving config files...'
    if write_archive "$1"; then
        rm -f "$CONFFILES"
        return 0
    fi
    echo 'Failed to create the configuration backup.' >&2
    rm -f "$CONFFILES"
    [ "$1" = - ] || [ ! -f "$1" ] || rm -f "$1"
    return 1
}

restore_backup() {
    if [ "$1" != - ] && [ ! -f "$1" ]; then
        echo "Backup archive '$1' not found." >&2
        return 1
    fi
    v 'Restoring config files...'
    if type platform_restore_backup >/dev/null; then
        platform_restore_backup "$1"
    else
        # shellcheck disable=SC2046 # an option or nothing
        tar -C / -xz $(tar_verbosity) -f "$1"
    fi
}
