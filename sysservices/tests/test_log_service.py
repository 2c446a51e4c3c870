"""What /etc/init.d/log asks of the service manager."""

import json

import pytest


@pytest.fixture
def definition(sandbox):
    sandbox.stub("ubus", 'printf %s "$4" >/tmp/definition')

    def define(options, action="start"):
        sandbox.write("/etc/config/system", "config system\n" + "".join(f"option {o}\n" for o in options))
        sandbox.run("/etc/init.d/log", action)
        return json.loads(sandbox.read("/tmp/definition"))

    return define


def commands(service):
    return {name: " ".join(instance["command"]) for name, instance in service["instances"].items()}


def test_instances(definition, sandbox):
    sandbox.run("hostname router")
    remote = "/sbin/rirudar -f -h {} -r ::1 {} -p /var/run/rirudar.{}.pid {}".format
    for options, expected in [
        ([], {"dora": "/sbin/dora -S 64"}),
        (["log_size 8", "log_ip ::1", "log_remote off"], {"dora": "/sbin/dora -S 8"}),
        (["log_size x", "log_ip ::1"], {"dora": "/sbin/dora -S 64"}),
        (["log_ip ::1"], {"dora": "/sbin/dora -S 64", "logremote": remote("router", 514, 1, "-u")}),
        (
            ["log_size 8", "log_buffer_size 0x20", "log_file /tmp/a/b", "log_ip ::1", "log_port 1", "log_proto tcp"]
            + ["log_trailer_null 1", "log_hostname h", "log_prefix p"],
            {
                "dora": "/sbin/dora -S 32",
                "logfile": "/sbin/rirudar -f -F /tmp/a/b -p /var/run/rirudar.1.pid -S 8",
                "logremote": remote("h", 1, 2, "-0 -P p"),
            },
        ),
    ]:
        assert commands(definition(options)) == expected
    assert sandbox.path("/tmp/a").is_dir()


def test_a_file_on_a_late_disk_waits_for_its_mount(definition, sandbox):
    sandbox.write("/etc/config/fstab", "config mount\n option target /tmp/disk\n")
    service = definition(["log_file /tmp/disk/logs/log"], "boot")
    assert list(service["instances"]) == ["dora"] and not sandbox.path("/tmp/disk").exists()
    assert service["triggers"][1][:2] == [
        "mount.add",
        ["if", ["eq", "target", "/tmp/disk"], ["run_script", "/etc/init.d/log", "start"]],
    ]
    assert service["validate"][0]["data"]["log_proto"] == 'or("tcp", "udp")'

    sandbox.run("mkdir /tmp/disk && mount -t tmpfs disk /tmp/disk")
    assert "logfile" in definition(["log_file /tmp/disk/logs/log"], "boot")["instances"]
