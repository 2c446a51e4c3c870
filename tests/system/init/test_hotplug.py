"""Device events, from the kernel through the shipped rules to nodes, scripts and the bus."""

import json
import os


def send(router, *options, **variables):
    router.run("send-uevent", *options, *(f"{name}={value}" for name, value in variables.items()))


def send_tty(router, action, name, *options):
    send(router, *options, ACTION=action, SUBSYSTEM="tty", DEVNAME=name, MAJOR=240, MINOR=1)


def test_a_disk_and_a_card_come_and_go(router, lab):
    for subsystem in "block", "net":
        router.write(f"/etc/hotplug.d/{subsystem}/10-slow", 'sleep 1; echo "1 $ACTION $DEVICENAME" >>/tmp/events')
        router.write(f"/etc/hotplug.d/{subsystem}/20-fast", 'echo "2 $ACTION $DEVICENAME" >>/tmp/events')
    router.qmp("blockdev-add", driver="null-co", **{"node-name": "blank", "size": 1 << 20, "read-zeroes": True})

    router.qmp("device_add", driver="virtio-blk-pci", id="disk", drive="blank", bus="card-slot")
    router.wait_for("blockdev --getsize64 /dev/vdb", str(1 << 20))
    router.qmp("device_del", id="disk")
    router.qmp.wait_for_event("DEVICE_DELETED")
    router.wait_for("test ! -e /dev/vdb")

    router.plug_nic(lab.segment())
    router.wait_for("cat /tmp/events", "2 add eth2")
    router.unplug_nic()
    router.wait_for("cat /tmp/events", "2 remove eth2")
    assert router.run("grep -E 'vdb|eth2' /tmp/events").out.splitlines() == [
        f"{script} {action} {device}" for device in ("vdb", "eth2") for action in ("add", "remove") for script in (1, 2)
    ]


def test_only_the_kernel_is_believed(router):
    send_tty(router, "add", "ttyForged", "-f")
    send_tty(router, "add", "ttyDeep/er")
    router.wait_for("stat -c '%F %a %G %t:%T' /dev/ttyDeep/er", "character special file 660 dialout f0:1")
    router.run("test ! -e /dev/ttyForged")


def test_events_are_notified_on_the_bus(router):
    listener = router.start("ubus subscribe hotplug.button")
    router.wait_for("send-uevent ACTION=change SUBSYSTEM=button WORD=hello; cat /tmp/lab-process*.log", "hello")
    assert json.loads(listener.output.splitlines()[0])["event"]["WORD"] == "hello"
    listener.stop()


def test_a_held_button_runs_its_script_again(router):
    script = '#!/bin/sh\necho "$BUTTON $ACTION $SEEN" >>/tmp/buttons\n[ "$ACTION" = pressed ] && exit "$HOLD"\nexit 0\n'
    for name in "short", "long":
        router.write(f"/etc/rc.button/{name}", script, 0o755)

    event = "send-uevent SUBSYSTEM=button SEEN=0"
    router.run(
        f"{event} BUTTON=short ACTION=pressed HOLD=5; {event} BUTTON=short ACTION=released;"
        f" {event} BUTTON=long ACTION=pressed HOLD=6"
    )
    presses = router.wait_for("cat /tmp/buttons", "long timeout").out.splitlines()
    assert presses == ["short pressed 0", "short released 0", "long pressed 0", "long timeout 6"]


def test_firmware_is_fed_to_the_driver(router):
    firmware = os.urandom(10_000)
    # The kernel would read the file by itself. This one appears only once it has asked for it.
    router.write("/tmp/test.bin", firmware)
    router.write("/etc/hotplug.d/firmware/10-test", 'cp "/tmp/$FIRMWARE" /lib/firmware')
    router.run("modprobe test_firmware")
    request = "printf %s {} >/sys/devices/virtual/misc/test_firmware/trigger_request"

    router.run(request.format("test.bin"))
    assert router.read("/dev/test_firmware", text=False) == firmware

    assert not router.run(request.format("missing.bin"), check=False)
    router.wait_for("rirudar", "Could not find firmware /lib/firmware/missing.bin")


def test_a_terminal_that_appears_gets_its_login(router):
    """ttyS0 is in the inittab, and this machine has none until a pseudo-terminal takes the name."""
    router.start("socat -u PTY,link=/dev/ttyS0,rawer CREATE:/tmp/terminal")
    router.wait_for("test -e /dev/ttyS0")
    for _ in range(2):
        send(router, ACTION="add", SUBSYSTEM="tty", DEVNAME="ttyGS0")
    router.wait_for("cat /tmp/terminal", "Please press Enter")
    assert len(router.run("pgrep -P 1 askfirst").out.split()) == 1


def test_an_unprivileged_caller_gets_none_of_its_code_run(router):
    router.write("/tmp/evil/lib/functions.sh", "touch /tmp/owned\n")
    router.write("/etc/hotplug.d/ntp/99-test", "/etc/init.d/dnsmasq enabled; env >/tmp/env.new; mv /tmp/env.new /tmp/env")
    call = json.dumps({"env": ["ACTION=stratum", "PKG_INSTROOT=/tmp/evil", "LD_PRELOAD=/tmp/evil/lib.so"]})
    router.run("start-stop-daemon", "-S", "-c", "ntp", "-x", "/bin/ubus", "--", "call", "hotplug.ntp", "call", call)

    assert "evil" not in router.wait_for("cat /tmp/env", "ACTION=stratum").stdout
    router.run("test ! -e /tmp/owned")
