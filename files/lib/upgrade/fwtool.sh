# Checks of the chunks at the end of an image: its signature, and the metadata that says which devices it is for.

# fwtool_chunk_missing <what> <1 if it is required>
fwtool_chunk_missing() {
    v "Image $1 not present"
    [ "$2" = 1 ] || return 0
    [ "$FORCE" = 1 ] || v 'Use sysupgrade -F to override this check when downgrading or flashing to vendor firmware'
    return 1
}

fwtool_check_signature() {
    local certificate=/tmp/sysupgrade.fwcert
    [ $# -le 1 ] || return 1
    if [ ! -x /usr/bin/fwcert ]; then
        [ "$REQUIRE_IMAGE_SIGNATURE" != 1 ]
    elif fwtool -q -s "$certificate" "$1"; then
        fwtool -q -T -s /dev/null "$1" | /usr/bin/fwcert -V -m - -c "$certificate" -P /etc/vpkg/keys
    else
        fwtool_chunk_missing signature "$REQUIRE_IMAGE_SIGNATURE"
    fi
}

# fwtool_check_version <image's version> <its message> <1 if only the OEM name has matched>
fwtool_check_version() {
    local image="$1" device
    device=$(uci -q get 'system.@system[0].compat_version')
    device=${device:-1.0}

    if [ "${device%.*}" != "${image%.*}" ]; then
        v 'The device is supported, but this image is incompatible for sysupgrade based on the image version' \
            "($device->$image)."
    else
        # The service manager checks again, without sysupgrade's settings; it must not refuse what they have allowed.
        [ "$SAVE_CONFIG" = 1 ] && [ "$IGNORE_MINOR_COMPAT" != 1 ] || return 0
        [ "$device" != "$image" ] || [ "$3" = 1 ] || return 0
        [ "$3" != 1 ] || device='Kestova ' image=' OEM'
        v "The device is supported, but the config is incompatible to the new image ($device->$image)." \
            'Please upgrade without keeping config (sysupgrade -n).'
    fi
    [ -z "$2" ] || v "$2"
    return 1
}

# Has the metadata loaded.
fwtool_check_device() {
    local list=supported_devices compat_version compat_message board oem keys key entry supported=''
    board=$(cat /tmp/sysinfo/board_name)
    oem=$(cat /tmp/sysinfo/oem_name 2>/dev/null)
    json_get_vars compat_version compat_message
    [ "${compat_version:=1.0}" = 1.0 ] || list=new_supported_devices
    json_select "$list" || return 1

    json_get_keys keys
    for key in $keys; do
        json_get_var entry "$key"
        case "$entry" in
        '') continue ;;
        "$board") fwtool_check_version "$compat_version" "$compat_message" 0; return ;;
        "$oem") fwtool_check_version "$compat_version" "$compat_message" 1; return ;;
        esac
        supported="$supported $entry"
    done
    v "Device $board not supported by this image"
    v "Supported devices:$supported"
    return 1
}

# In a subshell, so that the caller's JSON stays as it is.
fwtool_check_image() (
    metadata=/tmp/sysupgrade.meta
    . /usr/share/didovoz/zado.sh
    if ! fwtool -q -i "$metadata" "$1"; then
        fwtool_chunk_missing metadata "$REQUIRE_IMAGE_METADATA"
    elif json_load_file "$metadata"; then
        fwtool_check_device
    else
        v 'Invalid image metadata'
        return 1
    fi
)
