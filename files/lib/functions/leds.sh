# Finds the LEDs that the device tree names, and drives them. The status_led_* functions act on $status_led, and
# some also on $status_led2.

LED_COLORS='white red green blue amber violet yellow ir multicolor rgb purple orange pink cyan lime'

# _dt_number <property file>: a big-endian cell.
_dt_number() {
    [ -f "$1" ] && echo $((0x$(hexdump -v -n 4 -e '1/1 "%02x"' "$1")))
}

# _led_color_name <index>
_led_color_name() {
    local index=0 name
    for name in $LED_COLORS; do
        [ "$index" != "$1" ] || echo "$name"
        index=$((index + 1))
    done
}

# get_dt_led_path <alias>
get_dt_led_path() {
    local alias="/proc/device-tree/aliases/led-$1"
    [ ! -f "$alias" ] || echo "/proc/device-tree$(cat "$alias")"
}

# get_dt_led_color_func <node>: <color>:<function>[-<enumerator>], as the kernel names an LED without a label.
get_dt_led_color_func() {
    local color role='' enumerator
    [ -f "$1/color" ] || [ -f "$1/function" ] || return 2
    color=$(_led_color_name "$(_dt_number "$1/color")")
    [ ! -f "$1/function" ] || role=$(cat "$1/function")
    enumerator=$(_dt_number "$1/function-enumerator")
    echo "$color:$role${enumerator:+-$enumerator}"
}

# get_dt_led <alias>
get_dt_led() {
    local node property
    node=$(get_dt_led_path "$1")
    [ -n "$node" ] || return 0
    for property in label chan-name; do
        [ -f "$node/$property" ] || continue
        printf '%s\n' "$(cat "$node/$property")"
        return 0
    done
    get_dt_led_color_func "$node" || echo "${node##*/}"
}

# led_set_attr <led> <attribute> <value>
led_set_attr() {
    [ ! -f "/sys/class/leds/$1/$2" ] || printf '%s\n' "$3" >"/sys/class/leds/$1/$2"
}

# led_timer <led> <ms on> <ms off>
led_timer() {
    led_set_attr "$1" trigger timer
    led_set_attr "$1" delay_on "$2"
    led_set_attr "$1" delay_off "$3"
}

led_on() {
    led_set_attr "$1" trigger none
    led_set_attr "$1" brightness 255
}

led_off() {
    led_set_attr "$1" trigger none
    led_set_attr "$1" brightness 0
}

# status_led_restore_trigger <alias>
status_led_restore_trigger() {
    local property
    property="$(get_dt_led_path "$1")/linux,default-trigger"
    [ ! -f "$property" ] || led_set_attr "$(get_dt_led "$1")" trigger "$(cat "$property")"
}

# _status_leds <function> [<argument>...]
_status_leds() {
    local action="$1" led
    shift
    for led in ${status_led:+"$status_led"} ${status_led2:+"$status_led2"}; do
        "$action" "$led" "$@"
    done
}

status_led_set_timer() { _status_leds led_timer "$1" "$2"; }
status_led_on() { _status_leds led_on; }
status_led_off() { _status_leds led_off; }
status_led_set_heartbeat() { led_set_attr "$status_led" trigger heartbeat; }
status_led_blink_slow() { led_timer "$status_led" 1000 1000; }
status_led_blink_fast() { led_timer "$status_led" 100 100; }
status_led_blink_preinit() { led_timer "$status_led" 100 100; }
status_led_blink_failsafe() { led_timer "$status_led" 50 50; }
status_led_blink_preinit_regular() { led_timer "$status_led" 200 200; }
