# shellcheck shell=busybox
# For older scripts, which expect to find an interface's device in its configuration.

. /usr/share/didovoz/zado.sh

# ubus_call OBJECT METHOD [MESSAGE]: loads the reply as the JSON document; fails when there is none.
ubus_call() {
    local reply
    reply=$(ubus -S call "$@")
    json_init
    [ -n "$reply" ] || return 1
    json_load "$reply"
}

# find_config DEVICE: prints the interface that uses the device.
find_config() (
    wanted="$1"
    for object in $(ubus -S list 'network.interface.*'); do
        ubus_call "$object" status || continue
        json_get_vars device l3_device
        # shellcheck disable=SC2154
        if [ "$wanted" = "$device" ] || [ "$wanted" = "$l3_device" ]; then
            echo "${object#network.interface.}"
            return 0
        fi
    done
    return 1
)

unbridge() {
    return 0
}

# fixup_interface SECTION: sets "ifname" of the loaded configuration to the device that carries the addresses.
fixup_interface() {
    local section="$1" type l3_device
    config_get type "$section" type
    [ "$type" != bridge ] || config_set "$section" ifname "br-$section"

    ubus_call "network.interface.$section" status || return 0
    json_get_vars l3_device
    [ -z "$l3_device" ] || config_set "$section" ifname "$l3_device"
    json_init
}

scan_interfaces() {
    config_load network
    config_foreach fixup_interface interface
}

prepare_interface_bridge() {
    [ -n "$1" ] || return 0
    ubus call "network.interface.$1" prepare
}

# setup_interface DEVICE INTERFACE
setup_interface() (
    [ -n "$2" ] || return 0
    json_init
    json_add_string name "$1"
    ubus call "network.interface.$2" add_device "$(json_dump)"
)

# do_sysctl SETTING [VALUE]
do_sysctl() {
    if [ -n "$2" ]; then
        sysctl -n -e -w "$1=$2" >/dev/null
    else
        sysctl -n -e "$1"
    fi
}
