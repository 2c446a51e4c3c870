# For run-once scripts that follow the kernel when it renames a board's LEDs.

. /lib/functions.sh

# _migrate_led_store <section> <new sysfs name>
_migrate_led_store() {
    local sysfs name
    config_get sysfs "$1" sysfs
    [ "$sysfs" != "$2" ] || return 0
    config_get name "$1" name
    uci set "system.$1.sysfs=$2"
    logger -t led-migration "sysfs option of LED \"$name\" updated to $2"
}

_migrate_led() {
    local section="$1" delimiter sysfs pair
    shift
    delimiter=$(printf '\001')
    config_get sysfs "$section" sysfs
    [ -n "$sysfs" ] || return 0
    for pair; do
        sysfs=$(printf '%s\n' "$sysfs" | sed "s$delimiter${pair%%=*}$delimiter${pair#*=}$delimiter") || return
    done
    _migrate_led_store "$section" "$sysfs"
}

# migrate_leds <regular expression>=<replacement>...
migrate_leds() {
    config_load system
    config_foreach _migrate_led led "$@"
}

_remove_led_devicename() {
    local section="$1" sysfs exception
    shift
    config_get sysfs "$section" sysfs
    for exception; do
        case "$sysfs" in "$exception":*) return 0 ;; esac
    done
    case "$sysfs" in
    *:*:*) _migrate_led_store "$section" "${sysfs#*:}" ;;
    esac
}

# remove_devicename_leds <device name to keep>...: <device>:<color>:<function> becomes <color>:<function>.
remove_devicename_leds() {
    config_load system
    config_foreach _remove_led_devicename led "$@"
}

# migrations_apply <package>
migrations_apply() {
    [ -z "$(uci changes "$1")" ] || uci -q commit "$1"
}
