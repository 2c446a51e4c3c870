"""A full overlay and a full /tmp: what cannot be written fails with a clear error, and no configuration is lost."""

IO_ERROR = "uci: I/O error\n"
RELOAD_ERROR = "reload_config: cannot write the state of the configuration to /var/run; nothing was reloaded\n"

# Writes until not one more block goes. A file system holds back room for writes that are still in memory, and gives
# it back once they are on the disk; a large write then may not get the last few blocks, which small files take.
FILL = """
i=0
while cat /dev/zero >{directory}/filler.$i 2>/dev/null; [ -s {directory}/filler.$i ]; do
    sync
    i=$((i + 1))
done
while printf x >{directory}/filler.$i 2>/dev/null; do
    sync
    i=$((i + 1))
done
"""


def test_a_full_overlay_keeps_every_package_and_the_changes(disk_router):
    router = disk_router
    router.run("uci set system.@system[0].notes=kept && uci commit system")
    committed = router.run("uci show").out
    router.run(FILL.format(directory="/root"))

    failed = router.run("uci set system.@system[0].notes=lost && uci commit system", check=False)
    assert (failed.returncode, failed.stderr) == (1, IO_ERROR)
    assert "\toption notes 'kept'\n" in router.read("/etc/config/system")
    assert router.run("uci changes").out.split() == [router.run("uci show system.@system[0].notes").out]

    # The overlay cannot be laid read-write on a full volume. The root is read-only then, and the login says why.
    router.reboot()
    assert "mounted as READ-ONLY!\r\n Please try to remove files from /overlay/upper/" in router.console.text
    assert router.run("uci show").out == committed
    failed = router.run("uci set system.@system[0].notes=lost && uci commit system", check=False)
    assert (failed.returncode, failed.stderr) == (1, IO_ERROR)

    router.run("rm /overlay/upper/root/filler.*")
    router.reboot()
    router.run("uci set system.@system[0].notes=later && uci commit system")
    assert "\toption notes 'later'\n" in router.read("/etc/config/system")


def test_a_full_tmp_keeps_the_changes_and_applies_them_once_there_is_room(disk_router):
    router = disk_router
    # The DHCP server's files are whole once the reload that the LAN started at boot has written its pool: that has to
    # happen before /tmp is full, which would keep it out as well.
    dnsmasq = "flock /var/lock/varoz_dnsmasq.lock cat /var/etc/dnsmasq.conf.cfg?????? /tmp/hosts/dhcp.cfg??????"
    router.wait_for(dnsmasq, "\ndhcp-range=")
    router.run("uci set system.@system[0].hostname=changed")
    router.run(FILL.format(directory="/tmp"))

    # More than the change file's last page holds.
    failed = router.run(f"uci set system.@system[0].notes={'x' * 5000}", check=False)
    assert (failed.returncode, failed.stderr) == (1, IO_ERROR)
    assert router.run("uci changes").out.split() == [router.run("uci show system.@system[0].hostname").out]
    router.run("uci commit system")
    # Whatever another program freed in the meantime is taken up again, right before the reload.
    failed = router.run(FILL.format(directory="/tmp") + "reload_config", check=False)
    assert (failed.returncode, failed.stderr) == (1, RELOAD_ERROR)

    # Nor does a script that writes a daemon's files install them cut short: they stay as they were.
    written = router.run(dnsmasq).out
    failed = router.run(FILL.format(directory="/tmp") + "/etc/init.d/dnsmasq reload", check=False)
    assert failed.returncode == 1 and "whole; the former ones stay" in failed.stderr
    assert router.run(dnsmasq).out == written

    router.run("rm /tmp/filler.*; reload_config")
    router.wait_for("cat /proc/sys/kernel/hostname", "changed\n")
    assert "\toption hostname 'changed'\n" in router.read("/etc/config/system")
