"""From a definition to a process, and what happens when either ends or changes."""

import re
import socket
from pathlib import Path

import pytest

from tests.support import TIMEOUT, wait_for

SLEEP = ["sleep", "1000"]
INVALID_ARGUMENT, NOT_FOUND, NOT_SUPPORTED = 2, 4, 8


def shell(script):
    return ["sh", "-c", script]


def with_trap(varoz, trap, **settings):
    """Starts an instance with a signal trap in place, and returns its definition."""
    definition = {"command": shell(f"trap {trap}; echo >/tmp/ready; while :; do sleep 0.1; done"), **settings}
    varoz.set(**definition)
    varoz.wait_for_file("/tmp/ready", "\n")
    return definition


def test_the_process_gets_its_environment_limits_and_identity(varoz, sandbox):
    varoz.set(
        command=SLEEP,
        env={"A": "1 2"},
        nice=7,
        limits={"nofile": "100 200", "fsize": "5000000000", "cpu": "junk", "other": "1"},
        user="ntp",
        group="network",
        pidfile="/tmp/pid",
    )
    proc = Path(f"/proc/{varoz.pid()}")
    # The new name comes early in exec; the environment and the loader's descriptors are settled once it sleeps.
    wait_for(lambda: (proc / "comm").read_text() == "sleep\n" and (proc / "stat").read_text().split()[2] == "S")

    status, limits = (proc / "status").read_text(), (proc / "limits").read_text()
    assert "Uid:\t123\t123\t123" in status and "Gid:\t101\t101\t101" in status
    assert int(re.search(r"SigIgn:\t(\w+)", status)[1], 16) & 1 << 12 == 0  # SIGPIPE
    assert re.search(r"open files +100 +200", limits) and re.search(r"file size +5000000000 +unlimited", limits)
    assert (proc / "stat").read_text().split()[18] == "7"
    assert b"A=1 2" in (proc / "environ").read_bytes().split(b"\0")
    assert sorted(fd.name for fd in (proc / "fd").iterdir()) == ["0", "1", "2"]
    assert sandbox.read("/tmp/pid") == f"{proc.name}\n"

    varoz.call("delete", name="s")
    wait_for(lambda: varoz.call("list") == {})
    assert not proc.exists() and not sandbox.path("/tmp/pid").exists()


def test_faulty_definitions_start_nothing(varoz, sandbox):
    sandbox.run("rm /sbin/vozez")
    invalid = [{"nice": 21}, {"env": {"A": 1}}, {"command": ["sleep", 1]}, {"command": "sleep 1000"},
               {"user": "nosuch"}, {"group": "nosuch"}, {"jail": {"requirejail": True}}]  # fmt: skip
    instances = {f"invalid{n}": {"command": SLEEP} | fault for n, fault in enumerate(invalid)}
    instances |= {"error": {"command": SLEEP, "error": ["bad"]}, "empty": {}, "unjailed": {"command": SLEEP, "jail": {}}}
    varoz.call("set", name="s", instances=instances | {"no table": 1})

    listed = varoz.instances()
    assert {name: state["running"] for name, state in listed.items()} == {"empty": False, "error": False, "unjailed": True}
    assert listed["error"]["errors"] == ["bad"]
    assert varoz.process.output.count("Started instance") == 1


def test_only_a_change_that_concerns_the_process_restarts_it(varoz, sandbox):
    sandbox.write("/tmp/conf", "one")
    definition = {"command": SLEEP, "file": ["/tmp/conf"], "netdev": ["late0"]}
    varoz.set(**definition)
    pid = varoz.pid()

    varoz.set(**definition, data={"x": 1}, stdout=True, respawn=[])
    assert varoz.call("signal", name="s", signal=0) is None and varoz.pid() == pid

    for change in ["echo two >/tmp/conf", "ip link add late0 type veth"]:
        sandbox.run(change)
        varoz.set(**definition)
        pid = varoz.wait_for_new_pid(pid)
    varoz.set(**definition, env={"A": "1"})
    varoz.wait_for_new_pid(pid)
    assert varoz.process.output.count("Started instance") == 4


def test_a_reload_signal_replaces_the_restart(varoz):
    definition = with_trap(varoz, "'echo reloaded >/tmp/out' USR1", reload_signal=10)
    pid = varoz.pid()
    varoz.set(**definition, env={"A": "1"})
    varoz.wait_for_file("/tmp/out", "reloaded\n")
    assert varoz.pid() == pid


def test_a_crash_loop_is_given_up(varoz):
    following = varoz.subscribe()
    varoz.set(command=shell("kill -SEGV $$"), respawn=["3600", "0", "2", "ignored"])
    events = [following() for _ in range(10)]

    crash = ["instance.stop", "instance.respawn", "instance.start"]
    assert [kind for kind, _ in events] == ["instance.start", "service.start", *crash * 2, "instance.stop", "instance.fail"]
    assert events[-1][1] == {"service": "s", "instance": "i"}
    assert varoz.wait_for_exit() == 128 + 11
    assert "Instance s::i s in a crash loop 3 crashes" in varoz.process.output


@pytest.mark.parametrize("respawn", [["3600", "0", "-1"], ["3600", "0", "0"], ["0", "0", "1"]])
def test_respawning_without_end(varoz, respawn):
    varoz.set(command=["true"], respawn=respawn)
    wait_for(lambda: varoz.process.output.count("Started instance") > 8)


def test_a_stubborn_process_is_killed_and_a_new_definition_waits_for_that(varoz):
    with_trap(varoz, "'' TERM", term_timeout=1)
    pid = varoz.pid()
    varoz.call("delete", name="s")
    varoz.set(command=SLEEP)
    varoz.wait_for_new_pid(pid)
    assert f"pid {pid} not stopped on SIGTERM, sending SIGKILL instead" in varoz.process.output
    assert not Path(f"/proc/{pid}").exists()


def test_state_and_signal(varoz):
    varoz.call("set", name="s", autostart=False, instances={"i": {"command": SLEEP}})
    assert varoz.call("list")["s"]["autostart"] is False and not varoz.pid()
    assert varoz.request("service", "signal", name="s", instance="i")[0] == NOT_FOUND

    varoz.call("state", name="s", spawn=True)
    assert varoz.request("service", "signal", name="s", signal=999)[0] == INVALID_ARGUMENT
    varoz.call("signal", name="s")
    assert varoz.wait_for_exit() == 128 + 1

    varoz.call("state", name="s", spawn=True)
    varoz.call("state", name="s", spawn=False)
    assert varoz.wait_for_exit() == 128 + 15


def test_the_instance_watchdog_restarts_or_removes(varoz):
    varoz.set(command=SLEEP, respawn=[], watchdog=["1", "1000"])
    pid = varoz.pid()
    assert varoz.request("service", "watchdog", name="s", instance="i", timeout=-1)[0] == INVALID_ARGUMENT
    reply = varoz.call("watchdog", name="s", instance="i", timeout=1)
    assert reply == {"name": "s", "instance": "i", "mode": 1, "timeout": 1}
    varoz.wait_for_new_pid(pid)

    varoz.set("once", command=SLEEP, watchdog=["2", "1"])
    wait_for(lambda: not varoz.instances("once"))


def test_the_instance_watchdog_restarts_what_its_reload_signal_did_not_wake(varoz):
    with_trap(varoz, "'echo hup >>/tmp/hups' HUP", respawn=[], reload_signal=1, watchdog=["1", "1"])
    pid = varoz.pid()
    varoz.wait_for_file("/tmp/hups", "hup\n")
    assert varoz.wait_for_new_pid(pid)


def test_output_reaches_the_log_line_by_line(varoz, sandbox):
    sandbox.stub("/tmp/talker", 'echo "$LD_PRELOAD"; printf "%05000d\\n%s" 1 "50%"; echo " more"; echo oops >&2')
    varoz.set(command=["/tmp/talker"], stdout=True, stderr=True, facility="LOCAL3")

    lines = {}
    for _ in range(5):
        priority, text = re.fullmatch(r"<(\d+)>.{15} talker\[\d+\]: (.*)\n", varoz.syslog.recv(8192).decode()).groups()
        lines.setdefault(int(priority), []).append(text)
    local3 = 19 << 3
    assert lines == {local3 + 6: ["/lib/libsetlbf.so", "0" * 4096, "0" * 903 + "1", "50% more"], local3 + 3: ["oops"]}


def test_neither_a_flood_nor_a_stalled_log_daemon_holds_varoz_up(varoz):
    varoz.set(command=shell("seq 1000 >&2"), stderr=True)
    varoz.wait_for_exit()
    varoz.set("flood", command=["yes"], stdout=True)
    varoz.call("delete", name="flood")
    wait_for(lambda: "flood" not in varoz.call("list"))
    assert [int(varoz.syslog.recv(100).split()[-1]) for _ in range(1000)] == list(range(1, 1001))


FULL_JAIL = {
    "command": ["prog", "arg"], "term_timeout": 9, "seccomp": "/s.json", "user": "ntp", "group": "network",
    "capabilities": "/c.json", "no_new_privs": True, "extroot": "/x", "overlaydir": "/o", "tmpoverlaysize": "1M",
    "env": {"B": "2", "A": "1"},
    "jail": {
        "name": "n", "hostname": "h", "pidfile": "/p", "mount": {"/rw": "1", "/ro": "0"},
        "setns": [{"pid": 7, "namespaces": ["net", "ipc"]}, {"pid": 8}],
        **dict.fromkeys("procfs sysfs ubus udebug log ronly netns userns cgroupsns console".split(), True),
        "immediately": True, "requirejail": True,
    },
}  # fmt: skip


@pytest.mark.parametrize(
    "definition, expected",
    [
        (FULL_JAIL, "vozez -t 9 -n n -h h -S /s.json -U ntp -G network -C /c.json -c -p -s -u -D -l -o -N -f -F -y"
                    " -R /x -O /o -T 1M -i -P /p -E -e A -e B -r /ro -w /rw -j 7:net,ipc -- prog arg"),
        ({"command": ["ignored"], "bundle": "/b"}, "vozez -t 5 -J /b --"),
        ({"command": ["prog"], "trace": True, "seccomp": "/s.json", "jail": {}}, "zedovo prog"),
        ({"command": ["prog"], "seccomp": "/s.json"}, "/s.json seccomp-trace prog"),
    ],
)  # fmt: skip
def test_the_wrappers_command_lines(varoz, sandbox, definition, expected):
    for wrapper in "vozez", "zedovo", "seccomp-trace":
        sandbox.stub(f"/sbin/{wrapper}", f'[ "$(id -u)" = 0 ] && echo $SECCOMP_FILE {wrapper} "$@" >/tmp/out')
    varoz.set(**definition)
    assert varoz.wait_for_exit() == 0
    assert sandbox.read("/tmp/out") == expected + "\n"


def test_a_containers_console_is_relayed_and_its_input_not_logged(varoz):
    (console, console_end), (client, client_end) = socket.socketpair(), socket.socketpair()
    varoz.call("set", path="container", name="c", instances={"i": {"command": SLEEP}})
    assert varoz.call("list") == {} and "c" in varoz.call("list", path="container")
    assert varoz.request("container", "console_set", name="c")[0] == INVALID_ARGUMENT
    assert varoz.request("container", "console_attach", name="c", fds=[client_end.fileno()])[0] == NOT_SUPPORTED

    varoz.call("console_set", path="container", name="c", fds=[console_end.fileno()])
    varoz.call("console_attach", path="container", name="c", instance="i", fds=[client_end.fileno()])
    for sender, receiver, text in [(console, client, b"Password:"), (client, console, b"secret")] * 2:
        receiver.settimeout(TIMEOUT)
        sender.send(text)
        assert receiver.recv(100) == text
    assert "out: Password:" in varoz.process.output and "secret" not in varoz.process.output
    assert "mnt" in varoz.call("get_features", path="container")["namespaces"]
