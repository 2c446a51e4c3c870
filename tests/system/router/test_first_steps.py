"""The first steps that the README gives an administrator, as it gives them."""

import pytest

from tests.support import BUILD
from tests.system.lab.router import BOOT_TIMEOUT, CONSOLE_GATE, SHELL_PROMPT, WAIT_FOR_INIT
from tests.system.router.household import PROVIDER, UPLINK

PASSWORD = "correct horse"
SSH = f"sshpass -p '{PASSWORD}' ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null root@192.168.1.1"

UPLINK_STEPS = f"""
uci set network.wan.proto=static
uci set network.wan.ipaddr={UPLINK}/24
uci set network.wan.gateway={PROVIDER}
uci add_list network.wan.dns={PROVIDER}
uci commit network
reload_config
"""

PORT_FORWARD_STEPS = """
uci add firewall redirect
uci set firewall.@redirect[-1].name=web
uci set firewall.@redirect[-1].src=wan
uci set firewall.@redirect[-1].proto=tcp
uci set firewall.@redirect[-1].src_dport=8080
uci set firewall.@redirect[-1].dest=lan
uci set firewall.@redirect[-1].dest_ip=192.168.1.2
uci set firewall.@redirect[-1].dest_port=80
uci commit firewall
reload_config
"""

LAN_STEPS = """
uci set network.lan.ipaddr=192.168.7.1/24
uci commit network
reload_config
"""


@pytest.fixture(scope="module")
def router(lab):
    """Its password is set on the console, as the banner asks, before anything else is done."""
    router = lab.router(wait=False)
    console = router.console
    console.expect(CONSOLE_GATE, BOOT_TIMEOUT)
    console.send("\n")
    console.expect("login: ")
    console.send("root\n")
    console.expect(SHELL_PROMPT)
    console.send("passwd\n")
    for _ in range(2):
        console.expect("password: ")
        console.send(f"{PASSWORD}\n")
    console.expect(SHELL_PROMPT)
    (BUILD / "lab/first-steps-console.txt").write_text(console.text.replace("\r", ""))
    router.attach()
    router.run(WAIT_FOR_INIT, timeout=BOOT_TIMEOUT)
    return router


def test_the_administrator_logs_in_with_the_password(router, lan_host):
    lan_host.wait_for(f"{SSH} uci get network.lan.ipaddr", "192.168.1.1/24")


def test_a_static_uplink(router, lan_host, wan_host):
    lan_host.run(f"{SSH} sh -s", input=UPLINK_STEPS)
    router.wait_for("cat /var/run/ve4.state", f'"{UPLINK}"')
    lan_host.wait_for(f"ping -c 1 -W 1 {PROVIDER}")


def test_a_port_forward(router, lan_host, wan_host):
    lan_host.start("exec socat TCP-LISTEN:80,fork,reuseaddr SYSTEM:'echo forwarded'")
    lan_host.run(f"{SSH} sh -s", input=PORT_FORWARD_STEPS)
    wan_host.wait_for(f"socat -T 2 - TCP:{UPLINK}:8080 </dev/null", "forwarded")


def test_another_lan_address(router, lan_host):
    # The session may end with the old address.
    lan_host.run(f"{SSH} sh -s", input=LAN_STEPS, check=False)
    lan_host.run("ip address add 192.168.7.2/24 dev eth0")
    lan_host.wait_for("ping -c 1 -W 1 192.168.7.1")
    assert router.run("uci get network.lan.ipaddr").out == "192.168.7.1/24"
