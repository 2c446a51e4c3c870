"""Upgrades of an installed router, from one build of the disk to another, fetched from nginx over https."""

import os
import shutil
import tarfile

import pytest

from image.disk import MIB, guid, pack
from netclient.tests.web import start_servers
from tests.system.lab.router import SHELL_PROMPT
from tests.system.storage.disk_tools import SSH, esp, partitions, tool

BOARD = "linux,dummy-virt"
SERVER = "https://stranger:444"
PASSWORD = "upgrade-me"
MARKER = b"a partition of the administrator's own\n"
FOREIGN_FILES = {"::/foreign.txt": "the firmware's\n", "::/efi/vendor/tool.efi": "a vendor's tool\n"}


def add_partition(disk, mib=8):
    """Behind the router's two, with something in it."""
    with open(disk, "r+b") as file:
        file.truncate(disk.stat().st_size + mib * MIB)
    tool("sgdisk", "-e", "-n", "3:0:0", disk)
    with open(disk, "r+b") as file:
        file.seek(partitions(disk)[2]["start"] * 512)
        file.write(MARKER)


def add_foreign_files(disk, directory):
    tool("mmd", *esp(disk), "::/efi/vendor")
    for name, content in FOREIGN_FILES.items():
        source = directory / name.rpartition("/")[2]
        source.write_text(content)
        tool("mcopy", *esp(disk), source, name)


@pytest.fixture(scope="module")
def server(lab):
    host = lab.lan.host("192.168.1.2/24", gateway="192.168.1.1")
    start_servers(host)
    return host


def publish(lab, server, name, metadata=None, **disk_options):
    """Builds a disk, and offers it as an upgrade."""
    disk = lab.disk(**disk_options)
    output = lab.new_path(f"{name}.img.gz")
    pack(disk, output, **({"metadata": metadata} if metadata else {}))
    shutil.copyfile(output, server.path(f"/srv/{name}"))
    return disk


@pytest.fixture(scope="module")
def installed(lab, server, tmp_path_factory):
    """The router's disk has a third partition, and files on its boot partition that are not ours."""
    disk = lab.disk()
    add_partition(disk)
    add_foreign_files(disk, tmp_path_factory.mktemp("esp"))
    router = lab.disk_router(disk, memory=512)
    trust_the_server(router)
    return router, disk


def trust_the_server(router):
    router.run("echo 192.168.1.2 stranger >>/etc/hosts")
    router.wait_for("wget -q -O /etc/ssl/certs/lab.crt http://stranger/ca.pem")


def upgrade(router, arguments, password=None):
    """Checks first, so that a refusal shows at once, and then waits for the upgraded router."""
    router.run(f"sysupgrade -T {arguments}")
    router.reboot(f"sysupgrade {arguments}", password)
    trust_the_server(router)


def digest_of_disk(router):
    """Of all but the data volume, which the kernel may still be initialising."""
    script = "sync; { head -c 1048576 /dev/vda; cat /dev/vda1 /dev/vda3; head -c 10485760 /dev/vda2; } | md5sum"
    return router.run(script).out


def test_images_for_other_machines_are_refused_and_change_nothing(lab, server, installed):
    router, _ = installed
    publish(lab, server, "foreign", {"compat_version": "1.0", "supported_devices": ["acme,other-board"]})
    publish(lab, server, "major", {"compat_version": "2.0", "new_supported_devices": [BOARD]})
    raw = lab.new_path("no-table")
    raw.write_bytes(os.urandom(MIB))
    pack(raw, server.path("/srv/no-table"))

    before = digest_of_disk(router)
    for name, force, message in [
        ("foreign", "", f"Device {BOARD} not supported by this image"),
        ("major", "", "this image is incompatible for sysupgrade based on the image version (1.0->2.0)"),
        ("no-table", "", "Invalid partition table"),
        ("no-table", "-F", "Invalid partition table"),
    ]:
        result = router.run(f"sysupgrade {force} {SERVER}/{name}", check=False)
        assert result.returncode == 1 and message in result.stderr, (name, result.stderr)
        assert "Image check failed." in result.stderr
    assert digest_of_disk(router) == before


def test_an_upgrade_keeps_the_configuration_and_what_is_not_ours(lab, server, installed):
    router, disk = installed
    publish(lab, server, "b", files={"/etc/build": "B\n"}, append="build=b")
    router.run(f"printf '%s\\n%s\\n' {PASSWORD} {PASSWORD} | passwd root && /etc/init.d/cron disable")
    router.run("echo forgotten >/root/forgotten && echo changed >>/etc/profile")
    kept = router.run("md5sum /etc/shadow /etc/profile /etc/dropbear/*").out
    stubborn = router.start("trap '' TERM; exec sleep 1000")

    upgrade(router, f"{SERVER}/b", PASSWORD)
    stage2 = router.console.text.rpartition("Commencing upgrade")[2]
    assert f"Sending signal KILL to sleep ({stubborn.pid})" in stage2
    assert "build=b" in router.read("/proc/cmdline") and router.read("/etc/build") == "B\n"
    assert router.run("md5sum /etc/shadow /etc/profile /etc/dropbear/*").out == kept
    assert router.run("/etc/init.d/cron enabled", check=False).returncode == 1
    assert router.run("/etc/init.d/dnsmasq enabled").ok
    assert router.run("test -e /root/forgotten", check=False).returncode == 1
    assert router.run("head -c %d /dev/vda3" % len(MARKER), text=False).stdout == MARKER

    router.run("mount -o ro /dev/vda1 /mnt")
    for name, content in FOREIGN_FILES.items():
        assert router.read(f"/mnt{name[2:]}") == content
    configuration = router.read("/mnt/efi/kestova/grub.cfg")
    router.run("umount /mnt")
    assert f"root=PARTUUID={guid(disk.name, 2)} " in configuration and "build=b" in configuration
    assert configuration.count("PARTUUID=") == 1


def test_a_backup_goes_over_ssh_to_gnu_tar_and_comes_back(server, installed, tmp_path):
    router, _ = installed
    ssh = f"sshpass -p {PASSWORD} {SSH}"
    server.run(f"{ssh} sysupgrade -b - >/tmp/backup.tgz")
    listing = server.run("tar -tzf /tmp/backup.tgz").stdout.splitlines()
    assert listing[0] == "etc/uci-defaults/10_disable_services"
    assert {"etc/shadow", "etc/profile", "etc/config/system"} <= set(listing)
    shutil.copyfile(server.path("/tmp/backup.tgz"), tmp_path / "backup.tgz")
    with tarfile.open(tmp_path / "backup.tgz") as archive:
        assert archive.extractfile("etc/profile").read() == router.read("/etc/profile", text=False)

    router.run("echo lost >/etc/profile")
    server.run(f"{ssh} sysupgrade -r - </tmp/backup.tgz")
    assert router.read("/etc/profile").endswith("changed\n")


def test_an_upgrade_without_the_configuration_keeps_nothing(lab, server, installed):
    router, _ = installed
    publish(lab, server, "c", files={"/etc/build": "C\n"})
    upgrade(router, f"-n {SERVER}/c", PASSWORD)
    assert router.read("/etc/build") == "C\n"
    assert router.run("grep -c changed /etc/profile", check=False).out == "0"
    assert router.run("/etc/init.d/cron enabled").ok
    assert router.read("/etc/shadow").startswith("root:::")


@pytest.mark.parametrize("arguments", ["", "-p"], ids=["changed-layout", "without-partition-table"])
def test_the_whole_disk_is_written_when_asked_or_when_the_layout_changes(lab, server, installed, arguments):
    """The first run changes the layout; the second keeps it, and only -p has the disk's partition table replaced."""
    router, _ = installed
    image = publish(lab, server, "d", files={"/etc/build": f"D{arguments}\n"}, root_mib=104)
    announced = router.run(f"sysupgrade -T {SERVER}/d").stderr
    assert ("Partition layout has changed. Full image will be written." in announced) == (not arguments)
    upgrade(router, f"{arguments} {SERVER}/d".strip())
    assert router.read("/etc/build") == f"D{arguments}\n"
    assert f"root=PARTUUID={guid(image.name, 2)}" in router.read("/proc/cmdline")
    assert router.run("test -e /dev/vda3", check=False).returncode == 1
    router.run("sync; test $(readlink /overlay/.fs_state) = 2")


def test_a_write_that_fails_stops_the_upgrade_and_leaves_the_rest_alone(lab, server, installed):
    """An image whose boot partition lacks the boot loader is noticed only while it is written."""
    router, _ = installed
    image = publish(lab, server, "broken", files={"/etc/build": "broken\n"}, root_mib=104)
    tool("mdeltree", *esp(image), "::/efi/boot")
    pack(image, server.path("/srv/broken"))
    before = router.read("/etc/build")

    router.console.skip()
    router.run(f"(sleep 1; sysupgrade {SERVER}/broken) >/dev/console 2>&1 &")
    router.console.expect(r"ERROR: Image does not contain EFI boot files \(/efi/boot\)", timeout=300)
    router.console.expect("Upgrade failed")
    router.console.expect("sysupgrade aborted with return code: 1")
    router.wait_for_restart()
    assert router.read("/etc/build") == before


def test_an_upgrade_from_failsafe_mode(fresh_lab):
    disk = fresh_lab.disk(append="failsafe=1")
    image = fresh_lab.new_path("e.img.gz")
    pack(fresh_lab.disk(files={"/etc/build": "E\n"}), image)
    router = fresh_lab.disk_router(disk, memory=512, wait=False)
    router.console.expect(SHELL_PROMPT, timeout=400)
    router.attach()
    router.put(image, "/tmp/e.img.gz")
    router.console.skip()
    router.start("sysupgrade /tmp/e.img.gz")
    router.wait_for_restart()
    assert router.read("/etc/build") == "E\n"
    assert "failsafe" not in router.read("/proc/cmdline")
