#!/bin/sh
# led.sh set|clear <name>: switches a configured LED, known by its display name or its sysfs name.

. /lib/functions.sh
. /lib/functions/leds.sh

# switch_if_named <section> <name> <brightness>
switch_if_named() {
    local name sysfs
    config_get name "$1" name
    config_get sysfs "$1" sysfs
    if [ "$name" = "$2" ] || { [ "$sysfs" = "$2" ] && [ -e "/sys/class/leds/$sysfs" ]; }; then
        led_set_attr "$sysfs" brightness "$3"
        exit 0
    fi
}

[ -n "$2" ] || exit 0
case "$1" in
set) brightness=1 ;;
clear) brightness=0 ;;
*) exit 0 ;;
esac

config_load system
config_foreach switch_if_named led "$2" "$brightness"
exit 1
