"""PID 1 from the first message to the halt."""

import re
import time

import pytest

from tests.system.lab.router import CONSOLE_GATE

SHUTDOWN = ["- shutdown -", "- SIGTERM processes -", "- SIGKILL processes -"]


@pytest.fixture(scope="module")
def router(lab):
    return lab.router(append="init_debug=2", qemu_args=["-no-shutdown"])


def expect_in_order(router, *texts):
    for text in texts:
        router.console.expect(re.escape(text))


def test_the_stages_come_in_order_and_the_scripts_one_at_a_time(router):
    stages = re.findall(r"(init|varoz): (Console is alive|- .* -|Watchdog handover)", router.console.text)
    assert [text for _, text in stages if text != "- watchdog -"] == [
        "Console is alive", "- preinit -", "- early -", "Watchdog handover", "- ubus -", "- init -",
    ]  # fmt: skip

    log = router.wait_for("rirudar", "- init complete -").stdout
    steps = re.findall(r"varoz: (start|stop) (/etc/rc.d/S.*?) boot", log)
    expected = [(step, script) for script in router.run("ls /etc/rc.d/S*").out.split() for step in ("start", "stop")]
    assert len(steps) >= 4 and steps == expected[-len(steps) :]  # the log daemon is itself one of them


def test_what_pid_1_has_prepared(router):
    nodes = router.run("stat -c '%F %a' /dev/null /dev/vda; readlink /dev/stderr").out.splitlines()
    assert nodes == ["character special file 666", "block special file 600", "/proc/self/fd/2"]
    assert router.ubus("system", "board")["rootfs_type"] == "initramfs"

    bus = router.ubus("service", "list", name="ubus")["ubus"]["instances"]["instance1"]["pid"]
    assert router.read(f"/proc/{bus}/cgroup") == "0::/services/ubus/instance1\n"
    assert "Uid:\t81\t" in router.read(f"/proc/{bus}/status")
    assert not re.search("WDTFD|DBGLVL|PREINIT|INITRAMFS", router.read(f"/proc/{bus}/environ"))


def test_the_login_and_the_bus_come_back(router):
    router.console.skip()
    router.console.send("exit\n")
    router.console.expect(CONSOLE_GATE)

    router.run("kill -KILL $(pidof ravad)")
    router.wait_for("ubus list", "hotplug.button")
    router.wait_for("ubus call service list", "ravad")


def test_a_stubborn_script_delays_the_reboot_but_cannot_prevent_it(router):
    script = "#!/bin/sh\ntrap 'echo ignoring SIGTERM' TERM\necho waiting in $1\nwhile :; do sleep 1; done\n"
    router.write("/etc/rc.d/K00stubborn", script, 0o755)
    router.write("/etc/rc.d/K01next", "#!/bin/sh\necho reached\nreboot\npoweroff\n", 0o755)
    router.console.skip()
    began = time.monotonic()
    router.run("reboot")

    expect_in_order(router, SHUTDOWN[0], "K00stubborn: waiting in shutdown", "ignoring SIGTERM", "K01next: reached")
    assert time.monotonic() - began >= 25
    expect_in_order(router, *SHUTDOWN[1:], "- reboot -")
    assert router.qmp.wait_for_event("RESET")["data"]["guest"]
    assert router.console.text.count(SHUTDOWN[0]) == 1
    router.wait_for_restart()


@pytest.mark.parametrize(
    "command, message",
    [("ubus call system reboot", "- reboot -"), ("kill -SEGV 1", "Rebooting as varoz has crashed")],
)
def test_other_ways_to_a_reboot(router, command, message):
    router.console.skip()
    router.run(command)
    expect_in_order(router, message, "reboot: Restarting system")
    router.qmp.wait_for_event("RESET")
    router.wait_for_restart()


def test_as_a_containers_init(router):
    """With an inittab of its own, which has the late actions and no shutdown entry."""
    router.start("socat -u PTY,link=/dev/fake,rawer CREATE:/root/console")
    router.wait_for("test -e /dev/fake")
    router.write("/root/cmdline", "console=fake,115200\n")
    router.write("/root/preinit", r"echo 3 >/tmp/debug_level; printf 'two\0strings\0' >/tmp/sysupgrade")
    router.write("/root/note", '#!/bin/sh\necho "$1" >>/root/order\n', 0o755)
    router.write("/root/inittab", "::respawnlate:/root/note late\n::askconsolelate:/bin/sh\n::sysinit:rcS X boot\n")
    router.run("ln -s /root/note /etc/rc.d/X1")
    router.console.skip()
    container = router.start(
        "unshare -pfmn --mount-proc sh -c 'mount --bind /root/cmdline /proc/cmdline; mount --bind /root/inittab /etc/inittab;"
        " mount --bind /root/preinit /etc/preinit; container=test exec /sbin/init'"
    )

    router.wait_for("cat /root/order", "boot\nlate\nlate\n")
    router.wait_for("cat /root/console", CONSOLE_GATE)
    pid = router.run("pgrep -n -x /sbin/varoz").out
    assert "DBGLVL=3" in router.read(f"/proc/{pid}/environ")
    router.run(f"test -e /proc/{pid}/root/dev/fake && test ! -e /proc/{pid}/root/tmp/lab")

    router.run(f"kill -PWR {pid}")
    expect_in_order(router, *SHUTDOWN, "- power down -")
    container.wait()


def test_pid_1_goes_on_without_device_events(router):
    router.write("/root/inittab", "")
    router.write("/root/preinit", ":")
    router.console.skip()
    container = router.start(
        "strace -f -o /root/binds -e trace=bind -e inject=bind:error=EACCES"
        " unshare -pfmn --mount-proc sh -c 'mount --bind /root/inittab /etc/inittab;"
        " mount --bind /root/preinit /etc/preinit; container=test exec /sbin/init'"
    )
    # Every bind fails in there, so the bus cannot start either.
    expect_in_order(router, "- early -", "Failed to bind hotplug socket: Permission denied", "- ubus -")
    pid = router.run("pgrep -P $(pgrep -x unshare)").out
    assert router.read(f"/proc/{pid}/cmdline") == "/sbin/varoz\0"
    router.run(f"kill -PWR {pid}")
    expect_in_order(router, *SHUTDOWN, "- power down -")
    container.wait()


@pytest.mark.parametrize(
    "command, message",
    [
        ("unshare -pf /sbin/upgraded /tmp/image", "sysupgrade stage 2 failed, invalid command line"),
        (
            "capsh --drop=cap_sys_chroot --shell=/bin/sh -- -c 'exec unshare -pf /sbin/upgraded /tmp/image command'",
            "failed to chroot: Operation not permitted",
        ),
    ],
)
def test_upgraded_restarts_the_machine_whatever_fails(router, command, message):
    # A namespace's init that restarts its machine ends by SIGHUP.
    result = router.run(command, check=False)
    assert (result.returncode, message in result.stderr) == (128 + 1, True), result


def test_poweroff(router):
    router.console.skip()
    router.run("poweroff")
    expect_in_order(router, *SHUTDOWN, "- power down -")
    assert router.qmp.wait_for_event("SHUTDOWN")["data"]["reason"] == "guest-shutdown"
