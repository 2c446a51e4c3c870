"""The SSH server from the LAN, with OpenSSH as the client."""

import ipaddress
import json
import subprocess

import pytest

from tests.support import wait_for
from tests.system.dhcpv6client.test_uplink import DELEGATED, KEA, RADVD

# Notes every socket that listens on port 22, from before the SSH server starts to the end of the boot and beyond.
SAMPLER = r"""#!/bin/sh
while :; do
    awk '$4 == "0A" && $2 ~ /:0016$/ { print $2 }' /proc/net/tcp /proc/net/tcp6 >>/tmp/listening
    sleep 0.05
done
"""
# Under a name of its own: the lab takes a boot script that still runs for a boot that is not over.
START_SAMPLER = "#!/bin/sh\n/usr/libexec/lab-listeners </dev/null >/dev/null 2>&1 &\n"

SERVER = "192.168.1.1"
OPTIONS = "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o ConnectTimeout=10"
KEY = f"ssh {OPTIONS} -o BatchMode=yes -i /tmp/id"
PASSWORD = f"sshpass -p secret ssh {OPTIONS} -o PubkeyAuthentication=no -o NumberOfPasswordPrompts=1"


@pytest.fixture(scope="module")
def router(lab):
    return lab.router(files={"/usr/libexec/lab-listeners": SAMPLER, "/etc/rc.d/S11lab-listeners": START_SAMPLER})


@pytest.fixture(scope="module")
def client(router, lan_host):
    lan_host.run("ssh-keygen -q -t ed25519 -N '' -f /tmp/id")
    router.write("/etc/dropbear/authorized_keys", lan_host.read("/tmp/id.pub"), 0o600)
    hashed = subprocess.check_output(["openssl", "passwd", "-6", "secret"], text=True).strip()
    router.run(
        f"""
        sed -i 's|^root:[^:]*:|root:{hashed}:|' /etc/shadow
        echo 'lab:x:1000:1000:lab:/tmp:/bin/ash' >>/etc/passwd
        echo 'lab:{hashed}:0:0:99999:7:::' >>/etc/shadow
        """
    )
    return lan_host


# Prints the command line of the server that the pid file names, if it listens on 192.168.1.1:22.
LISTENER = r"""
pid=$(cat /var/run/dropbear.main.pid) && [ -n "$pid" ] || exit 1
socket=$(awk '$2 == "0101A8C0:0016" && $4 == "0A" { print $10 }' /proc/net/tcp)
[ -n "$socket" ] && ls -l "/proc/$pid/fd" | grep -qF "socket:[$socket]" || exit 1
tr '\0' ' ' <"/proc/$pid/cmdline"
"""


def configure(router, **options):
    """Replaces the shipped section, and waits until a server with the new command line is listening."""
    lines = {"enable": 1, "Port": 22, "Interface": "lan"} | options
    router.write("/etc/config/dropbear", "config dropbear main\n" + "".join(f"\toption {k} '{v}'\n" for k, v in lines.items()))
    router.run("/etc/init.d/dropbear reload")
    words = {"-s": "PasswordAuth", "-g": "RootPasswordAuth", "-w": "RootLogin", "-j": "LocalPortForward"}
    words |= {"-k": "RemotePortForward", "-c": "ForceCommand"}
    wanted = {flag for flag, option in words.items() if option in options}

    def running():
        # The process that the pid file names must hold the socket that listens on the LAN address. The pid file alone
        # is not enough: between the old server's exit and the new one's start there is none, and "/proc//cmdline"
        # is the kernel's command line, which has none of the flags.
        command = router.run(LISTENER, check=False).out.split()
        return command and set(command) & set(words) == wanted

    wait_for(running, f"dropbear with {sorted(wanted)}")


def test_nothing_listens_beyond_the_lan_at_any_moment(router):
    lan = "0101A8C0:0016"  # 192.168.1.1, as the kernel writes it
    # The server comes once the LAN is up, which may be after the boot scripts.
    seen = wait_for(lambda: set(router.read("/tmp/listening").split()), "a server")
    assert {address for address in seen if len(address) == len(lan)} == {lan}
    assert "0" * 32 + ":0016" not in seen


@pytest.mark.parametrize(
    "options, key_root, password_root, password_user",
    [
        ({}, True, True, True),
        ({"PasswordAuth": 0}, True, False, False),
        ({"RootPasswordAuth": 0}, True, False, True),
        ({"RootLogin": 0}, False, False, True),
    ],
)
def test_logins_and_their_refusal(router, client, options, key_root, password_root, password_user):
    configure(router, **options)
    for login, allowed in [
        (f"{KEY} root@{SERVER}", key_root),
        (f"{PASSWORD} root@{SERVER}", password_root),
        (f"{PASSWORD} lab@{SERVER}", password_user),
    ]:
        result = client.run(f"{login} echo in", check=False)
        assert (result.out == "in") == allowed, (login, result.stderr)


def test_a_forced_command_and_forwarding(router, client):
    local = f"timeout 30 {KEY} -W {SERVER}:22 root@{SERVER} </dev/null"
    remote = f"{KEY} -o ExitOnForwardFailure=yes -R 2200:{SERVER}:22 root@{SERVER} true"
    configure(router)
    assert client.run(local).out.startswith("SSH-2.0-")
    assert client.run(remote, check=False).ok

    configure(router, LocalPortForward=0, RemotePortForward=0, ForceCommand="echo forced")
    assert client.run(f"{KEY} root@{SERVER} echo in").out == "forced"
    assert not client.run(local, check=False).out
    assert not client.run(remote, check=False).ok


def test_the_server_follows_the_lans_addresses(router, wan_host):
    """A prefix that the uplink delegates gives the LAN a global address, and the server listens there too."""
    wan_host.write("/etc/kea/dhcp6.conf", json.dumps({"Dhcp6": KEA}))
    wan_host.start("mkdir -p /run/kea /var/run/kea; exec kea-dhcp6 -c /etc/kea/dhcp6.conf").wait_for_output("STARTED")
    wan_host.write("/etc/radvd.conf", RADVD)
    wan_host.start("mkdir -p /run/radvd; exec radvd --nodaemon --logmethod stderr")

    def global_address():
        assigned = router.ubus("network.interface.lan", "status")["ipv6-prefix-assignment"]
        found = [entry["local-address"]["address"] for entry in assigned if "local-address" in entry]
        return next((address for address in found if ipaddress.ip_address(address) in DELEGATED), None)

    address = wait_for(global_address, "an address on the LAN in the delegated prefix")
    router.wait_for("ss -Hltn sport = 22", f"[{address}]:22")
