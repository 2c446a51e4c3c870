"""sysupgrade: its checks of an image, the configuration archive, and what it hands over."""

import hashlib
import io
import json
import subprocess
import tarfile

import pytest
from script_support import fake_proc, record_calls

BOARD = "linux,dummy-virt"
RAW = bytes(range(256)) * 64
SERVED = "/srv/image"

# The disk checks of the platform need a boot disk, which a sandbox has not: these tests are about the others.
NO_DISK_CHECK = "platform_check_image() { return 0; }\n"

# Writes what /srv/image holds to the file of -O.
WGET = 'for a; do case "$a" in -O*) cp /srv/image "${a#-O}" || exit 4 ;; esac; done'


def make_image(sandbox, metadata=None, signature=None, path=SERVED):
    sandbox.write(path, RAW)
    if metadata is not None:
        sandbox.run("fwtool", "-I", "-", path, input=json.dumps(metadata))
    if signature is not None:
        sandbox.write("/tmp/signature", signature)
        sandbox.run("fwtool", "-S", "/tmp/signature", path)


@pytest.fixture
def upgrading(sandbox):
    """A sandbox on which an image for this board would pass the disk checks."""
    sandbox.write("/tmp/sysinfo/board_name", BOARD + "\n")
    sandbox.write("/lib/upgrade/zz-no-disk.sh", NO_DISK_CHECK)
    sandbox.stub("wget", WGET)
    return sandbox


def validate(sandbox, environment):
    result = sandbox.run("/usr/libexec/validate_firmware_image", "/tmp/image", env={"VERBOSE": "1", **environment})
    return json.loads(result.stdout), result.stderr


def test_image_metadata_decides_which_devices_and_versions_may_upgrade(upgrading):
    kept = {"SAVE_CONFIG": "1"}
    incompatible_config = "the config is incompatible to the new image"
    for metadata, oem, environment, message in [
        ({"supported_devices": ["other", BOARD]}, "", kept, None),
        ({"supported_devices": ["a", "b"]}, "", {}, f"Device {BOARD} not supported by this image"),
        ({"supported_devices": ["a", "b"]}, "", {}, "Supported devices: a b"),
        ({"compat_version": "2.0", "new_supported_devices": [BOARD], "compat_message": "Reinstall."}, "", {},
         "incompatible for sysupgrade based on the image version (1.0->2.0)."),
        ({"compat_version": "2.0", "new_supported_devices": [BOARD], "compat_message": "Reinstall."}, "", {},
         "Reinstall."),
        ({"compat_version": "1.1", "new_supported_devices": [BOARD]}, "", kept, f"{incompatible_config} (1.0->1.1)"),
        ({"compat_version": "1.1", "new_supported_devices": [BOARD]}, "", kept | {"IGNORE_MINOR_COMPAT": "1"}, None),
        # Without sysupgrade's settings, as the service manager checks, the configuration is not kept.
        ({"compat_version": "1.1", "new_supported_devices": [BOARD]}, "", {}, None),
        ({"compat_version": "1.1", "supported_devices": [BOARD]}, "", {}, ""),
        ({"supported_devices": ["acme,box"]}, "acme,box", kept, f"{incompatible_config} (Kestova -> OEM)"),
        ({"supported_devices": ["acme,box"]}, "acme,box", {}, None),
        (None, "", {}, None),
        (None, "", {"REQUIRE_IMAGE_METADATA": "1"}, "Image metadata not present"),
        ("not json", "", {}, "Invalid image metadata"),
    ]:
        if isinstance(metadata, str):
            upgrading.write("/tmp/image", RAW)
            upgrading.run("fwtool", "-I", "-", "/tmp/image", input=metadata)
        else:
            make_image(upgrading, metadata, path="/tmp/image")
        upgrading.write("/tmp/sysinfo/oem_name", oem)
        report, errors = validate(upgrading, environment)
        case = (metadata, oem, environment)
        assert report["tests"]["fwtool_device_match"] == (message is None), (case, errors)
        assert report["valid"] == (message is None) and report["forceable"], case
        assert message is None or message in errors, (case, errors)


def upgrade(sandbox, *arguments, **options):
    return sandbox.run("sysupgrade", "-n", "-T", *arguments, check=False, **options)


def test_an_image_over_plain_http_needs_a_valid_signature_or_force(upgrading):
    metadata = {"supported_devices": [BOARD]}
    unsigned = "Image check failed."
    for signature, verdict, arguments, refusal in [
        (None, None, ["https://a.example/image"], None),
        (None, None, [SERVED], None),
        (None, None, ["http://a.example/image"], unsigned),
        (None, None, ["-F", "http://a.example/image"], None),
        (b"good", 0, ["http://a.example/image"], None),
        (b"forged", 1, ["http://a.example/image"], unsigned),
        (None, 0, ["http://a.example/image"], "Image signature not present"),
        (b"forged", 1, ["https://a.example/image"], unsigned),
    ]:
        make_image(upgrading, metadata, signature)
        upgrading.run("rm -f /usr/bin/fwcert /tmp/signed /tmp/sysupgrade.img")
        if verdict is not None:
            upgrading.stub("/usr/bin/fwcert", f"cat >/tmp/signed\nexit {verdict}")
        result = upgrade(upgrading, *arguments)
        case = (signature, verdict, arguments)
        assert result.returncode == (1 if refusal else 0), (case, result.stderr)
        assert refusal is None or refusal in result.stderr, (case, result.stderr)
        if signature is not None:
            # The certificate covers the image and its metadata, without the signature's own chunk.
            assert upgrading.path("/tmp/signed").read_bytes() == upgrading.path(SERVED).read_bytes()[: -16 - len(signature)]

    result = upgrade(upgrading, "-F", "http://a.example/image")
    assert "Image check failed but --force given - will update anyway!" in result.stderr


def test_a_given_configuration_archive(upgrading):
    make_image(upgrading, {"supported_devices": [BOARD]})
    upgrading.write("/srv/config.tgz", b"\x1f\x8b\x08\x00rest")
    upgrading.write("/srv/config.txt", "not an archive")
    for source, refusal in [
        ("/srv/config.tgz", None),
        ("/srv/config.txt", "Invalid config file. Please use only .tar.gz files"),
        ("http://a.example/config.tgz", "accepted only with --force"),
    ]:
        upgrading.run("rm -f /tmp/sysupgrade.tgz")
        result = upgrade(upgrading, "-f", source, SERVED)
        assert result.returncode == (1 if refusal else 0), (source, result.stderr)
        assert refusal is None or refusal in result.stderr, source
        if refusal is None:
            assert upgrading.path("/tmp/sysupgrade.tgz").read_bytes() == b"\x1f\x8b\x08\x00rest"
            assert upgrading.path("/tmp/sysupgrade.tgz").stat().st_mode & 0o777 == 0o600


def test_the_request_goes_to_the_service_manager_or_in_failsafe_mode_to_init(upgrading):
    make_image(upgrading, {"supported_devices": [BOARD]})
    calls = record_calls(upgrading, "ubus", "lock")
    upgrading.run("sysupgrade", "-n", "-p", SERVED)
    [dump, call] = calls()
    assert dump == "ubus call network.interface dump"
    assert call.startswith("ubus call system sysupgrade ")
    assert json.loads(call.removeprefix("ubus call system sysupgrade ")) == {
        "prefix": "/tmp/root",
        "path": "/tmp/sysupgrade.img",
        "command": "/lib/upgrade/do_stage2",
        "options": {"save_partitions": 0, "add_provisioning": 0},
    }
    assert upgrading.path("/tmp/root/sbin/upgraded").is_file()

    upgrading.run("sysupgrade", "-n", "-F", SERVED, env={"FAILSAFE": "1"})
    assert calls() == ["lock -u /tmp/.failsafe"]
    assert upgrading.path("/tmp/sysupgrade").read_bytes() == b"/tmp/root\0/tmp/sysupgrade.img\0/lib/upgrade/do_stage2\0"


INTERFACES = [
    {"interface": "lan", "proto": "static", "up": True, "pending": False},
    {"interface": "wan", "proto": "pppoe", "up": True, "pending": False},
    {"interface": "dsl", "proto": "pppoa", "up": False, "pending": True},
    {"interface": "spare", "proto": "pppoe", "up": False, "pending": False},
]


@pytest.mark.parametrize("answer", [0, 1])
def test_ppp_sessions_end_before_the_hand_over_and_resume_if_it_is_refused(upgrading, answer):
    make_image(upgrading, {"supported_devices": [BOARD]})
    upgrading.write("/tmp/dump", json.dumps({"interface": INTERFACES}))
    upgrading.stub("pidof", "exit 1")
    upgrading.stub(
        "ubus",
        f"""echo "ubus $*" >>/tmp/calls
        case "$2" in
        network.interface) cat /tmp/dump ;;
        system) exit {answer} ;;
        esac""",
    )
    upgrading.write("/tmp/calls", "")
    result = upgrading.run("sysupgrade", "-n", SERVED, check=False)
    # Without the request's JSON.
    calls = [call.partition(" {")[0] for call in upgrading.read("/tmp/calls").splitlines()]
    down = ["ubus call network.interface.wan down", "ubus call network.interface.dsl down"]
    up = [call.replace(" down", " up") for call in down] if answer else []
    assert calls == ["ubus call network.interface dump", *down, "ubus call system sysupgrade", *up]
    assert result.returncode == answer


@pytest.mark.parametrize(
    "arguments, status, message",
    [
        (["-x", "image"], 1, "Invalid option: -x\n"),
        ([], 1, "Usage: "),
        (["-h"], 0, "Usage: "),
        (["-b", "/tmp/b.tgz", "image"], 1, "Do not specify both -b|-r and a firmware image.\n"),
        (["-c", "image"], 1, "Cannot find '/overlay/upper/etc', required for '-c' or '-o'\n"),
        (["-r", "/tmp/missing.tgz"], 1, "Backup archive '/tmp/missing.tgz' not found.\n"),
        (["/tmp/nothing-there"], 1, "Image file not found.\n"),
    ],
)
def test_refusals(upgrading, arguments, status, message):
    result = upgrading.run("sysupgrade", *arguments, check=False)
    assert result.returncode == status
    assert message in result.stdout + result.stderr


def gnu_tar(*arguments, archive):
    return subprocess.run(["tar", *arguments], input=archive, capture_output=True, check=True).stdout


def test_the_shell_tar_writer_is_read_by_gnu_tar(sandbox, tmp_path):
    contents = ["", "x", "a" * 511, "b" * 512, "c" * 513, "line\n" * 300]
    script = """. /lib/upgrade/tar.sh
        n=0
        for content; do n=$((n + 1)); tar_print_member "/dir/member$n" "$content" 1700000000; done
        tar_print_trailer"""
    archive = sandbox.run("sh", "-c", script, "sh", *contents, text=False).stdout
    assert len(archive) % 512 == 0
    listing = gnu_tar("-tv", "--full-time", "-f", "-", archive=archive).decode().splitlines()
    assert [line.split()[-1] for line in listing] == [f"dir/member{n}" for n in range(1, 7)]
    assert all(line.startswith("-rw-r--r-- root/root") and "2023-11-14" in line for line in listing), listing
    gnu_tar("-x", "-C", str(tmp_path), "-f", "-", archive=archive)
    assert [(tmp_path / f"dir/member{n}").read_text() for n in range(1, 7)] == contents


BACKUP_SETUP = """
rm -rf /etc/init.d && mkdir -p /etc/init.d /etc/rc.d /lib/apk/packages /etc/spaced/deep
for name in on off1 off2; do
    case $name in on) answer=0 ;; *) answer=1 ;; esac
    printf '#!/bin/sh\\n[ "$1" = enabled ] && exit %s\\nexit 0\\n' $answer >/etc/init.d/$name
    chmod 755 /etc/init.d/$name
done
touch -d @1600000000 /etc/rc.d
echo changed >/etc/demo.conf; echo original >/etc/same.conf; echo deep >/etc/spaced/deep/file
printf '# a comment\\n/etc/extra\\n  /etc/spaced/  \\n/etc/not-there\\n' >/etc/sysupgrade.conf
echo extra >/etc/extra
echo demo >/lib/apk/packages/demo.list
"""


@pytest.fixture
def backing_up(sandbox):
    fake_proc(sandbox, {"mounts": "overlayfs:/overlay / overlay rw,noatime 0 0\n"})
    # The router's busybox reads a list of names with -T, the build machine's does not.
    sandbox.stub("tar", 'exec /usr/bin/tar "$@"')
    sandbox.run(BACKUP_SETUP)
    original = hashlib.sha256(b"original\n").hexdigest()
    sandbox.write(
        "/lib/apk/packages/demo.conffiles_static", f"/etc/demo.conf {original}\n/etc/same.conf {original}\n"
    )
    return sandbox


def test_a_backup_keeps_the_listed_and_changed_files_and_which_services_are_off(backing_up, tmp_path):
    backing_up.run("sysupgrade -k -b /tmp/backup.tgz")
    archive = backing_up.path("/tmp/backup.tgz")
    assert archive.stat().st_mode & 0o777 == 0o600

    with tarfile.open(archive) as members:
        names = members.getnames()
        first = members.getmember(names[0])
        assert (first.name, first.mtime) == ("etc/uci-defaults/10_disable_services", 1600000000)
        script = members.extractfile(first).read().decode()
        assert script == "/etc/init.d/off1 disable\n/etc/init.d/off2 disable\n\nexit 0\n"
        packages = members.extractfile("etc/backup/installed_packages.txt").read().decode()
        assert packages == "demo\tunknown\n"
    assert names[1] == "etc/backup/installed_packages.txt"
    assert {"etc/extra", "etc/spaced/deep/file", "etc/demo.conf", "etc/shadow", "etc/passwd"} <= set(names)
    assert not {"etc/same.conf", "etc/not-there"} & set(names)
    assert gnu_tar("-tz", "-f", "-", archive=archive.read_bytes()).decode().splitlines() == names

    listed = backing_up.run("sysupgrade -l -k").stdout.splitlines()
    assert listed[-1] == "/etc/backup/installed_packages.txt"
    assert sorted(listed[:-1]) == listed[:-1] and {"/etc/extra", "/etc/demo.conf"} <= set(listed)

    backing_up.run("rm /etc/extra /etc/spaced/deep/file")
    assert backing_up.run("sysupgrade -r /tmp/backup.tgz").stderr.endswith("Restoring config files...\n")
    assert backing_up.read("/etc/extra") + backing_up.read("/etc/spaced/deep/file") == "extra\ndeep\n"


def test_a_backup_to_standard_output_is_quiet(backing_up):
    result = backing_up.run("sysupgrade -b -", text=False)
    assert result.stderr == b""
    with tarfile.open(fileobj=io.BytesIO(result.stdout)) as members:
        assert "etc/extra" in members.getnames()


def test_no_backup_from_a_root_in_ram(backing_up):
    backing_up.write("/proc/mounts", "tmpfs / tmpfs rw 0 0\n")
    result = backing_up.run("sysupgrade -b /tmp/backup.tgz", check=False)
    assert result.returncode == 1 and "Cannot save config while running from ramdisk." in result.stderr


@pytest.mark.parametrize(
    "save_partitions, same_layout, writes",
    [("1", "true", ["write_partitions /i", "set_root_partuuid"]), ("1", "false", ["write_whole_disk /i"]),
     ("0", "true", ["write_whole_disk /i"])],
)  # fmt: skip
def test_each_way_of_writing_the_disk_ends_with_a_pause_for_the_storage(sandbox, save_partitions, same_layout, writes):
    result = sandbox.run(f"""
        . /lib/functions.sh
        include /lib/upgrade
        for name in sync sleep write_partitions set_root_partuuid write_whole_disk; do
            eval "$name() {{ echo $name \\"\\$@\\" >>/tmp/calls; }}"
        done
        find_upgrade_disk() {{ disk=vdz; }}
        read_image_partitions() {{ :; }}
        same_layout() {{ {same_layout}; }}
        UPGRADE_OPT_SAVE_PARTITIONS={save_partitions} platform_do_upgrade /i
        cat /tmp/calls
    """)
    assert result.stdout.splitlines() == ["sync", *writes, "sleep 5"]
