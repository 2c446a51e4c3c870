"""The whole router: the size of our files, our daemons' memory at idle, the least memory that it routes with, the
cost of the shipped firewall to forwarding, and the time from the kernel's start to a LAN host's first lease."""

import calendar
import json
import re
import time

from tests.support import BUILD
from tests.system.lab.router import BOOT_TIMEOUT, KERNEL_START
from tests.system.router.household import PROVIDER, lease_command, our_processes, serve_uplink, take_lease

MIB = 1 << 20
SIZE_AIM, MEMORY_AIM, FORWARDING_AIM = 4 * MIB, 8 * MIB, 0.8


def test_the_disk_image_routes_with_128_mib(fresh_lab):
    """Booted as an installed router is, through its boot loader. Where 128 MiB is not enough, more is tried."""
    wan_host, lan_host = fresh_lab.wan.host("198.51.100.1/24"), fresh_lab.lan.host()
    for memory in 128, 160, 192, 256:
        router = fresh_lab.disk_router(memory=memory, wait=False)
        found = router.console.expect(f"EFI stub: ERROR.*|{KERNEL_START}", BOOT_TIMEOUT)[0]
        if found == KERNEL_START:
            break
        print(f"\n{memory} MiB: {found.strip()}", end="")
        router.close()
    router.wait_for_boot()
    serve_uplink(router, wan_host)
    address = take_lease(lan_host)
    lan_host.run(f"ping -c 3 -W 2 {PROVIDER}")
    available = int(re.search(r"MemAvailable: *(\d+)", router.read("/proc/meminfo"))[1])
    print(f"\n{memory} MiB: the LAN host leased {address} and reached the provider;"
          f" {available / 1024:.0f} MiB available (aim: 128 MiB)")


# Each mark tells the console how long the guest has been up.
MARK = 'read -r uptime _ </proc/uptime; echo "mark {} $uptime end" >/dev/console'
INIT_SCRIPTS = sorted(path.name for path in (BUILD / "image/rootfs/etc/rc.d").glob("S*"))
MARKS = {
    "/lib/preinit/00_mark": MARK.format("preinit"),
    "/etc/rc.d/S00_mark": "#!/bin/sh\n" + MARK.format("init"),
    # After each init script, since "~" sorts after the letters.
    **{f"/etc/rc.d/{name}~": "#!/bin/sh\n" + MARK.format(name) for name in INIT_SCRIPTS},
    "/etc/hotplug.d/iface/00_mark": MARK.format("${ACTION}-${INTERFACE}"),
}


def dhcp_events(router):
    """The DHCP server's starts and its messages on the LAN up to the first acknowledgement, in seconds of uptime.
    The system log has whole seconds."""
    clock, uptime = router.run("date +%s; cut -d ' ' -f 1 /proc/uptime").out.split()
    pattern = r"^(\w+ \w+ +\d+ [\d:]+ \d+) \S+ dnsmasq\S*: (started|DHCP, IP range|DHCP\w+\(br-lan)"
    events = []
    for stamp, what in re.findall(pattern, router.run("rirudar").out, re.M):
        at = float(uptime) - int(clock) + calendar.timegm(time.strptime(stamp, "%a %b %d %H:%M:%S %Y"))
        name = {"started": "dnsmasq starts", "DHCP, IP range": "dnsmasq has the LAN's pool"}.get(what, what[:-7])
        events.append((f"event {name}", at))
        if "DHCPACK" in what:
            break
    return events


def test_kernel_start_to_the_first_lease(fresh_lab):
    """From before the boot, the LAN host asks afresh every 5 s, long enough for the server's check that an address is
    free. Marks on the console tell where the time went."""
    lan_host = fresh_lab.lan.host()
    client = lan_host.start(f"until {lease_command(seconds=5)} >/dev/null 2>&1; do :; done; date +%s.%N")
    router = fresh_lab.router(wait=False, files=MARKS)
    client.wait(BOOT_TIMEOUT)
    leased_at = float(client.output.split()[-1])
    router.wait_for_boot()
    before = time.time()
    uptime = float(router.read("/proc/uptime").split()[0])
    lease = uptime - (time.time() + before) / 2 + leased_at

    marks = {}
    for name, seconds in re.findall(r"mark (\S+) ([\d.]+) end", router.console.text):
        marks.setdefault(name, float(seconds))
    steps = [
        ("the kernel, to /init", float(re.search(r"\[ *([\d.]+)\] Run /init", router.console.text)[1])),
        ("/init and init, to preinit", marks.pop("preinit")),
        ("preinit and coldplug", marks.pop("init")),
        *((f"init script {name}", marks.pop(name)) for name in INIT_SCRIPTS if name in marks),
        *((f"event {name}", at) for name, at in marks.items()),
        *dhcp_events(router),
        ("the LAN host has its address", lease),
    ]
    print(f"\n{'since the kernel started':34}{'seconds':>8}{'step':>8}")
    previous = 0.0
    for title, at in sorted(steps, key=lambda step: step[1]):
        print(f"{title:34}{at:8.1f}{at - previous:8.1f}")
        previous = at
    print(f"kernel start to the first LAN lease: {lease:.1f} s")


def test_size_of_our_files():
    """Stripped for armhf, as the image holds them."""
    rows = [line.split("\t") for line in (BUILD / "armhf/shipped.txt").read_text().splitlines()]
    binaries = {path: (BUILD / "image/rootfs" / path).stat().st_size for kind, path, _ in rows if kind == "binary"}
    tree = [path for path in (BUILD / "image/rootfs").rglob("*") if path.is_file() and not path.is_symlink()]
    total, whole = sum(binaries.values()), sum(path.stat().st_size for path in tree)

    print(f"\n{len(binaries)} programs and libraries: {total / MIB:.2f} MiB (aim: at most {SIZE_AIM / MIB:.0f} MiB),"
          f" of a root tree of {whole / MIB:.1f} MiB")
    for path, size in sorted(binaries.items(), key=lambda item: -item[1])[:8]:
        print(f"  {size / 1024:7.0f} KiB  /{path}")


def proportional_set_sizes(router, processes):
    """In bytes, with how many processes, by name."""
    script = "; ".join(f"echo {name} $(sed -n 's/^Pss: *//p' /proc/{pid}/smaps_rollup)" for name, pid in processes)
    sizes = {}
    for name, size, _ in (line.split() for line in router.run(script).out.splitlines()):
        count, total = sizes.get(name, (0, 0))
        sizes[name] = (count + 1, total + int(size) * 1024)
    return sizes


def test_our_daemons_at_idle(router):
    """After a default boot, beside the third-party daemons that run with them. Each jailed service has a jail."""
    running = [(name, pid) for name, pids in our_processes(router).items() for pid in sorted(pids)]
    ours = proportional_set_sizes(router, [("varoz", 1), *running])
    peers = [(name, router.run(f"pidof -s {name}").out) for name in ("dnsmasq", "dropbear")]
    theirs = proportional_set_sizes(router, peers)
    for title, sizes in ("ours", ours), ("third-party", theirs):
        listing = ", ".join(f"{name}{f' x{count}' if count > 1 else ''} {size / 1024:.0f}"
                            for name, (count, size) in sorted(sizes.items()))
        total = sum(size for _, size in sizes.values())
        print(f"\n{title:12} {total / MIB:5.2f} MiB; KiB: {listing}", end="")
    print(f"\naim: ours at most {MEMORY_AIM / MIB:.0f} MiB together")


def iperf(lan_host, seconds=8):
    """Bits a second over one TCP connection from the LAN host to the provider."""
    result = lan_host.run(f"iperf3 --json --time {seconds} --client {PROVIDER}", timeout=seconds + 30)
    return json.loads(result.out)["end"]["sum_received"]["bits_per_second"]


def test_forwarding_through_the_shipped_firewall(router, lan_host, wan_host):
    """The same guest with no ruleset at all is the peer. Rounds alternate, so that both see the same machine."""
    serve_uplink(router, wan_host)
    wan_host.run("ip route add 192.168.1.0/24 via 198.51.100.50")
    wan_host.start("exec iperf3 --server")
    wan_host.wait_for("ss -ltn", ":5201")
    lan_host.wait_for(f"ping -c 1 -W 1 {PROVIDER}")
    shipped, bare = [], []
    for _ in range(3):
        router.run("ve4 -q restart")
        shipped.append(iperf(lan_host))
        router.run("nft flush ruleset")
        bare.append(iperf(lan_host))
    router.run("ve4 -q restart")
    print(f"\nshipped firewall and NAT {max(shipped) / 1e6:6.0f} Mbit/s"
          f"\nno ruleset               {max(bare) / 1e6:6.0f} Mbit/s"
          f"\nratio {max(shipped) / max(bare):.2f} (aim: at least {FORWARDING_AIM})")
