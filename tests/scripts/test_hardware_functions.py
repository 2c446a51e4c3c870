"""MAC addresses, calibration data, LEDs, GPIO lines and buttons, on made-up /proc, /sys and flash."""

import re
import struct
from functools import reduce
from operator import xor

import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from script_support import Bus, configure, fake_proc, fake_sys, record_calls, sections

MAC = "00:01:02:03:04:05"


def flash(sandbox, contents):
    """A partition "factory" of 4 KiB."""
    fake_proc(sandbox, {"mtd": 'dev: size erasesize name\nmtd2: 1000 0 "factory-old"\nmtd3: 00001000 0 "factory"\n'})
    sandbox.run("mount -t tmpfs dev /dev && touch /dev/null")
    for node in "mtd3", "mtdblock3":
        sandbox.write(f"/dev/{node}", contents.ljust(4096, b"\xff"))


def check_outputs(sandbox, library, cases):
    for call, expected in cases:
        assert sandbox.run(f". /lib/functions/{library}.sh; {call}", check=False).out == expected, call


def test_mac_arithmetic(sandbox):
    good = ["0:1:2:3:4:5", "0001.0203.0405", "000102030405", "00-01-02-03-04-05", '"0 1 2 3 4 5"']
    bad = ["00:11:22:33:44", "000:1:2:3:4:5", "0:1:2:3:4:5:6", "0:1:2:3:4:g", ""]
    cases = [
        *((f"macaddr_canonicalize '{text}'", MAC if text in good else "") for text in good + bad),
        ("macaddr_add 00:11:22:ff:ff:ff 1", "00:11:22:00:00:00"),
        ("macaddr_add FE:11:22:00:00:00 -1", "fe:11:22:ff:ff:ff"),
        (f"macaddr_setbit {MAC} 1; macaddr_setbit {MAC} 49", "80:01:02:03:04:05"),
        (f"macaddr_unsetbit {MAC} 48", "00:01:02:03:04:04"),
        (f"macaddr_geteui {MAC} -", "03-04-05"),
        ("macaddr_random | grep -c '^.[26ae]\\(:..\\)\\{5\\}$'", "1"),
    ]
    check_outputs(sandbox, "system", cases)


def test_macs_in_storage(sandbox):
    key, iv = bytes(range(16)), bytes(range(16, 32))
    secret = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor().update(f"a=b\nmac={MAC}\n".encode().ljust(32))
    header = bytes(range(6)) + b"\0\0\0" + struct.pack("<I", 32) + b"\0xwan=1\0wan = 0:1:2:3:4:5\0"
    flash(sandbox, (header.ljust(0x80, b"\0") + MAC.encode()).ljust(0x100, b"\0") + secret)
    fake_sys(sandbox, {"block/mmcblk0/mmcblk0p2/uevent": "PARTNAME=art\n"})
    sandbox.write("/dev/mmcblk0p2", b"..." + bytes(range(6)))
    sandbox.write("/proc/device-tree/aliases/label-mac-device", "/eth\0")
    sandbox.write("/proc/device-tree/eth/local-mac-address", bytes(range(6)))
    keys = f"MAC_ARCADYAN_KEY={key.hex()} MAC_ARCADYAN_IV={iv.hex()}"
    cases = [
        ("mtd_get_mac_binary factory 0; mtd_get_mac_binary factory 4094", MAC),
        ("mtd_get_mac_ascii factory wan", MAC),
        ("mtd_get_mac_ascii none wan 2>&1", "mtd_get_mac_ascii: partition none not found!"),
        ("mtd_get_mac_text factory 0x80; mtd_get_mac_text factory 0x80 4000", MAC),
        ("mmc_get_mac_binary art 3", MAC),
        ("get_mac_label", MAC),
        (f"{keys}; mtd_get_mac_encrypted_arcadyan factory", MAC),
        ("mtd_get_mac_encrypted_arcadyan factory 2>&1 || echo failed", "failed"),
    ]
    check_outputs(sandbox, "system", cases)


def test_calibration_data_keeps_its_checksum_when_patched(sandbox):
    original = bytes(n * 7 % 256 for n in range(64))
    flash(sandbox, b"skip" + original)
    prelude = ". /lib/functions/caldata.sh; mkdir -p /lib/firmware; FIRMWARE=radio;"
    result = sandbox.path("/usr/lib/firmware/radio")

    sandbox.run(f"{prelude} caldata_extract_reverse factory 4 64")
    assert result.read_bytes() == original[::-1]

    sandbox.run(f"{prelude} caldata_extract factory 0x4 0x40; caldata_valid 0007 && ath10k_patch_mac {MAC}")
    patched = result.read_bytes()
    assert patched[4:] == original[4:6] + bytes(range(6)) + original[12:]
    assert reduce(xor, struct.unpack("32H", patched)) == reduce(xor, struct.unpack("32H", original))

    died = sandbox.run(f"{prelude} caldata_extract none 0 1; echo survived", check=False)
    assert (died.returncode, died.out, died.stderr) == (1, "", "caldata: no mtd device found for partition none\n")


def fake_leds(sandbox, **leds):
    plain = {"brightness": "9", "max_brightness": "255", "trigger": "none [mmc0] timer", "delay_on": "", "delay_off": ""}
    files = {f"class/leds/{led}/{name}": f"{text}\n" for led in leds for name, text in (plain | leds[led]).items()}
    fake_sys(sandbox, files)
    return lambda led, *names: [sandbox.read(f"/sys/class/leds/{led}/{name}").strip() for name in names]


def test_led_sections_are_applied_and_undone(sandbox):
    attributes = fake_leds(
        sandbox,
        net={"device_name": "", "link": "0", "rx": "0", "interval": ""},
        rgb={"multi_index": "red green blue", "multi_intensity": "1 2 3"},
        usb={"ports/usb1-port2": "0"},
    )
    configure(
        sandbox,
        "system",
        """
        led
            sysfs=net trigger=netdev dev=eth1 mode='link tx'
        led
            sysfs=rgb name=Status default=1 color_red=999 color_blue=5
        led
            sysfs=usb trigger=usbdev dev=1-2
        led
            sysfs=own trigger=app message=hi
        """,
    )
    sandbox.write("/usr/libexec/led-trigger/app", 'echo "$sysfs $message $delay" >/tmp/app')
    sandbox.run("/etc/init.d/led start")
    assert attributes("net", "trigger", "device_name", "link", "rx", "interval") == ["netdev", "eth1", "1", "0", "50"]
    assert attributes("rgb", "brightness", "multi_intensity") == ["255", "255 0 5"]
    assert attributes("usb", "trigger", "ports/usb1-port2") == ["usbport", "1"]
    assert sandbox.read("/tmp/app") == "own hi 150\n"

    sandbox.run("led.sh clear Status && ! led.sh set unknown")
    assert attributes("rgb", "brightness") == ["0"]

    sandbox.run(": >/etc/config/system; /etc/init.d/led start rgb")
    assert attributes("rgb", "trigger", "brightness", "multi_intensity") == ["mmc0", "9", "1 2 3"]
    assert sandbox.read("/var/run/led.state") == "net mmc0 9\nusb mmc0 9\n"

    configure(sandbox, "system", "system\n leds_off=1")
    sandbox.run("/etc/init.d/led start")
    assert attributes("rgb", "brightness") == ["0"]


def as_the_kernel_has_it(trace, leds):
    """Replays what a trace shows written to the LEDs as the kernel takes it: a trigger that goes switches its LED off,
    and a brightness of 0 takes the trigger away."""
    for led, name, value in re.findall(r'write\(\d+</sys/class/leds/([^/>]+)/(trigger|brightness)>, "(\w*)\\n"', trace):
        state = leds[led]
        if name == "brightness":
            state.update(brightness=int(value), trigger="none" if value == "0" else state["trigger"])
        elif value != state["trigger"]:
            state.update(trigger=value, brightness=0 if state["trigger"] != "none" else state["brightness"])
    return leds


def test_leds_are_set_up_in_the_order_that_the_kernel_needs(sandbox):
    fake_leds(sandbox, on={}, net={"device_name": "", "link": "0", "interval": ""})
    configure(sandbox, "system", "led\n sysfs=on default=1\nled\n sysfs=net trigger=netdev dev=eth1 mode=link")
    # The leak checker cannot work under a tracer.
    traced = "ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -f -qq -e trace=write -e signal=none -y -o /tmp/trace"
    sandbox.run(f"{traced} /etc/init.d/led start")
    before = {led: {"trigger": "mmc0", "brightness": 9} for led in ("on", "net")}
    assert as_the_kernel_has_it(sandbox.read("/tmp/trace"), before) == {
        "on": {"trigger": "none", "brightness": 255},
        "net": {"trigger": "netdev", "brightness": 0},
    }


def test_the_status_leds_of_a_device_tree(sandbox):
    attributes = fake_leds(sandbox, **{"power": {}, "green:status-2": {}})
    properties = {
        "aliases/led-boot": "/leds/a\0",
        "aliases/led-running": "/leds/b\0",
        "leds/a/label": "power\0",
        "leds/a/linux,default-trigger": "disk\0",
        "leds/b/color": struct.pack(">I", 2),
        "leds/b/function": "status\0",
        "leds/b/function-enumerator": struct.pack(">I", 2),
    }
    fake_proc(sandbox, {f"device-tree/{path}": value for path, value in properties.items()})
    sandbox.run(". /etc/diag.sh; set_state preinit")
    assert attributes("power", "trigger", "delay_on") == ["timer", "100"]
    sandbox.run(". /etc/diag.sh; set_state done")
    assert attributes("power", "trigger") + attributes("green:status-2", "brightness") == ["disk", "255"]


def test_gpio_switches(sandbox):
    Bus(sandbox)
    files = ["gpio5/direction", "gpio6/value", "modem/value", "export"]
    fake_sys(sandbox, {f"class/gpio/{file}": "" for file in files})
    pins = ["gpio_pin=5 value=1", "gpio_pin=6", "gpio_pin=modem value=1", "gpio_pin=7", "name=lost"]
    configure(sandbox, "system", "".join(f"gpio_switch\n {options}\n" for options in pins))
    assert sandbox.run("/etc/init.d/gpio_switch start").stderr == "Skipping gpio_switch 'lost' due to missing gpio_pin\n"
    assert [sandbox.read(f"/sys/class/gpio/{file}") for file in files] == ["high\n", "0\n", "1\n", "7\n"]


@pytest.mark.parametrize(
    "held, erased, expected",
    [(0, 0, ["reboot"]), (6, 0, ["factoryreset -y", "reboot"]), (6, 1, ["factoryreset -y", "reboot"])],
)
def test_the_reset_button_reboots_whatever_the_reset_gives(sandbox, held, erased, expected):
    calls = record_calls(sandbox, "reboot")
    sandbox.stub("factoryreset", f'echo "factoryreset $*" >>/tmp/calls; exit {erased}')
    fake_proc(sandbox, {"mounts": "overlayfs:/overlay /overlay overlay rw 0 0\n"})
    sandbox.run(f"ACTION=released SEEN={held} /etc/rc.button/reset")
    sandbox.wait_for("grep -q reboot /tmp/calls")
    assert [call.strip() for call in calls()] == expected


def test_the_radio_button(sandbox):
    calls = record_calls(sandbox, "wifi")
    configure(sandbox, "wireless", "wifi-device a\n disabled=1\nwifi-device b")
    for event, disabled in [("released", "1"), ("pressed", "1"), ("released", "0"), ("released TYPE=switch", "1")]:
        sandbox.run(f"ACTION={event} /etc/rc.button/rfkill")
        assert [radio["disabled"] for *_, radio in sections(sandbox, "wireless")] == [disabled] * 2
    assert calls() == ["wifi up"] * 3
