"""The objects "system" and "hotplug.<type>", as far as they do without PID 1."""

import json
import time
from pathlib import Path

from tests.support import wait_for

NOT_VALIDATED = "Firmware image couldn't be validated: "


def verdict(valid, forceable=True, allow_backup=True):
    return str({"valid": valid, "forceable": forceable, "allow_backup": allow_backup}).replace("'", '"').lower()


def ended(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(") ", 1)[1].startswith("Z")
    except FileNotFoundError:
        return True


def test_upgrades_are_refused_with_a_reason(varoz, sandbox):
    for output, arguments, status, message in [
        ("", {}, 9, NOT_VALIDATED + "no JSON input"),
        ('{"valid":', {}, 9, NOT_VALIDATED + "incomplete JSON input"),
        ("[1]", {}, 9, NOT_VALIDATED + "result is not an JSON object"),
        ("{]", {}, 9, NOT_VALIDATED + "failed to parse JSON: "),
        ('{"valid": true}', {}, 2, "Validation script provided invalid input"),
        (verdict(False, forceable=False), {"force": True}, 8, "Firmware image is broken and cannot be installed"),
        (verdict(False), {"force": False}, 8, "Firmware image is invalid"),
        (verdict(True, allow_backup=False), {"backup": "/b"}, 8, "Firmware image doesn't allow preserving a backup"),
        (verdict(False), {"force": True, "prefix": "/tmp"}, 9, "The prefix holds no executable sbin/upgraded"),
        (verdict(True), {}, 8, "Only PID 1 can upgrade the system"),
    ]:
        sandbox.stub("/usr/libexec/validate_firmware_image", f"printf %s '{output}'")
        result = varoz.request("system", "sysupgrade", **{"path": "/i", "prefix": "/", "command": "c"} | arguments)
        assert result[0] == status and result[1]["error"]["message"].startswith(message), result

    # Without a command the second stage only restarts the machine.
    for missing, status in ("path", 2), ("prefix", 2), ("command", 8):
        arguments = {name: "/" for name in ("path", "prefix", "command") if name != missing}
        assert varoz.request("system", "sysupgrade", **arguments)[0] == status, missing


def test_the_validation_is_passed_on_whole(varoz, sandbox):
    sandbox.stub("/usr/libexec/validate_firmware_image", """printf '{"image": "%s", "long": "%0200d"}' "$1" 0""")
    assert varoz.request("system", "validate_firmware_image", path="a b") == (0, {"image": "a b", "long": "0" * 200})
    sandbox.stub("/usr/libexec/validate_firmware_image", "echo '[]'")
    assert varoz.request("system", "validate_firmware_image", path="a") == (9, None)


def test_a_validator_that_never_answers_holds_nothing_up(varoz, sandbox):
    sandbox.stub("/usr/libexec/validate_firmware_image", "echo $$ >/tmp/validator; exec sleep 1000")
    validators = []
    for method, arguments in ("validate_firmware_image", {}), ("sysupgrade", {"prefix": "/", "command": "c"}):
        waiting = sandbox.start("ubus", "call", "system", method, json.dumps({"path": "/i"} | arguments))
        validator = sandbox.path("/tmp/validator")
        wait_for(lambda: validator.exists() and validator.read_text().strip() not in validators, "the validator")
        validators.append(validator.read_text().strip())
        assert varoz.call("board", path="system")["kernel"]
        varoz.set(command=["true"])
        waiting.assert_running()
    # Ending varoz ends the validators too.
    assert varoz.process.stop() == 0
    wait_for(lambda: all(map(ended, validators)), "the end of the validators")


def test_board_and_info(varoz, sandbox):
    sandbox.write("/tmp/sysinfo/model", "The Model\nsecond line\n")
    sandbox.write("/tmp/sysinfo/board_name", "maker,board\n")
    board = varoz.call("board", path="system")
    assert (board["model"], board["board_name"]) == ("The Model", "maker,board")
    assert board["kernel"] == sandbox.run("uname -r").out

    before = int(time.time())
    info = varoz.call("info", path="system")
    assert before <= info["localtime"] <= time.time() + 1
    assert info["memory"]["total"] == int(sandbox.run("grep MemTotal /proc/meminfo").out.split()[1]) * 1024
    assert info["tmp"]["total"] == int(sandbox.run("df -Pk /tmp").out.split()[-5])


def test_signal_needs_both_numbers_and_tells_nothing_of_the_send(varoz):
    varoz.set(command=["sleep", "1000"])
    pid = varoz.pid()
    for arguments, status in ({"pid": pid}, 2), ({"pid": pid, "signum": 999}, 0), ({"pid": 2**31 - 1, "signum": 0}, 0):
        assert varoz.request("system", "signal", **arguments) == (status, None), arguments
    varoz.call("signal", path="system", pid=pid, signum=9)
    assert varoz.wait_for_exit() == 128 + 9


def test_hotplug_objects_follow_their_directories_and_run_their_scripts(varoz, sandbox):
    sandbox.write("/etc/hotplug.d/new/10-slow", 'sleep 0.2; echo "first $WORD$LD_AUDIT" >>/tmp/out')
    sandbox.write("/etc/hotplug.d/new/20 it's; odd", "type config_load >/dev/null && echo second >>/tmp/out")
    sandbox.wait_for("ubus list hotplug.new")

    assert varoz.request("hotplug.new", "call")[0] == 2
    assert varoz.request("hotplug.new", "call", env=["WORD=refused", "ASYNC=0"])[0] == 8
    varoz.call("call", path="hotplug.new", env=["WORD=a b", "LD_AUDIT=x"])
    varoz.wait_for_file("/tmp/out", "first a b\nsecond\n")

    sandbox.run("mkdir -p /etc/hotplug.d/button; rm -r /etc/hotplug.d/button /etc/hotplug.d/new")
    wait_for(lambda: not sandbox.run("ubus list hotplug.new", check=False))
    sandbox.run("ubus list hotplug.button")
