# What happens when a package is installed or removed. Reached through the hooks of /lib/functions.sh.
# With PKG_INSTROOT set, the package goes into a tree that is not running, so nothing is started or stopped.

PACKAGE_RECORDS="$PKG_INSTROOT/lib/apk/packages"
PACKAGE_OLD_RECORDS="$PKG_INSTROOT/usr/lib/vpkg/info"

# package_name [<path of the package's script>]
package_name() {
    local script="${1:-$0}"
    script=${script##*/}
    printf '%s\n' "${pkgname:-${script%.*}}"
}

# package_record <package> <kind>: prints the path of the record, if there is one.
package_record() {
    local directory
    for directory in "$PACKAGE_RECORDS" "$PACKAGE_OLD_RECORDS"; do
        [ -f "$directory/$1.$2" ] || continue
        echo "$directory/$1.$2"
        return 0
    done
    return 1
}

# package_files <package> <directory>: the package's files below the directory.
package_files() {
    local list
    list=$(package_record "$1" list) && grep "^$2/." "$list"
}

# package_run_script <package> <kind> [<argument>...]
package_run_script() {
    local script
    script=$(package_record "$1" "$2") || return 0
    shift 2
    (. "$script")
}

# package_add_group <name>[=<gid>]: prints the gid.
package_add_group() {
    local name="${1%%=*}"
    case "$1" in
    *=?*) group_exists "$name" || group_add "$name" "${1#*=}" ;;
    esac
    group_add_next "$name"
}

# package_add_account <user>[=<uid>]:<group>[=<gid>][:<extra group>=<gid>,...]
package_add_account() {
    local user group extras extra uid='' gid=''
    IFS=: read -r user group extras <<END
$1
END
    case "$user" in *=*) uid=${user#*=} user=${user%%=*} ;; esac
    [ -z "$group" ] || gid=$(package_add_group "$group")
    [ -n "$user" ] || return 0

    user_exists "$user" || user_add "$user" "$uid" "$gid"
    [ -z "$group" ] || group_add_user "${group%%=*}" "$user"
    for extra in ${extras//,/ }; do
        package_add_group "$extra" >/dev/null
        group_add_user "${extra%%=*}" "$user"
    done
}

# package_add_accounts [<package>]
package_add_accounts() {
    local record entries entry
    record=$(package_record "${pkgname:-${1:-$(package_name)}}" rusers) || return 0
    entries=$(cat "$record")
    for entry in $entries; do
        package_add_account "$entry"
    done
}

# package_best_alternative <package> <target>: "<priority>:<source>" of the best offer of all other packages.
package_best_alternative() {
    local best_priority=0 best_source=/bin/busybox record entries entry offer
    for record in "$PACKAGE_RECORDS"/*.alternatives "$PACKAGE_OLD_RECORDS"/*.alternatives; do
        [ -f "$record" ] || continue
        [ "${record##*/}" != "$1.alternatives" ] || continue
        entries=$(cat "$record")
        for entry in $entries; do
            offer=${entry#*:}
            if [ "${offer%%:*}" = "$2" ] && [ "${entry%%:*}" -gt "$best_priority" ]; then
                best_priority=${entry%%:*}
                best_source=${offer#*:}
            fi
        done
    done
    echo "$best_priority:$best_source"
}

# package_link_alternative <target> <source>
package_link_alternative() {
    mkdir -p "$PKG_INSTROOT${1%/*}/"
    ln -snf "$2" "$PKG_INSTROOT$1" && echo "add alternative: $1 -> $2"
}

# package_update_alternatives install|remove <package>
package_update_alternatives() {
    local record entries entry offer target best
    record=$(package_record "$2" alternatives) || return 0
    entries=$(cat "$record")
    for entry in $entries; do
        offer=${entry#*:}
        target=${offer%%:*}
        best=$(package_best_alternative "$2" "$target")
        if [ "$1" = remove ]; then
            package_link_alternative "$target" "${best#*:}"
        elif [ "$1" = install ] && [ "${entry%%:*}" -gt "${best%%:*}" ]; then
            package_link_alternative "$target" "${offer#*:}"
        fi
    done
}

# package_control_services <package> <enable|disable> <start|stop>
package_control_services() {
    local script
    for script in $(package_files "$1" /etc/init.d); do
        if [ -n "$PKG_INSTROOT" ]; then
            "$(command -v bash || echo sh)" "$PKG_INSTROOT/etc/rc.common" "$PKG_INSTROOT$script" "$2"
        else
            [ "$PKG_UPGRADE" = 1 ] || "$script" "$2"
            "$script" "$3"
        fi
    done
}

# package_activate <package>: makes the running system take up the package's modules and settings.
package_activate() {
    local defaults script
    ! package_files "$1" /etc/modules.d >/dev/null || kmodloader
    ! package_files "$1" /etc/sysctl.d >/dev/null || /etc/init.d/sysctl restart
    if defaults=$(package_files "$1" /etc/uci-defaults); then
        for script in $defaults; do
            [ -f "$script" ] && (cd "${script%/*}" && . "$script") && rm -f "$script"
        done
        uci commit
    fi
    rm -f /tmp/webui-indexcache
}

# package_postinst [<path of the package's script>]
package_postinst() {
    local package status
    package=$(package_name "$1")
    [ ! -f "$PACKAGE_OLD_RECORDS/$package.list" ] || package_add_accounts "$package"
    package_update_alternatives install "$package"
    if [ -d "$PKG_INSTROOT/rootfs-overlay" ]; then
        cp -R "$PKG_INSTROOT/rootfs-overlay/." "$PKG_INSTROOT/" && rm -rf "$PKG_INSTROOT/rootfs-overlay"
    fi
    [ -n "$PKG_INSTROOT" ] || package_activate "$package"
    package_run_script "$package" postinst-pkg "$@"
    status=$?
    package_control_services "$package" enable start
    return "$status"
}

# package_prerm [<path of the package's script>]
package_prerm() {
    local package status
    package=$(package_name "$1")
    package_update_alternatives remove "$package"
    package_run_script "$package" prerm-pkg "$@"
    status=$?
    package_control_services "$package" disable stop
    return "$status"
}
