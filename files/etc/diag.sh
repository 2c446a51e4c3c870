# Shows the system's state on the status LEDs that the device tree names, if it names any.

. /lib/functions/leds.sh

# set_state preinit|failsafe|preinit_regular|upgrade|done
set_state() {
    local boot failsafe running upgrade status_led
    set -- "$1" /proc/device-tree/aliases/led-*
    [ -e "$2" ] || return 0

    boot=$(get_dt_led boot)
    failsafe=$(get_dt_led failsafe)
    running=$(get_dt_led running)
    upgrade=$(get_dt_led upgrade)
    status_led=$boot

    case "$1" in
    preinit) status_led_blink_preinit ;;
    preinit_regular) status_led_blink_preinit_regular ;;
    failsafe)
        status_led_off
        led_off "$running"
        status_led=$failsafe
        status_led_blink_failsafe
        ;;
    upgrade)
        led_off "$running"
        status_led=$upgrade
        status_led_blink_preinit_regular
        ;;
    done)
        status_led_off
        [ "$boot" = "$running" ] || status_led_restore_trigger boot
        status_led=$running
        status_led_on
        ;;
    esac
}
