"""What a reload costs on the emulated CPU, beside nftables alone, and how rendering grows with the rules."""

import time

from firewall.tests.generator import SHIPPED, uci


def seconds(router, command, repeats=5):
    def once(script):
        start = time.monotonic()
        router.run(script, timeout=600)
        return time.monotonic() - start

    return min(once(command) for _ in range(repeats)) - min(once("true") for _ in range(repeats))


def test_reload(router):
    router.wait_for("ve4 -q zone lan br-lan")
    router.run("ve4 -q print >/tmp/ruleset.nft")
    peer = seconds(router, "nft -f /tmp/ruleset.nft")
    print(f"\nnft -f        {peer * 1000:5.0f} ms")
    for title, command in {
        "ve4 reload": "ve4 -q reload",
        "ve4 network": "ve4 -q network lan",
        "ifup's script": "ACTION=ifup INTERFACE=lan sh /etc/hotplug.d/iface/20-firewall",
    }.items():
        ours = seconds(router, command)
        print(f"{title:13} {ours * 1000:5.0f} ms: {ours / peer:.1f}x")


def test_rendering_grows_linearly(router):
    def rendering(count):
        rules = (f"rule src=wan proto=tcp src_ip=10.{n // 256}.{n % 256}.0/24 dest_port={n + 1}" for n in range(count))
        router.write("/etc/config/firewall", SHIPPED + uci("\n".join(rules)))
        return seconds(router, "ve4 -q print >/dev/null", repeats=3)

    few, many = rendering(100), rendering(1000)
    print(f"\n100 rules {few * 1000:.0f} ms, 1,000 rules {many * 1000:.0f} ms: {many / few:.1f}x")
    assert many <= 12 * few
