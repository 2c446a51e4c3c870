"""Load, reloads, the end of a namespace and unloading, on a kernel that checks its locks and looks for leaks."""

from pathlib import Path

from tests.support import BUILD, SOURCE, Runner, wait_for
from tests.system.fullcone.gateway import Flows, Gateway


def test_no_warning_and_no_leak(lab, tmp_path):
    def build(*command, **options):
        return Runner().run(*command, timeout=3600, **options).out

    kernel = build([SOURCE / "tests/system/fullcone/debug-kernel"])
    module = next(Path(build(SOURCE / "image/fullcone/build", kernel)).rglob("nft_fullcone.ko"))
    build(f"find . | cpio --quiet -o -H newc -R 0:0 >{tmp_path}/root.cpio", cwd=BUILD / "image/rootfs")
    build(SOURCE / "image/kernel/link", kernel, tmp_path / "root.cpio", tmp_path / "debug.efi")

    gateway = Gateway(lab, module, kernel=tmp_path / "debug.efi", memory=768)
    router, flows = gateway.router, Flows(gateway)
    gateway.load()
    gateway.run("sysctl -w net.netfilter.nf_conntrack_udp_timeout=5")
    gateway.run("(echo flush ruleset; nft list ruleset) >/tmp/rules")
    wait_for(lambda: flows.open([(1, 1)]))

    reloads = router.start("while ip netns exec nat nft -f /tmp/rules; do sleep 1; done")
    assert flows.open((2000 + flow % 5000, 1 + flow // 5000) for flow in range(30_000)) > 25_000
    reloads.stop()

    router.run("ip netns delete nat")
    router.wait_for("nft flush ruleset; rmmod nft_fullcone; test ! -d /sys/module/nft_fullcone")

    # An object is reported only when it is five seconds old and two scans have found it unchanged.
    router.run("test -e /sys/kernel/debug/kmemleak || mount -t debugfs none /sys/kernel/debug")
    router.run("for scan in 1 2; do sleep 6; echo scan >/sys/kernel/debug/kmemleak; done", timeout=600)
    assert router.read("/sys/kernel/debug/kmemleak") == ""
    assert router.run("grep 'debug_locks: *1' /proc/lockdep_stats")
    assert not router.run("dmesg | grep -E 'WARNING:|BUG:'", check=False).out
