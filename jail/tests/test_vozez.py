"""vozez in a sandbox, with a bus of its own: what its program and hooks start with, and what must come before the
program runs."""

import json
import signal

from tests.support import wait_for

SIGNALS = "grep -E '^Sig(Blk|Ign)' /proc/self/status | sed \"s/^/$0 /\""


def hook(name):
    return {"path": "/bin/sh", "args": ["sh", "-c", SIGNALS, name]}


def bundle(**process):
    return {
        "ociVersion": "1.0.2",
        "process": {"args": ["/bin/true"], "env": ["PATH=/usr/sbin:/usr/bin:/sbin:/bin"], **process},
        "root": {"path": "/"},
        "mounts": [],
    }


def test_the_program_and_its_hooks_start_with_default_signals(sandbox, sandbox_bus):
    hooks = {stage: [hook(stage)] for stage in ["createRuntime", "startContainer", "poststart", "poststop"]}
    sandbox.write("/tmp/bundle/config.json",
                  json.dumps({**bundle(args=["/bin/sh", "-c", SIGNALS, "program"]), "hooks": hooks}))
    lines = sandbox.run("vozez -n box -i -J /tmp/bundle").stdout.splitlines()
    said = {tuple(line.split()[:2]): line.split()[2] for line in lines}
    # Nothing blocked, and SIGPIPE, which vozez's own loop ignores, at its default.
    for stage in [*hooks, "program"]:
        assert int(said[stage, "SigBlk:"], 16) == 0, lines
        assert int(said[stage, "SigIgn:"], 16) & 1 << (signal.SIGPIPE - 1) == 0, lines


def test_the_container_answers_from_its_first_hook_on(sandbox, sandbox_bus):
    state = {"path": "/bin/sh", "args": ["sh", "-c", "ubus -S call container.box state"],
             "env": ["PATH=/usr/sbin:/usr/bin:/sbin:/bin"]}
    sandbox.write("/tmp/bundle/config.json", json.dumps({**bundle(), "hooks": {"createRuntime": [state]}}))
    said = sandbox.run("vozez -n box -i -J /tmp/bundle").stdout
    assert json.loads(said)["status"] == "creating"


def test_nothing_starts_without_the_bus(sandbox):
    ran = {"path": "/bin/sh", "args": ["sh", "-c", "echo hook ran"]}
    sandbox.write("/tmp/bundle/config.json",
                  json.dumps({**bundle(args=["/bin/echo", "program ran"]), "hooks": {"createRuntime": [ran]}}))
    sandbox.write("/tmp/caps.json", json.dumps({"bounding": ["cap_kill"]}))
    for command in ["vozez -n box -i -P /tmp/pid -J /tmp/bundle", "vozez -P /tmp/pid -C /tmp/caps.json -- /bin/echo ran"]:
        result = sandbox.run(command, check=False)
        assert (result.returncode, result.stdout) == (1, ""), command
        assert "jail: Connection to ubus failed" in result.stderr
        assert not sandbox.path("/tmp/pid").exists(), command


def test_additional_groups_of_a_user_without_capabilities(sandbox, sandbox_bus):
    user = {"uid": 1000, "gid": 1000, "additionalGids": [5, 20, 1000]}
    program = ["/bin/grep", "-E", "^(Uid|Gid|Groups):", "/proc/self/status"]
    sandbox.write("/tmp/bundle/config.json", json.dumps(bundle(args=program, user=user)))
    said = dict(line.split(":", 1) for line in sandbox.run("vozez -n box -i -J /tmp/bundle").stdout.splitlines())
    assert said["Uid"].split() == ["1000"] * 4 and said["Gid"].split() == ["1000"] * 4
    assert said["Groups"].split() == ["5", "20"]


def test_every_hook_ends_before_vozez_does(sandbox, sandbox_bus):
    def after(seconds, name):
        return {"path": "/bin/sh", "args": ["sh", "-c", f"sleep {seconds}; echo {name}"]}

    # A poststart hook that outlives the container, and one that the poststop hooks outlive.
    for poststart, poststop in [(0.3, 1), (1, 0.3)]:
        hooks = {"poststart": [after(poststart, "poststart")],
                 "poststop": [after(poststop, "poststop1"), after(0, "poststop2")]}
        sandbox.write("/tmp/bundle/config.json", json.dumps({**bundle(), "hooks": hooks}))
        lines = sandbox.run("vozez -n box -i -J /tmp/bundle; echo vozez $?").stdout.splitlines()
        assert lines[-1] == "vozez 0" and lines.index("poststop1") < lines.index("poststop2"), lines
        assert sorted(lines[:-1]) == ["poststart", "poststop1", "poststop2"], lines


def test_what_vozez_reports_besides_debugging(sandbox, sandbox_bus):
    sandbox.write("/tmp/caps.json", json.dumps({"bounding": ["cap_kill"]}))
    sandbox.write("/etc/ld.so.conf", "/lib\ninclude /nowhere/*.conf\n")
    said = sandbox.run("vozez -C /tmp/caps.json -- /bin/true").stderr
    for line in ["jail: glob failed on /nowhere/*.conf", "jail: dropping capability cap_chown (0) from bounding set"]:
        assert line in said.splitlines(), said


def test_real_time_signals_reach_the_program(sandbox, sandbox_bus):
    sandbox.write("/tmp/caps.json", json.dumps({"bounding": ["cap_kill"]}))
    script = "trap 'echo got 40' 40; trap 'echo got TERM; exit 0' TERM; echo ready; while :; do sleep 0.1; done"
    jail = sandbox.start("vozez", "-n", "rtforward", "-C", "/tmp/caps.json", "--", "/bin/sh", "-c", script)
    wait_for(lambda: "ready\n" in jail.output)
    for signal_number, answer in [(40, "got 40\n"), (signal.SIGTERM, "got TERM\n")]:
        sandbox.run(f'for p in /proc/[0-9]*; do [ "$(cat $p/comm)" = rtforward ] && kill -{signal_number} ${{p#/proc/}}; done; true')
        wait_for(lambda: answer in jail.output)
    assert jail.wait() == 0
    assert "got 40\ngot TERM\n" in jail.output
