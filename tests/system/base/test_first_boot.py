"""What a first boot leaves behind, and the base system's services on it."""

import struct

import pytest

PREINIT_STEPS = ". /lib/functions.sh; . /lib/functions/preinit.sh; for f in /lib/preinit/8*; do . $f; done"


@pytest.fixture(scope="module")
def router(lab):
    return lab.router(qemu_args=["-rtc", "base=1970-01-01"])


def test_the_first_configuration_is_written_and_applied(router, lan_host):
    options = ["@device[0].ports", "lan.device", "lan.ipaddr", "wan.device", "wan.proto", "wan6.proto"]
    values = [router.run("uci", "get", f"network.{option}").out for option in options]
    assert values == ["eth0", "br-lan", "192.168.1.1/24", "eth1", "dhcp", "dhcpv6"]
    lan_host.wait_for("ping -c 1 -W 1 192.168.1.1")
    assert router.run("ls /etc/uci-defaults; uci changes").out == ""
    assert router.run("hostname; cat /tmp/sysinfo/board_name").out == "Velmorandix\nlinux,dummy-virt"

    keys = "net.ipv4.ip_forward net.netfilter.nf_conntrack_acct vm.min_free_kbytes net.ipv6.conf.eth1.accept_ra"
    assert router.run(f"sysctl -n {keys}").out.split() == ["1", "1", "16384", "0"]
    assert router.run("stat -Lc %a / /etc/shadow /run/lock /tmp/.uci").out.split() == ["755", "600", "1777", "700"]
    router.wait_for("stat -c '%a %s' /etc/urandom.seed", "600 512")

    assert "There is no root password defined" in router.console.text
    assert "@" not in router.read("/etc/os-release") + router.read("/etc/banner")


def test_the_clock_does_not_start_before_the_firmware_was_built(router):
    built = int(router.run(". /etc/os-release; echo $KESTOVA_BUILD_DATE").out)
    assert int(router.run("date +%s").out) >= built


def test_a_time_zone_with_daylight_saving(router):
    router.run("uci set system.@system[0].timezone=CET-1CEST,M3.5.0,M10.5.0/3; uci commit; reload_config")
    noon_in_january, noon_in_july = 1894708800, 1910347200
    router.wait_for(f"date -d @{noon_in_january} +%H%Z; date -d @{noon_in_july} +%H%Z", "13CET\n14CEST")


def test_an_led_that_appears_later_is_configured(router):
    section = "config led\noption sysfs late\noption trigger timer\noption delayon 123\n"
    router.run("cat >>/etc/config/system", input=section)
    router.write("/tmp/led", struct.pack("<64si", b"late", 255))
    router.start("exec 3>/dev/uleds; dd if=/tmp/led >&3; sleep 1000")
    router.wait_for("cat /sys/class/leds/late/delay_on", "123")


def test_cron_runs_jobs_and_restarts_only_for_a_changed_table(router):
    def reloaded_pid():
        router.run("/etc/init.d/cron reload")
        return router.wait_for("pidof crond").out

    router.write("/etc/crontabs/root", "# nothing yet\n")
    first = reloaded_pid()
    assert reloaded_pid() == first

    router.write("/etc/crontabs/root", "* * * * * touch /tmp/job-ran\n")
    router.run("/etc/init.d/cron reload")
    router.wait_for(f"pid=$(pidof crond) && [ $pid != {first} ]")
    router.run("date -s @$(($(date +%s) / 60 * 60 + 57))")
    router.wait_for("test -e /tmp/job-ran")


def test_a_restore_keeps_new_accounts_and_reports_a_damaged_archive(router, run, tmp_path):
    (tmp_path / "etc").mkdir()
    (tmp_path / "etc/passwd").write_text("root:x:0:0:archived:/root:/bin/ash")
    router.write("/sysupgrade.tgz", run("tar", "-C", tmp_path, "-cz", "etc/passwd", text=False).stdout)
    router.write("/tmp/sysupgrade.tar", "not an archive" * 100)
    shipped = router.read("/etc/passwd").splitlines()

    result = router.run(f"{PREINIT_STEPS}; restore_config; do_urandom_seed")
    assert router.read("/etc/passwd").splitlines() == ["root:x:0:0:archived:/root:/bin/ash", *shipped[1:]]
    kernel_log = router.run("dmesg").stdout
    assert all("failed to extract /tmp/sysupgrade.tar" in text for text in (result.stderr, kernel_log))
    assert "urandom-seed: Seeding with /etc/urandom.seed" in kernel_log


def test_an_overlay_in_ram_takes_the_writes(router):
    script = f"{PREINIT_STEPS}; ramoverlay; touch /etc/scratch; ls /tmp/root/root/etc /rom/etc/banner /dev/null"
    assert "scratch" in router.run("unshare", "-m", "sh", "-c", script).out
    router.run("test ! -e /etc/scratch")


def test_without_an_overlay_only_a_tap_on_reset_does_anything(router):
    router.run("mv /etc/rc.button/reset /tmp/reset")
    router.write("/etc/rc.button/reset", '#!/bin/sh\n/tmp/reset\necho "$SEEN" >>/tmp/handled\n', 0o755)
    for seconds in 2, 7:
        router.send_button_event("released", seconds)
        router.wait_for("cat /tmp/handled", str(seconds))
    assert not router.console.search("REBOOT|FACTORY RESET")

    router.send_button_event("released", 0)
    router.console.expect("REBOOT")
    router.wait_for_restart()
