"""The interpreter of init scripts, the hook runner of preinit, and the dispatcher of hotplug events."""

from script_support import Bus, fake_proc, fake_sys, record_calls

SCRIPT = "/etc/init.d/demo"


def install(sandbox, body):
    sandbox.run("mkdir -p /etc/rc.d")
    sandbox.write(SCRIPT, f"#!/bin/sh /etc/rc.common\n{body}\n", 0o755)


def test_enabling(sandbox):
    install(sandbox, "START=19 STOP=50")
    sandbox.run(f"! {SCRIPT} enabled && {SCRIPT} enable && /etc/rc.d/K50demo enable && /etc/rc.d/S19demo enabled")
    assert sandbox.run("cd /etc/rc.d; echo *demo; readlink S19demo").out == "K50demo S19demo\n../init.d/demo"
    sandbox.run(f"rm /etc/rc.d/K50demo && ! {SCRIPT} enabled && {SCRIPT} disable && test ! -L /etc/rc.d/S19demo")

    install(sandbox, "")
    assert sandbox.run(SCRIPT, "enable", check=False).returncode == 1


def test_dispatch_in_a_plain_script(sandbox):
    install(
        sandbox,
        """
        extra_command greet 'Say hello'
        EXTRA_COMMANDS=fail EXTRA_HELP='\tfail on purpose'
        start() { echo start "$@"; }; stop() { kill -TERM $$; echo stop "$@"; }
        greet() { echo hello; }; fail() { return 7; }; secret() { echo secret; }
        """,
    )
    assert sandbox.run(f"{SCRIPT} restart a; {SCRIPT} boot; {SCRIPT} greet").out == "stop a\nstart a\nstart\nhello"
    assert sandbox.run(SCRIPT, "fail", check=False).returncode == 7
    usage = sandbox.run(SCRIPT, "secret").stdout
    assert usage.startswith(f"Syntax: {SCRIPT} [command]\n\nAvailable commands:\n\tstart           Start the service\n")
    assert usage.endswith("\tgreet           Say hello\n\tfail on purpose\n")


def test_what_reaches_the_service_manager(sandbox):
    bus = Bus(sandbox)
    install(sandbox, "START=19 USE_VAROZ=1\nstart_service() { varoz_add_instance /bin/demo; }")
    sandbox.run(SCRIPT, "enable")
    instance = {"command": ["/bin/demo"]}
    for command, method, members in [
        ("boot", "set", {"instances": {"instance1": instance}}),
        ("reload", "set", {"instances": {"instance1": instance}}),
        ("start one", "add", {}),
        ("trace", "set", {"instances": {"instance1": instance | {"trace": True}}}),
        ("stop one", "delete", {"instance": "one"}),
        ("info", "list", {"verbose": True}),
    ]:
        sandbox.run(f"/etc/rc.d/S19demo {command}")
        [(path, sent_method, message)] = bus.take_calls()
        assert (path, sent_method) == ("service", method)
        assert message == message | members | {"name": "demo"}


def test_hooks_splice_and_run_each_step_once(sandbox):
    script = """
        . /lib/functions.sh; . /lib/functions/preinit.sh
        for step in a b x y late; do eval "$step() { echo $step:\\$1:\\$2; return 1; }"; done
        adder() { boot_hook_add main late; boot_run_hook side; }
        boot_hook_init main; boot_hook_init side
        for step in a '' adder b a; do boot_hook_add main "$step"; done
        boot_hook_splice_start; boot_hook_add main x; boot_hook_add main y; boot_hook_splice_finish
        boot_hook_add side b
        boot_run_hook main arg
    """
    assert sandbox.run(script).out.split() == ["x:main:arg", "y:main:arg", "a:main:arg", "b:side:", "late:main:arg"]


def test_naming_a_board_from_dmi(sandbox):
    values = {"sys_vendor": "To be filled by O.E.M.", "board_vendor": "(ACME), Inc.", "product_name": "Box_2 [x]"}
    fake_sys(sandbox, {f"devices/virtual/dmi/id/{name}": f"{value}\n" for name, value in values.items()})
    sandbox.run("boot_hook_add() { :; }; . /lib/preinit/01_sysinfo_acpi; do_sysinfo_arm64")
    assert sandbox.read("/tmp/sysinfo/model") == "(ACME), Inc. Box_2 [x]\n"
    assert sandbox.read("/tmp/sysinfo/board_name") == "acme-inc-box_2-x\n"


def test_the_preinit_port_of_a_described_board(sandbox):
    calls = record_calls(sandbox, "ip", "/sbin/switchcfg")
    ports = {"devices/soc/mac/net/eth0/dev_port": "0\n", "devices/soc/mac/net/eth4/dev_port": "1\n"}
    fake_sys(sandbox, ports | {"class/net/eth0/type": "1\n"})
    sandbox.run("/usr/bin/ip link add name eth0 type veth peer name eth4")
    board = """
        . /lib/functions/uci-defaults.sh; board_config_update
        ucidef_set_network_device_path_port eth0 soc/mac 1; ucidef_add_switch sw 0@eth0 1:wan 2:lan; board_config_flush
    """
    sandbox.write("/etc/board.d/00_test", board)
    sandbox.run(
        """
        . /lib/functions/system.sh; . /lib/functions/preinit.sh
        . /lib/preinit/00_preinit.conf; . /lib/preinit/10_indicate_preinit; preinit_ip; test ! -e /tmp/board.json
        """
    )
    assert [call for call in calls() if not call.endswith((" up", " down"))] == [
        "ip link set dev eth0 name eth5",
        "ip link set dev eth4 name eth0",
        "switchcfg dev sw set reset",
        "switchcfg dev sw set enable_vlan 1",
        "switchcfg dev sw vlan lan set ports 2 0t",
        "switchcfg dev sw set apply",
        "ip link add link eth0 name eth0.2 type vlan id 2",
        "ip -4 address add 192.168.1.1/255.255.255.0 broadcast 192.168.1.255 dev eth0.2",
    ]


def test_a_new_device_gets_only_its_own_parameters(sandbox):
    sandbox.run("/usr/bin/ip link add name port type veth peer name port2")
    sandbox.write("/etc/sysctl.conf", " net.ipv4.conf.port.arp_announce=2\nnet.ipv4.conf.port2.arp_announce=2\n")
    sandbox.write("/etc/hotplug.d/net/00-a-quitter", "exit 1")
    sandbox.run("ACTION=add DEVPATH=/devices/virtual/net/port hotplug-call net")
    assert sandbox.run("cd /proc/sys/net/ipv4/conf; cat port/arp_announce port2/arp_announce").out == "2\n0"


def test_kernel_parameters_follow_the_memory_size(sandbox):
    calls = record_calls(sandbox, "sysctl")
    fake_proc(sandbox, {})
    for kilobytes, reserve, thresholds in (60000, 8192, 0), (30000, 1024, 6):
        sandbox.write("/proc/meminfo", f"MemTotal: {kilobytes} kB\n")
        sandbox.run("/etc/init.d/sysctl start")
        made = calls()
        assert made[0] == f"sysctl -qw vm.min_free_kbytes={reserve}" and made[-1] == "sysctl -e -p /etc/sysctl.conf"
        assert "".join(made).count("_thresh=") == thresholds
