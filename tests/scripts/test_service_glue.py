"""The service definitions of the SSH server, the time client and cron, and the file-system check."""

import pytest
from script_support import Bus, configure, interface, record_calls

KEYGEN = """
case "$1" in
-y) grep -q key "$3" ;;
-t) [ "$2" != ecdsa ] && echo "$2 key" >"$4" ;;
esac
"""


def start(sandbox, bus, service, command="start"):
    """The command line of each instance."""
    sandbox.run(f"/etc/init.d/{service} {command}", check=False)
    return {name: " ".join(instance["command"]) for name, instance in bus.take_service()["instances"].items()}


@pytest.fixture
def bus(sandbox):
    sandbox.stub("dropbearkey", KEYGEN)
    return Bus(
        sandbox,
        interface("lan", "br-lan", "192.168.1.1/24", "fd00::1/64", data={"ntpserver": "10.0.0.1"}),
        interface("wan", "eth1", data={"ntpserver": "a.example 10.0.0.2 /et*"}),
        interface("many", "eth2", *(f"10.0.0.{n}/8" for n in range(1, 13))),
        interface("down", "eth3", up=False),
    )


def test_where_ssh_listens(sandbox, bus):
    log = record_calls(sandbox, "logger")
    for options, command, listen, message in [
        ("Port=2222", "boot", "-p 2222", None),
        ("Interface=lan", "start", "-p 192.168.1.1:22 -p fd00::1:22", "binds to address(es)"),
        ("Interface=lan", "boot", None, None),
        ("Interface=wan", "start", None, "'wan' has no suitable IP address(es)!"),
        ("Interface='many lan'", "start", " ".join(f"-p 10.0.0.{n}:22" for n in range(1, 11)), "'10.0.0.12:22'"),
        ("DirectInterface='lan wan' Interface=many", "start", "-l br-lan -p 22", "SINGLE interface"),
        ("DirectInterface=down", "start", None, "'down' is not available!"),
        ("Port=99999", "start", None, None),
        ("enable=no", "start", None, None),
    ]:
        configure(sandbox, "dropbear", f"dropbear s\n {options}")
        expected = {"s": f"/usr/sbin/dropbear -F -P /var/run/dropbear.s.pid {listen} -K 300 -T 3"} if listen else {}
        assert start(sandbox, bus, "dropbear", command) == expected, options
        assert (message or "") in "\n".join(log())


def test_ssh_flags_and_key_repair(sandbox, bus):
    log = record_calls(sandbox, "logger")
    sandbox.write("/etc/dropbear/dropbear_rsa_host_key", "damaged")
    sandbox.write("/etc/dropbear/dropbear_ecdsa_host_key", "")
    for file in "/etc/dropbear/authorized_keys", "/tmp/loose", "/tmp/old":
        sandbox.write(file, "key")
    configure(
        sandbox,
        "dropbear",
        """
        dropbear s
            PasswordAuth=off RootPasswordAuth=0 RootLogin=no GatewayPorts=on LocalPortForward=0 RemotePortForward=0
            ForceCommand=id keyfile+=/tmp/loose keyfile+=/tmp/missing rsakeyfile=/tmp/old BannerFile=/etc/banner
            IdleTimeout=9 SSHKeepAlive=0 MaxAuthTries=0 RecvWindowSize=20000000
        """,
    )
    flags = start(sandbox, bus, "dropbear")["s"].partition("-p 22 ")[2]
    assert flags == "-s -a -j -k -c id -g -w -r /tmp/loose -r /tmp/old -b /etc/banner -I 9 -W 10485760"
    assert "skipping '/tmp/missing': file does not exist" in "\n".join(log())
    assert sandbox.run("uci get dropbear.s.keyfile").out == "/tmp/loose /tmp/missing /tmp/old"
    assert sandbox.run("cat /etc/dropbear/dropbear_*").out == "ed25519 key\nrsa key"
    assert sandbox.run("stat -c %a /etc/dropbear/* /tmp/loose").out.split() == ["600"] * 4


def test_the_time_client(sandbox, bus):
    script = "-S /usr/sbin/ntpd-hotplug"
    for options, arguments in {
        "server+=a.example": f"{script} -p a.example -p 10.0.0.1 -p 10.0.0.2 -p /et*",
        "dhcp_interface+=lan": f"{script} -p 10.0.0.1",
        "use_dhcp=0 enable_server=1 interface=lan": f"-l -I br-lan {script}",
        "use_dhcp=0": None,
        "enabled=0": None,
        "server+=-x/y": None,
    }.items():
        configure(sandbox, "system", f"timeserver ntp\n {options}")
        commands = list(start(sandbox, bus, "sysntpd").values())
        assert commands == ([f"/usr/sbin/ntpd -n -N {arguments}"] if arguments else []), options


def test_cron(sandbox, bus):
    configure(sandbox, "system", "system")
    assert start(sandbox, bus, "cron") == {}
    sandbox.write("/etc/crontabs/root", "* * * * * true\n")
    assert start(sandbox, bus, "cron") == {"instance1": "/usr/sbin/crond -f -c /etc/crontabs -l 7"}
    refused = sandbox.run("uci set system.@system[0].cronloglevel=x; /etc/init.d/cron start", check=False)
    assert (refused.returncode, refused.out) == (1, "validation failed")


def test_the_verdict_on_a_file_system_check(sandbox):
    calls = record_calls(sandbox, "logger", "reboot")
    for status, usable, consequence in [
        (1, True, "(/dev/x) "),
        (2, True, "reboot "),
        (4, False, "Uncorrected errors."),
        (12, False, "Uncorrected errors."),
        (8, True, "Error 8. Check not complete."),
    ]:
        sandbox.stub("e2fsck", f"echo checked; exit {status}")
        result = sandbox.run(". /lib/functions.sh; include /lib/functions/fsck; device=/dev/x; fsck_ext4", check=False)
        assert result.ok == usable and consequence.strip() in calls()[-1]
