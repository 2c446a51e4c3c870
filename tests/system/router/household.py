"""A router as a household has it: a provider that leases it an address, and LAN hosts that take theirs from it."""

from pathlib import Path

from tests.support import BUILD

UPLINK = "198.51.100.50"
PROVIDER = "198.51.100.1"

# dhcpcd keeps its lease and state here; without them, each try starts afresh.
CLIENT_STATE = "/var/lib/dhcpcd"


def serve_uplink(router, wan_host):
    """Has the provider lease the router its address, and waits until the firewall knows of it."""
    server = wan_host.start(
        f"exec dnsmasq -d -p 0 --no-ping --dhcp-authoritative --leasefile-ro --dhcp-range={UPLINK},{UPLINK}"
    ).wait_for_output("IP range")
    router.run("ifup wan")
    router.wait_for("cat /var/run/ve4.state", f'"{UPLINK}"')
    return server


def lease_command(device="eth0", seconds=30):
    """Asks for an address from scratch, and gives up after so many seconds. The client waits longer before each of its
    tries, so one that must ask often is started again."""
    return (
        f"ip -4 address flush dev {device}; rm -rf {CLIENT_STATE};"
        f" timeout {seconds} dhcpcd --ipv4only --oneshot --waitip=4 --nobackground --noipv4ll --noarp"
        f" --nohook resolv.conf {device}"
    )


def take_lease(host, device="eth0", seconds=30):
    """The address that the host was leased."""
    host.run(lease_command(device, seconds), timeout=seconds + 10)
    return host.run(f"ip -4 -o address show dev {device} scope global").out.split()[3].partition("/")[0]


def our_programs():
    """The names of the executables that the build installs."""
    listing = (BUILD / "armhf/shipped.txt").read_text().splitlines()
    return {Path(path).name for kind, path, _ in (line.split("\t") for line in listing) if kind == "binary"}


def our_processes(router):
    """[(name, pid)] of the processes of our programs other than PID 1, as they run now: a program may run more than
    once, as the jail does for each jailed service."""
    programs = our_programs()
    table = router.run("for p in /proc/[0-9]*; do echo ${p#/proc/} $(readlink $p/exe); done").out
    found = []
    for line in table.splitlines():
        pid, _, exe = line.partition(" ")
        name = Path(exe).name
        if pid != "1" and exe and not exe.startswith("/tmp/") and name in programs:
            found.append((name, int(pid)))
    return found


def our_daemons(router):
    """{name: pid} of the processes of our programs other than PID 1, as they run now: one of each."""
    return dict(our_processes(router))
