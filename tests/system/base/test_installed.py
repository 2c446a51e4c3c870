"""An installed router: the configuration that an upgrade left on the boot partition, the seed it keeps between boots,
and the reset button that erases the settings."""

import subprocess

import pytest

from tests.system.lab.router import KERNEL_START
from tests.system.storage.disk_tools import esp, tool

SHIPPED_ROOT = "root:x:0:0:root:/root:/bin/ash"
# Older than this firmware: the archive knows no account of the bus daemon, which must still run as its own user.
SAVED_ROOT = "root:x:0:0:saved root:/root:/bin/ash"


def boot_partition(router):
    return tool("mdir", "-b", *esp(router.disks[0]), "::")


@pytest.fixture(scope="module")
def router(lab, tmp_path_factory):
    saved = tmp_path_factory.mktemp("saved")
    (saved / "etc/config").mkdir(parents=True)
    (saved / "etc/config/system").write_text("config system\n\toption hostname restored\n")
    (saved / "etc/passwd").write_text(f"{SAVED_ROOT}\n")
    archive = saved / "sysupgrade.tgz"
    subprocess.run(["tar", "-C", saved, "-czf", archive, "etc"], check=True)

    disk = lab.disk()
    tool("mcopy", *esp(disk), archive, "::sysupgrade.tgz")
    return lab.disk_router(disk)


def test_the_saved_configuration_is_restored_once(router):
    assert "- config restore -" in router.console.text
    assert router.run("hostname").out == "restored"
    accounts = router.read("/etc/passwd").splitlines()
    assert accounts[0] == SAVED_ROOT and any(line.startswith("ubus:") for line in accounts)
    bus = router.run("pidof ravad").out
    assert "Uid:\t81\t" in router.read(f"/proc/{bus}/status")

    router.run("test ! -e /sysupgrade.tgz")
    assert "sysupgrade" not in boot_partition(router)


def test_the_next_boot_is_seeded_and_restores_nothing(router):
    router.wait_for("stat -c '%a %s' /etc/urandom.seed", "600 512")
    router.reboot()
    assert "- config restore -" not in router.console.text.rpartition(KERNEL_START)[2]
    assert "urandom-seed: Seeding with /etc/urandom.seed" in router.run("dmesg").out
    assert router.run("hostname").out == "restored"


def test_holding_reset_erases_the_settings(router):
    router.console.skip()
    router.send_button_event("released", 7)
    router.console.expect("FACTORY RESET")
    router.wait_for_restart()
    assert router.run("hostname").out == "Velmorandix"
    assert router.read("/etc/passwd").splitlines()[0] == SHIPPED_ROOT
