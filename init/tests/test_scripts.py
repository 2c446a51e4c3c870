"""The init-script library, `service`, `reload_config` and the small programs."""

import json

import pytest

from tests.support import wait_for

RELOAD = ["run_script", "/etc/init.d/demo", "reload"]


def init_script(sandbox, body):
    sandbox.write("/etc/init.d/demo", f"#!/bin/sh /etc/rc.common\nUSE_VAROZ=1\nSTART=50\n{body}\n", 0o755)


def definition(sandbox, body):
    """What an init script sends, when it is started through its link."""
    init_script(sandbox, body)
    sandbox.stub("ubus", 'printf "%s\\n" "$4"')
    return json.loads(sandbox.run("mkdir -p /etc/rc.d; /etc/init.d/demo enable; /etc/rc.d/S50demo start").out)


@pytest.mark.parametrize(
    "calls, expected",
    [
        ("varoz_set_param command a 'b c' ''; varoz_append_param command d", {"command": ["a", "b c", "", "d"]}),
        ("varoz_set_param env A=1=2 B '' C=3; varoz_append_param env D=4", {"env": {"A": "1=2", "B": "", "D": "4"}}),
        ("varoz_append_param error it broke; varoz_append_param error again", {"error": ["it broke", "again"]}),
        ("varoz_set_param nice -5; varoz_append_param user u; varoz_set_param stdout 1; varoz_set_param other 1",
         {"nice": -5, "user": "u", "stdout": True}),
        ("varoz_set_param reload_signal HUP", {"reload_signal": 1}),
        ("varoz_set_param reload_signal 10", {"reload_signal": 10}),
        ("varoz_set_param respawn", {"respawn": ["3600", "9", "5"]}),
        ("varoz_set_param respawn 1", {"respawn": ["1"]}),
        ("varoz_add_jail_mount /lost; varoz_add_jail j log other; varoz_add_jail_mount /a/b; varoz_add_jail_mount_rw /c",
         {"jail": {"name": "j", "log": True, "mount": {"/a/b": "0", "/c": "1"}}}),
        ("varoz_set_param data k=v; varoz_add_mdns ssh tcp 22; varoz_append_param data l=w", {"data": {"k": "v", "l": "w"}}),
        ("json_init; json_add_string own document; varoz_add_reload_trigger p; json_get_var own own; varoz_set_param user $own",
         {"triggers": [["config.change", ["if", ["eq", "package", "p"], RELOAD], 1000]], "user": "document"}),
    ],
)  # fmt: skip
def test_instances(sandbox, calls, expected):
    sandbox.write("/etc/config/system", "config service\n\toption respawn_timeout 9\n")
    sent = definition(sandbox, f"start_service() {{ varoz_open_instance; {calls}; varoz_close_instance; }}")
    assert sent["instances"] == {"instance1": expected}


def test_triggers_validation_and_data_of_a_service(sandbox):
    sandbox.write("/etc/config/fstab", "".join(f"config mount\n\toption target {t}\n" for t in ["/mnt/a/", "/mnt/b", "/srv"]))
    script = """
        start_service() {
            varoz_add_instance one
            varoz_open_data; json_add_int early 1; varoz_close_data
            TRACE_SYSCALLS=1
            varoz_open_instance
            varoz_add_mdns ssh tcp 22 '' a=b
            varoz_open_data; json_add_int inner 3; varoz_add_mdns x udp 1 ''; varoz_close_data
            varoz_set_param command two
            varoz_close_instance
        }
        rules() { uci_load_validate p "$1" "" "" port:port:22; }
        service_triggers() {
            varoz_add_reload_interface_trigger wan
            varoz_add_validation rules t1
            varoz_add_validation rules t2
            varoz_add_raw_trigger e 5 cmd arg
            VAROZ_RELOAD_DELAY=0
            varoz_add_reload_data_trigger fw
            varoz_add_reload_mount_trigger /mnt/a/x /mnt/a /mnt/b/y /srv2
            varoz_add_restart_mount_trigger /nowhere
        }
        service_data() { json_add_int late 2; }
    """
    assert definition(sandbox, script) == {
        "name": "demo",
        "script": "/etc/rc.d/S50demo",
        "instances": {"instance1": {"command": ["one"]}, "instance2": {"trace": True, "command": ["two"]}},
        "triggers": [
            ["interface.*", ["if", ["eq", "interface", "wan"], RELOAD], 1000],
            ["e", [["run_script", "cmd", "arg"]], 5],
            ["service.data.update", ["if", ["eq", "name", "fw"], RELOAD]],
            ["mount.add", ["if", ["or", ["eq", "target", "/mnt/a"], ["eq", "target", "/mnt/b"]], RELOAD]],
        ],
        "validate": [{"package": "p", "type": kind, "data": {"port": "port"}} for kind in ("t1", "t2")],
        "data": {
            "early": 1,
            "mdns": {"ssh_22": {"service": "_ssh._tcp.local", "port": 22, "txt": ["a=b"]},
                     "x_1": {"service": "_x._udp.local", "port": 1}},
            "inner": 3,
            "late": 2,
        },
    }


def test_validated_options_are_local_to_the_callback(sandbox):
    sandbox.write("/etc/config/p", "config t good\nconfig t bad\n\toption port 99999\n")
    result = sandbox.run("""
        . /lib/functions/varoz.sh
        show() { echo "$1 $(($2 != 0)) $port"; }
        port=outer
        uci_load_validate p t good show port:port:22
        uci_load_validate p t bad "" port:port:22 || echo "refused $port"
    """)
    assert result.out == "good 0 22\nrefused outer" and "99999" in result.stderr


def test_status_running_signal_and_stop(varoz, sandbox):
    init_script(sandbox, "start_service() { varoz_add_instance true; varoz_add_instance sleep 1000; }")

    def status(instance=""):
        result = sandbox.run(f"service demo status {instance}", check=False)
        return result.out, result.returncode, sandbox.run(f"service demo running {instance}", check=False).ok

    assert status() == ("inactive", 3, False)
    sandbox.run("service demo start")
    # Without an instance, "running" asks about the first.
    wait_for(lambda: status() == ("running (1/2)", 0, False))
    assert status("instance1") == ("not running", 5, False)
    assert status("instance2") == ("running", 0, True)
    assert status("other") == ("unknown instance other", 4, False)

    sandbox.run("service demo stop instance1; cd /etc/init.d; for s in *; do [ $s = demo ] || rm $s; done")
    assert status() == ("running", 0, True)
    assert sandbox.run("service").out.splitlines()[1:] == [f"{'/etc/init.d/demo':30}\t  disabled\t   running"]

    assert not sandbox.run(". /lib/functions/varoz.sh; varoz_send_signal demo '*' NOSUCH", check=False)
    sandbox.run(". /lib/functions/varoz.sh; varoz_send_signal demo '*' KILL")
    wait_for(lambda: varoz.instances("demo")["instance2"].get("exit_code") == 128 + 9)
    sandbox.run("service demo stop instance2")
    assert status() == ("active with no instances", 0, False)

    missing = sandbox.run("service nosuch start", check=False)
    assert (missing.out, missing.returncode) == ('Service "nosuch" not found:', 1)


def test_an_init_script_holds_its_lock_and_may_call_itself(sandbox):
    init_script(sandbox, """
        EXTRA_COMMANDS="outer inner"
        outer() { "$initscript" inner; }
        inner() { flock -n /var/lock/varoz_demo.lock true || echo locked; }
    """)  # fmt: skip
    assert sandbox.run("/etc/init.d/demo outer").out == "locked"


def test_reload_config_reports_each_change_once(sandbox):
    sandbox.stub("ubus", 'echo "$4"; stat -c %a /var/run/config.check/changed')
    for package in "changed", "same", "removed":
        sandbox.write(f"/etc/config/{package}", "config a b\n")
    assert sandbox.run("reload_config").out == ""

    sandbox.run("cd /etc/config; uci set changed.b.c=1; uci commit; echo '# remark' >>same; mv removed added")
    event, mode = sandbox.run("reload_config").out.splitlines()
    assert (json.loads(event), mode) == ({"type": "config.change", "data": {"package": "changed"}}, "600")
    assert sandbox.run("reload_config").out == ""


def test_reload_config_that_cannot_write_down_the_state_leaves_the_change_to_the_next_run(sandbox):
    sandbox.stub("ubus", 'echo "$4"')
    sandbox.write("/etc/config/changed", "config a b\n")
    sandbox.write("/etc/config/same", "config a b\n")
    sandbox.run("mkdir -p /var/run && mount -t tmpfs -o size=64k state /var/run && reload_config")

    sandbox.run("uci set changed.b.c=1; uci commit; ! cat /dev/zero >/var/run/filler 2>/dev/null")
    result = sandbox.run("reload_config", check=False)
    message = "reload_config: cannot write the state of the configuration to /var/run; nothing was reloaded\n"
    assert (result.returncode, result.stdout, result.stderr) == (1, "", message)
    assert sandbox.run("ls /var/run").out.split() == ["config.md5", "filler"]

    event = sandbox.run("rm /var/run/filler; reload_config").out
    assert json.loads(event) == {"type": "config.change", "data": {"package": "changed"}}
    assert sandbox.run("reload_config").out == ""


@pytest.mark.parametrize(
    "command, typed, status, output",
    [
        ("askfirst cat", "skipped\nkept\n", 0, "kept\n"),
        ("askfirst echo ran", "no line end", 255, ""),
        ("askfirst", "\n", 255, "askfirst needs to be called with at least 1 parameter\n"),
        ("askfirst /nosuch", "\n", 255, "Failed to execute /nosuch\n"),
    ],
)
def test_askfirst(run, command, typed, status, output):
    result = run(command, input=typed, check=False)
    assert (result.returncode, result.stdout) == (status, "Please press Enter to activate this console.\n" + output)


def test_udevtrigger_announces_what_has_a_device_number(sandbox):
    sandbox.run("""
        mount -t tmpfs fake /sys && cd /sys
        mkdir -p devices/linked devices/no-number bus/b/devices class/c/plain class/c/.hidden block/disk
        for device in devices/linked class/c/plain class/c/.hidden block/disk; do touch $device/dev $device/uevent; done
        touch devices/no-number/uevent
        ln -s ../../../devices/linked ../../../devices/no-number bus/b/devices
    """)
    triggered = "cd /sys; grep -rlx add . | sort"
    assert sandbox.run("udevtrigger -n -v").out.split() == ["/devices/linked", "/class/c/plain", "/block/disk"]
    assert sandbox.run(f"udevtrigger -h >/dev/null; {triggered}").out == ""
    assert sandbox.run(f"udevtrigger; {triggered}").out.split() == [
        f"./{device}/uevent" for device in ("block/disk", "class/c/plain", "devices/linked")
    ]
