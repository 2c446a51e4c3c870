"""The module loader on the real kernel, with Debian's kmod as its peer."""

import subprocess

from tests.support import BUILD

MODULES = next((BUILD / "image/rootfs/lib/modules").iterdir())


def loaded(router):
    return {line.split()[0] for line in router.read("/proc/modules").splitlines()}


def test_modprobe_loads_a_chain_and_rmmod_takes_it_down(router):
    chain = ["pppoe", "pppox", "ppp_async", "ppp_generic"]
    assert loaded(router) >= set(chain)
    assert router.run("rmmod pppox", check=False).returncode == 255
    router.run("rmmod pppoe.ko && rmmod pppox && rmmod ppp-async && rmmod ppp_generic")
    assert not loaded(router) & set(chain)

    router.run("modprobe pppoe")
    assert loaded(router) & set(chain) == {"pppoe", "pppox", "ppp_generic"}
    size = int(router.read("/sys/module/pppox/coresize"))
    assert f"{'pppox':20}{size:8}  1 pppoe" in router.run("lsmod").stdout.splitlines()


def test_the_kernel_asks_for_a_module_and_gets_its_options(router):
    router.write("/etc/modules.conf", "options dummy numdummies=3\nblacklist macvlan\n")
    router.run("ip link add probe type dummy && ip link show dummy2")
    assert not router.run("ip link add link eth0 type macvlan", check=False)


def test_statuses_and_messages(router):
    for command, status, message in [
        ("insmod bonding max_bonds=2 miimon=70", 0, None),
        ("insmod bonding", 255, "module is already loaded - bonding"),
        ("modprobe -a absent tun", 255, "failed to find a module named absent"),
        ("modprobe -v ext4", 0, "ext4 is builtin"),
        ("rmmod ext4", 255, "module is builtin"),
    ]:
        assert router.run(command, check=False).returncode == status, command
        if message:
            router.wait_for("rirudar", message)
    assert router.read("/sys/class/net/bond1/bonding/miimon") == "70\n"
    assert "tun" in loaded(router)


def test_lists_and_further_folders(router):
    router.run("""
        folder=/tmp/extra/modules/$(uname -r)
        mkdir -p $folder /tmp/lists
        head -c 100 /lib/modules/*/vrf.ko >$folder/damaged.ko
        sed s/depends=gre/depends=xxx/ /lib/modules/*/ip_gre.ko | sed s/,gre/,xxx/ >$folder/ip_gre.ko
        printf 'damaged\\nip_gre\\nvrf\\n' >/tmp/lists/list
    """)
    assert router.run("LD_LIBRARY_PATH=/tmp/extra kmodloader /tmp/lists", check=False).returncode == 255
    assert "vrf" in loaded(router)
    for message in "section from /tmp/extra/modules/", "1 module could not be probed", "dependency xxx", "- ip_gre - 1":
        assert message in router.run("dmesg").stdout


def test_modinfo_agrees_with_kmod(router):
    def fields(text):
        pairs = (line.partition(":") for line in text.splitlines())
        # kmod writes the type of a parameter without a description in another way.
        return sorted((key, "".join(c for c in value if c not in " \t():")) for key, _, value in pairs if key != "filename")

    files = sorted(MODULES.glob("*.ko"))
    ours = router.run("for file in " + " ".join(file.name for file in files) + "; do modinfo $file; echo @@; done")
    for file, text in zip(files, ours.stdout.split("@@\n")[:-1], strict=True):
        own_text = text.split("\nfilename:")[0]  # other modules may have this one's name as an alias
        assert fields(own_text) == fields(subprocess.check_output(["/usr/sbin/modinfo", file], text=True)), file.name
    assert router.run("modinfo ext4").stdout.startswith("name:\t\text4\nfilename:\t(builtin)\n")
