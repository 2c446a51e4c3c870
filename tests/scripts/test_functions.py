"""/lib/functions.sh with its package hooks, and the service functions."""

import pytest
from script_support import configure, fake_proc, record_calls


def library(sandbox, script, **options):
    return sandbox.run(f". /lib/functions.sh; {script}", **options)


def test_values_and_lists(sandbox):
    fake_proc(sandbox, {"cmdline": "a=1 ab=2 * a=x=y\n"})
    for script, expected in [
        ('append v a; append v b ,; append v "" ,; prepend v z :; echo "$v"', "z:a,b"),
        ("append v '$(echo no)'; append v '\"`'; echo \"$v\"; printenv v || :", '$(echo no) "`'),
        ("v='a bc'; list_contains v b || list_contains v '*' || { list_contains v bc && echo yes; }", "yes"),
        ("xor 00f0 ff 1", "000e"),
        ("data_2bin 410042 | hexdump -e '3/1 \"%02x\"'; data_2xor_val 0123456789", "4100420123 4567 89"),
        ("get_bool yes; get_bool disabled 1; get_bool maybe 7", "107"),
        ("cmdline_get_var a; board_name", "1\nx=y\ngeneric"),
        ("ipcalc 10.1.2.3/8; printenv BROADCAST", "10.255.255.255"),
    ]:
        assert library(sandbox, script).out == expected, script


def test_a_loaded_package(sandbox):
    configure(
        sandbox,
        "demo",
        """
        thing first
            text='$(touch /tmp/run) `x` "y"' switch=off item+='a b' item+='*'
        other second
        thing third
        """,
    )
    script = """
        show() { printf '<%s>' "$@"; }
        config_load demo; config_load demo
        config_foreach show thing extra; config_foreach show; echo
        config_list_foreach first item show; config_list_foreach first none show; echo
        config_get first text
        config_get a first item; config_get b first none '$c'; c=kept; config_get c my-sec opt x
        config_get_bool d first switch 1; config_get_bool e first none 1
        show "$a" "$b" "$c" "$d" "$e"
    """
    assert library(sandbox, script).out.splitlines() == [
        "<first><extra><third><extra><first><second><third>",
        "<a b><*>",
        '$(touch /tmp/run) `x` "y"',
        "<a b *><$c><kept><0><1>",
    ]


def test_concurrent_account_changes_are_all_kept(sandbox):
    library(
        sandbox,
        """
        group_add staff 50; group_add_user staff user10
        for n in 1 2 3 4 5 6; do
            user_add user$n & group_add_next team$n & group_add_user staff user$n & group_add_user staff user$n &
        done; wait
        """,
    )
    users, groups = ([line.split(":") for line in sandbox.read(f"/etc/{f}").splitlines()] for f in ("passwd", "group"))
    assert sorted(int(user[2]) for user in users if user[0].startswith("user")) == list(range(32768, 32774))
    assert sorted(int(group[2]) for group in groups if group[0].startswith("team")) == list(range(32768, 32774))
    [staff] = [group for group in groups if group[0] == "staff"]
    assert sorted(staff[3].split(",")) == ["user1", "user10", "user2", "user3", "user4", "user5", "user6"]
    assert "user3:x:0:0:99999:7:::\n" in sandbox.read("/etc/shadow")


def test_a_package_in_an_offline_root(sandbox):
    sandbox.run(
        """
        mkdir -p /image/etc/rc.d /image/lib
        cp /etc/passwd /etc/group /etc/shadow /etc/rc.common /image/etc; cp -r /lib/functions* /image/lib
        """
    )
    for path, content in {
        "etc/init.d/web": "START=80\nstart() { touch /tmp/started; }\n",
        "rootfs-overlay/etc/extra": "",
        "usr/lib/vpkg/info/web.list": "/etc/init.d/web\n",
        "usr/lib/vpkg/info/web.postinst-pkg": "exit 3\n",
        "lib/apk/packages/web.rusers": "web=80:www=88:logs=90,audio=29 helper:helpers\n",
        "lib/apk/packages/web.alternatives": "200:/usr/bin/get:/usr/bin/web-get 5:/usr/bin/put:/usr/bin/web-put\n",
        "lib/apk/packages/rival.alternatives": "100:/usr/bin/put:/usr/bin/rival-put\n",
    }.items():
        sandbox.write(f"/image/{path}", content)
    offline = {"PKG_INSTROOT": "/image"}

    installed = library(sandbox, "default_postinst /x/web.postinst", env=offline, check=False)
    assert (installed.returncode, installed.out) == (3, "add alternative: /usr/bin/get -> /usr/bin/web-get")
    assert "web:x:80:88:web:/var/run/web:/bin/false\nhelper:x:32768:32768:" in sandbox.read("/image/etc/passwd")
    assert {"www:x:88:web", "logs:x:90:web", "audio:x:29:web"} <= set(sandbox.read("/image/etc/group").split())
    sandbox.run("cd /image; test -L etc/rc.d/S80web -a -f etc/extra -a ! -e rootfs-overlay -a ! -e /tmp/started")

    library(sandbox, "pkgname=web; default_prerm", env=offline)
    links = sandbox.run("cd /image; readlink usr/bin/get; readlink usr/bin/put; ls etc/rc.d")
    assert links.out.split() == ["/bin/busybox", "/usr/bin/rival-put"]


@pytest.mark.parametrize("upgrade, actions", [("", ["web enable", "web start"]), ("1", ["web start"])])
def test_a_package_on_the_live_system(sandbox, upgrade, actions):
    calls = record_calls(sandbox, "kmodloader", "/etc/init.d/sysctl", "/etc/init.d/web")
    files = ["modules.d/web", "sysctl.d/web.conf", "uci-defaults/web-good", "uci-defaults/web-bad", "init.d/web"]
    sandbox.write("/lib/apk/packages/web.list", "".join(f"/etc/{file}\n" for file in files))
    sandbox.write("/etc/uci-defaults/web-good", "test -f web-bad")
    sandbox.write("/etc/uci-defaults/web-bad", "exit 1")
    library(sandbox, "pkgname=web; default_postinst", env={"PKG_UPGRADE": upgrade})
    assert calls() == ["kmodloader ", "sysctl restart", *actions]
    assert sandbox.run("cd /etc/uci-defaults; echo web*").out == "web-bad"


def test_service_stop_kills_a_daemon_that_ignores_term(sandbox):
    prelude = ". /lib/functions/service.sh; SERVICE_WRITE_PID=1 SERVICE_DAEMONIZE=1 SERVICE_STOP_TIME=1;"
    sandbox.run(f"{prelude} cp /usr/bin/sleep /tmp/stubborn && ! service_stop /tmp/stubborn")
    sandbox.run(f"{prelude} trap '' TERM; service_start /tmp/stubborn 600")
    sandbox.wait_for(f"{prelude} service_check /tmp/stubborn")
    sandbox.run(f"{prelude} service_stop /tmp/stubborn && ! service_check /tmp/stubborn")

    refused = sandbox.run(f"{prelude} service_start /etc/hosts", check=False)
    assert (refused.returncode, refused.stderr) == (1, "service: file '/etc/hosts' is not executable\n")
