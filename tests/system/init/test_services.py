"""The packaged daemons under supervision, seen from the LAN."""

import pytest

DIG = "dig +short +tries=1 +time=2 @192.168.1.1 localhost"
SSH = "ssh -i /tmp/key -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o ConnectTimeout=20 root@192.168.1.1 echo hello"


@pytest.fixture(scope="module", autouse=True)
def ssh_key(router, lan_host):
    lan_host.run("ssh-keygen -t ed25519 -N '' -f /tmp/key")
    router.write("/etc/dropbear/authorized_keys", lan_host.read("/tmp/key.pub"), 0o600)


def pid_of(router, service):
    (instance,) = router.ubus("service", "list", name=service)[service]["instances"].values()
    return instance["pid"]


def test_killed_daemons_come_back(router, lan_host):
    for service, probe, answer in ("dnsmasq", DIG, "127.0.0.1"), ("dropbear", SSH, "hello"):
        lan_host.wait_for(probe, answer)
        killed = pid_of(router, service)
        router.run(f"kill -KILL {killed}")
        router.wait_for(f"test ! -e /proc/{killed}")
        lan_host.wait_for(probe, answer)
        assert pid_of(router, service) != killed


def test_a_reload_restarts_only_what_has_changed(router, lan_host):
    dnsmasq = pid_of(router, "dnsmasq")
    router.run("uci set dropbear.main.Port=2222 && uci commit && reload_config")
    lan_host.wait_for(SSH.replace("ssh", "ssh -p 2222", 1), "hello")
    assert pid_of(router, "dnsmasq") == dnsmasq


def test_captured_output_reaches_a_remote_log(router, lan_host):
    lan_host.write(
        "/tmp/rsyslog.conf",
        'module(load="imudp") input(type="imudp" port="514")\n'
        'template(name="short" type="string" string="%syslogfacility-text%.%syslogseverity-text% %syslogtag%%msg%\\n")\n'
        'action(type="omfile" file="/tmp/remote.log" template="short")\n',
    )
    lan_host.start("rsyslogd -n -f /tmp/rsyslog.conf -i NONE")
    router.run("uci set system.@system[0].log_ip=192.168.1.2 && uci commit && reload_config")

    talker = ["/bin/sh", "-c", "while sleep 1; do echo out; echo err >&2; done"]
    instance = {"command": talker, "stdout": True, "stderr": True, "facility": "local3"}
    router.ubus("service", "set", name="talker", instances={"i": instance})
    pid = pid_of(router, "talker")
    lan_host.wait_for("cat /tmp/remote.log", f"local3.info sh[{pid}]: out")
    lan_host.wait_for("cat /tmp/remote.log", f"local3.err sh[{pid}]: err")


def test_jq_accepts_the_replies(router, lan_host):
    for call in "service list '{\"verbose\":true}'", "service validate", "service get_data", "system board", "system info":
        lan_host.run("jq -e 'type == \"object\"'", input=router.run(f"ubus call {call}").stdout)


def test_the_local_time_follows_the_zone(router):
    router.run("uci set system.@system[0].timezone=XYZ-5 && uci commit && /etc/init.d/system reload")
    local = router.ubus("system", "info")["localtime"]
    assert round((local - int(router.run("date +%s").out)) / 3600) == 5
