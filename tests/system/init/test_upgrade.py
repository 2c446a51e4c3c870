"""The hand-over of PID 1 to upgraded, with a second stage that only reports what it finds."""

import json

from tests.system.lab.router import SHELL_PROMPT

VALIDATOR = """#!/bin/sh
echo '{"valid": true, "forceable": true, "allow_backup": true}'
"""

# It signals PID 1, as the real one may, and outlasts the watchdog's timeout when asked to.
STAGE2 = """#!/bin/sh
exec >/dev/console
echo "arguments: [$1] [$2]"
echo "variables: $(env | grep -e UPGRADE -e WDTFD | sort | xargs)"
echo "pid 1: $(readlink /proc/1/exe), bus: [$(pidof ravad)], own watchdog: [$(ls -l /proc/$$/fd | grep watchdog)]"
kill -TERM 1
sleep {seconds}
echo "stage 2 is done"
exit 3
"""

MAKE_RAM_ROOT = """
mkdir -p /tmp/root/sbin /tmp/root/lib && cp /sbin/upgraded /tmp/root/sbin &&
cp $(LD_TRACE_LOADED_OBJECTS=1 /sbin/upgraded | grep -o '/lib/[^ ]*') /tmp/root/lib
"""

REQUEST = {"path": "/tmp/an image", "prefix": "/tmp/root", "command": "run it"}


def prepare(router, seconds):
    router.write("/usr/libexec/validate_firmware_image", VALIDATOR, 0o755)
    router.write("/lib/upgrade/stage2", STAGE2.format(seconds=seconds), 0o755)
    router.run(MAKE_RAM_ROOT)
    router.console.skip()


def request_upgrade(router, **arguments):
    router.start("ubus", "call", "system", "sysupgrade", json.dumps(REQUEST | arguments))


def expect_stage2(router, variables):
    router.console.expect(r"upgraded: Watchdog handover: fd=\d+")
    router.console.expect(r"arguments: \[/tmp/an image\] \[run it\]")
    assert router.console.expect(r"variables: (.*?)\r")[1] == variables
    assert router.console.expect(r"pid 1: (.*?)\r")[1] == "/tmp/root/sbin/upgraded, bus: [], own watchdog: []"
    router.console.expect("stage 2 is done")
    router.console.expect("sysupgrade aborted with return code: 3")
    router.qmp.wait_for_event("RESET")
    assert not router.qmp.take_event("WATCHDOG")


def test_a_bad_prefix_leaves_everything_running(router):
    prepare(router, seconds=33)
    bus = router.run("pidof ravad").out
    result = router.run("ubus", "call", "system", "sysupgrade", json.dumps(REQUEST | {"prefix": "/tmp"}), check=False)
    assert "no executable sbin/upgraded" in result.stdout and not result.ok
    assert router.run("pidof ravad").out == bus


def test_upgraded_takes_over_with_the_options_and_the_watchdog(router):
    prepare(router, seconds=33)
    router.ubus("system", "watchdog", timeout=10, frequency=1)
    router.ubus("service", "set", name="slow", instances={"i": {"command": ["sleep", "999"], "term_timeout": 12}})
    request_upgrade(router, backup="/tmp/b.tgz", options={"save_partitions": 1, "flag": True, "a-b": 1, "text": "x"})
    expect_stage2(router, "UPGRADE_BACKUP=/tmp/b.tgz UPGRADE_OPT_FLAG=1 UPGRADE_OPT_SAVE_PARTITIONS=1")
    router.wait_for_restart()


def test_a_hand_over_that_fails_ends_in_a_reboot(router):
    prepare(router, seconds=0)
    router.run("rm -r /tmp/root/lib")
    request_upgrade(router)
    router.console.expect("Failed to exec upgraded.")
    router.console.expect("- reboot -")
    router.qmp.wait_for_event("RESET")
    router.close()


def test_init_hands_over_after_failsafe_mode(fresh_lab):
    router = fresh_lab.router(append="failsafe=1", wait=False)
    router.console.expect(SHELL_PROMPT, timeout=400)
    router.attach()
    prepare(router, seconds=1)
    router.write("/tmp/sysupgrade", "".join(REQUEST[name] + "\0" for name in ("prefix", "path", "command")))
    router.start("lock -u /tmp/.failsafe")
    expect_stage2(router, "")
