"""The choices that preinit offers, and a board that brings its own scripts."""

import re
import subprocess

from tests.system.lab.router import BOOT_TIMEOUT, SHELL_PROMPT

PROMPT = "to select the debug level"
SSH = "ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null root@192.168.1.1"

# The keys must arrive in time even on a loaded machine.
PATIENT = {"/lib/preinit/01_patient": "fs_failsafe_wait_timeout=300\n"}


def test_failsafe_mode_by_key(fresh_lab):
    laptop = fresh_lab.lan.host("192.168.1.2/24")
    with fresh_lab.lan.capture("udp port 4919") as capture:
        router = fresh_lab.router(wait=False, files=PATIENT)
        router.console.expect(r"Press the \[f\] key and hit \[enter\] to enter failsafe mode", BOOT_TIMEOUT)
        destination, payload = capture.wait_for("udp", "ip.dst", "udp.payload")[0]
    assert destination == "192.168.1.255"
    assert bytes.fromhex(payload) == b"\xde\xadPlease press button now to enter failsafe".ljust(1001, b"\0")

    router.console.send("x\nf\n")
    router.console.expect("FAILSAFE MODE active")
    router.console.expect(SHELL_PROMPT)
    router.console.send("sh -c 'echo sleep$((1+1)); sleep 1000'\n")
    router.console.expect("sleep2")
    router.console.send("\x03")
    router.console.expect(SHELL_PROMPT)
    router.console.send('echo "<$USER $TERM $PREINIT>"; exit\n')
    router.console.expect("<root vt102 >")
    router.console.expect("FAILSAFE MODE active")

    assert laptop.wait_for(f"{SSH} 'hostname; ls /tmp/failsafe'").out == "Kestova-failsafe\n/tmp/failsafe"

    # The lock alone does not end the wait; with a request, even one that init cannot use, it does.
    laptop.run(f"{SSH} 'lock -u /tmp/.failsafe; lock -w /tmp/.failsafe; sleep 2; pgrep -f /etc/preini[t]'")
    laptop.run(f"{SSH} touch /tmp/sysupgrade")
    router.console.expect("- early -")


def test_failsafe_mode_by_kernel_argument(fresh_lab):
    router = fresh_lab.router(wait=False, append="failsafe=1")
    router.console.expect("FAILSAFE MODE active", BOOT_TIMEOUT)
    assert PROMPT not in router.console.text


def test_a_debug_level_and_a_board_with_credentials(fresh_lab):
    laptop = fresh_lab.lan.host("192.168.1.2/24")
    keys = ["one", "two"]
    for key in keys:
        laptop.run(f"ssh-keygen -q -t ed25519 -N '' -f /tmp/{key}")
    add_keys = "; ".join(f"ucidef_set_ssh_authorized_key '{laptop.read(f'/tmp/{key}.pub').strip()}'" for key in keys)
    password_hash = subprocess.check_output(["openssl", "passwd", "-6", "open sesame"], text=True).strip()
    board = f"""
        . /lib/functions/uci-defaults.sh
        board_config_update; ucidef_set_root_password_hash '{password_hash}'; {add_keys}; board_config_flush
    """
    run_once = {"/etc/uci-defaults/98-fails": "exit 1", "/etc/uci-defaults/99-works": "uci set system.ntp.enabled=0"}
    files = PATIENT | run_once | {"/etc/board.d/10_test": board, "/etc/rc.local": "echo booted >/dev/console"}
    router = fresh_lab.router(wait=False, files=files, nics=[fresh_lab.lan])
    router.console.expect(PROMPT, BOOT_TIMEOUT)
    router.console.send("3\n")
    router.console.expect("booted", BOOT_TIMEOUT)

    router.console.send("\n")
    router.console.expect("login: ")
    router.console.send("root\n")
    router.console.expect("Password: ")
    router.console.send("open sesame\n")
    router.console.expect(SHELL_PROMPT)
    assert "There is no root password" not in router.console.text

    router.attach()
    assert "DBGLVL=3" in router.read("/proc/1/environ")
    assert router.run("ls /etc/uci-defaults; uci get system.ntp.enabled").out == "98-fails\n0"
    router.run("uci get network.lan && ! uci get network.wan")

    for key in keys:
        assert laptop.wait_for(f"{SSH} -i /tmp/{key} -o BatchMode=yes hostname").out == "Velmorandix"
    offered = laptop.run(f"{SSH} -v -o PreferredAuthentications=none -o BatchMode=yes true", check=False).stderr
    assert re.findall(r"Authentications that can continue: (.*?)\r?$", offered, re.M) == ["publickey"]
