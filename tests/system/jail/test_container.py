"""vozez as an OCI runtime: a bundle over the image's own tree goes created, running and stopped, and what the
container sees agrees with its config.json."""

import json

import pytest

SCRIPT = """
echo "host: $(hostname)"
echo "domain: $(cat /proc/sys/kernel/domainname)"
echo "limit: $(prlimit --nofile --noheadings --output SOFT,HARD)"
capsh --print | grep -E '^(Current:|Bounding set)'
echo "root: $(findmnt --noheadings --output OPTIONS /)"
lsns --noheadings --output TYPE,NS | sed 's/^/ns /'
echo "shadow: $(stat -c %s /etc/shadow)"
head -c 1 /dev/kmsg || echo kmsg refused
mknod /run/null c 1 3 && echo mknod allowed
echo "pid: $$"
echo ready
exec sleep 1000
"""

BUNDLE = {
    "ociVersion": "1.0.2",
    "hostname": "box",
    "annotations": {"purpose": "test"},
    "process": {
        "args": ["/bin/sh", "-c", SCRIPT],
        "env": ["PATH=/usr/sbin:/usr/bin:/sbin:/bin:/tmp/lab/bin"],
        "cwd": "/",
        "capabilities": {
            "bounding": ["CAP_NET_RAW", "CAP_KILL", "CAP_MKNOD"],
            "effective": ["CAP_NET_RAW", "CAP_MKNOD"],
            "permitted": ["CAP_NET_RAW", "CAP_KILL", "CAP_MKNOD"],
            "inheritable": [],
        },
        "rlimits": [{"type": "RLIMIT_NOFILE", "soft": 77, "hard": 88}],
        "noNewPrivileges": True,
    },
    "root": {"path": "/", "readonly": True},
    "mounts": [
        {"destination": "/proc", "type": "proc", "source": "proc", "options": ["nosuid", "noexec", "nodev"]},
        {"destination": "/run", "type": "tmpfs", "source": "tmpfs", "options": ["nosuid", "size=64k"]},
    ],
    "linux": {
        "namespaces": [{"type": "pid"}, {"type": "mount"}, {"type": "ipc"}, {"type": "uts"}],
        "resources": {"pids": {"limit": 20}, "memory": {"limit": 33554432}, "devices": [{"allow": False}]},
        "devices": [{"type": "c", "path": "/dev/kmsg", "major": 1, "minor": 11, "fileMode": 0o644}],
        "sysctl": {"kernel.domainname": "inside.example"},
        "maskedPaths": ["/etc/shadow"],
        "readonlyPaths": ["/proc/sys"],
    },
}

CGROUP = "/sys/fs/cgroup/containers/box/box"


def hook(name, **more):
    return {"path": "/bin/sh", "args": ["sh", "-c", f"echo hook {name}"], **more}


HOOKS = {
    "createRuntime": [hook("createRuntime")],
    "createContainer": [hook("createContainer")],
    "startContainer": [hook("startContainer")],
    "poststart": [hook("poststart")],
    "poststop": [{"path": "/bin/sleep", "args": ["sleep", "100"], "timeout": 1}, hook("poststop")],
}


def test_a_bundle_goes_created_running_and_stopped(router):
    router.write("/tmp/bundle/config.json", json.dumps({**BUNDLE, "hooks": HOOKS}))
    container = router.start("vozez -n box -J /tmp/bundle; echo status $?")
    router.wait_for("ubus call container.box state", '"created"')
    state = router.ubus("container.box", "state")
    assert state["ociVersion"] == "1.0.2" and state["id"] == "box" and state["bundle"] == "/tmp/bundle"
    assert state["annotations"] == {"purpose": "test"}
    assert router.run(f"cat {CGROUP}/pids.max").out == "20"
    assert router.run(f"cat {CGROUP}/memory.max").out == "33554432"
    assert "cgroup_device" in router.run(f"bpftool cgroup show {CGROUP}").out

    router.ubus("container.box", "start")
    container.wait_for_output("ready\n")
    lines = container.output.splitlines()
    said = dict(line.split(": ", 1) for line in lines if ": " in line)
    assert said["host"] == "box"
    assert said["domain"] == "inside.example"
    assert said["limit"].split() == ["77", "88"]
    # Root keeps the whole bounding set across the exec: the lock bits are set, not the bits themselves.
    assert said["Current"] == "cap_kill,cap_net_raw,cap_mknod=ep"
    bounding = next(line for line in lines if line.startswith("Bounding set ="))
    assert set(bounding.split("=", 1)[1].split(",")) == {"cap_kill", "cap_net_raw", "cap_mknod"}
    assert "ro" in said["root"].split(",")
    assert said["shadow"] == "0"
    assert "kmsg refused" in lines and "mknod allowed" in lines
    assert "Operation not permitted" in container.output
    assert said["pid"] == "1"
    assert router.ubus("container.box", "state")["status"] == "running"
    # The namespaces that the bundle asks for are the container's own; the others are the host's.
    inside = {words[1]: words[2] for words in (line.split() for line in lines) if words[:1] == ["ns"]}
    assert set(inside) == {"pid", "mnt", "ipc", "uts", "net", "user", "cgroup"}
    container_pid = state["pid"]
    for kind, number in inside.items():
        assert router.run(f"readlink /proc/{container_pid}/ns/{kind}").out == f"{kind}:[{number}]"
        shared = router.run(f"readlink /proc/1/ns/{kind}").out == f"{kind}:[{number}]"
        assert shared == (kind in {"net", "user", "cgroup"}), kind

    assert router.run("ubus call container.box start", check=False).returncode != 0
    router.run("""ubus call container.box kill '{"signal": 9}'""")
    container.wait_for_output("status 9\n")
    hooks = [line.split()[1] for line in container.output.splitlines() if line.startswith("hook ")]
    # The container's startContainer and the runtime's poststart run side by side.
    assert hooks[:2] == ["createRuntime", "createContainer"] and hooks[-1] == "poststop"
    assert sorted(hooks[2:4]) == ["poststart", "startContainer"]
    assert "exited with signal: 9" in container.output  # the hook that outlived its time
    assert router.run(f"test -e {CGROUP}", check=False).returncode == 1


def test_the_object_comes_back_with_a_new_bus_daemon(router):
    router.write("/tmp/again/config.json", json.dumps(BUNDLE))
    container = router.start("vozez -n again -J /tmp/again; echo status $?")
    router.wait_for("ubus call container.again state", '"created"')
    bus = router.run("pidof ravad").out
    router.run(f"kill -KILL {bus}")
    router.wait_for(f"pidof ravad && ! pidof ravad | grep -qw {bus}")
    router.wait_for("ubus call container.again state", '"created"')
    router.ubus("container.again", "start")
    container.wait_for_output("ready\n")
    router.run("""ubus call container.again kill '{"signal": 9}'""")
    container.wait_for_output("status 9\n")


def test_a_hung_set_up_can_be_stopped(router):
    # A frozen cgroup holds the container's first process before it can tell vozez that it is there.
    router.run("mkdir -p /sys/fs/cgroup/frozen && echo 1 >/sys/fs/cgroup/frozen/cgroup.freeze")
    router.write("/tmp/hung/config.json",
                 json.dumps({**BUNDLE, "linux": {**BUNDLE["linux"], "cgroupsPath": "/frozen/hung"}}))
    container = router.start("vozez -n hung -J /tmp/hung; echo status $?")
    router.wait_for("grep -q . /sys/fs/cgroup/frozen/hung/cgroup.procs")
    assert router.ubus("container.hung", "state")["status"] == "creating"
    child = router.read("/sys/fs/cgroup/frozen/hung/cgroup.procs").strip()
    router.run(f"kill -TERM $(sed -n 's/^PPid:\\s*//p' /proc/{child}/status)")
    container.wait_for_output("status 9\n")
    router.run("rmdir /sys/fs/cgroup/frozen")


def test_invalid_bundles_are_refused(router):
    without_uts = {**BUNDLE["linux"], "namespaces": [{"type": "pid"}, {"type": "mount"}], "sysctl": {}}
    for change, message in [
        ({"ociVersion": "1.1.0"}, "jail: unsupported ociVersion 1.1.0"),
        ({"mounts": None}, "jail: parsing of OCI JSON spec has failed: No data available (61)"),
        # Nothing of a bundle reaches the router: its forwarding, its kernel, its name.
        ({"linux": {**BUNDLE["linux"], "sysctl": {"net.ipv4.ip_forward": "0"}}},
         "jail: sysctl net.ipv4.ip_forward needs a net namespace of the container's own"),
        ({"linux": {**BUNDLE["linux"], "sysctl": {"kernel.panic": "0"}}},
         "jail: sysctl kernel.panic belongs to no namespace and would change the host"),
        ({"linux": without_uts}, "jail: hostname box needs a uts namespace of the container's own"),
    ]:
        bundle = {**BUNDLE, **change}
        bundle = {key: value for key, value in bundle.items() if value is not None}
        router.write("/tmp/bad/config.json", json.dumps(bundle))
        result = router.run("vozez -n bad -J /tmp/bad", check=False)
        assert result.returncode == 1 and message in result.stderr
    assert "needs a named jail" in router.run("vozez -J /tmp/bad", check=False).stderr
    assert router.read("/proc/sys/net/ipv4/ip_forward").strip() == "1"
    assert router.run("hostname").out != "box"


def test_a_bundle_in_debug_shows_its_mounts_and_device_program(router):
    bundle = json.loads(json.dumps(BUNDLE))
    bundle["process"]["args"] = ["/bin/true"]
    router.write("/tmp/debugged/config.json", json.dumps(bundle))
    said = router.run("vozez -d 1 -n debugged -i -J /tmp/debugged").stderr
    assert 'jail: mount flags(00000002) propagation(00000000) fsopts "size=64k"' in said  # /run: nosuid
    rules = said[said.index("cgroup devices:\n") :].splitlines()
    assert rules[1] == "a > devices.deny" and rules[2] == "c 10:200 rwm > devices.allow"
    program = rules[rules.index("generated cgroup-devices eBPF program:") + 1 :]
    assert program[0] == " [idx]\tcode\t dest\t src\t off\t imm"
    assert program[1] == " [000]\t61\t  2\t  1\t0000\t0"  # the device type, from the context
    assert "jail: applying cgroup2 pids.max=\"20\"" in said


def test_a_user_namespace_bundle_has_its_maps_and_propagation(router):
    script = "cat /proc/self/uid_map /proc/self/gid_map; findmnt -n -o PROPAGATION /mnt 2>&1 || echo none; id -u"
    bundle = {
        "ociVersion": "1.0.2",
        "process": {"args": ["/bin/sh", "-c", script], "env": ["PATH=/usr/sbin:/usr/bin:/sbin:/bin:/tmp/lab/bin"]},
        "root": {"path": "/", "readonly": True},
        "mounts": [{"destination": "/mnt", "type": "bind", "source": "/tmp", "options": ["rbind", "shared"]}],
        "linux": {
            "namespaces": [{"type": kind} for kind in ["user", "network", "pid", "mount", "ipc", "uts"]],
            "uidMappings": [{"containerID": 0, "hostID": 100000, "size": 65536}],
            "gidMappings": [{"containerID": 0, "hostID": 200000, "size": 1000}],
        },
    }
    router.write("/tmp/mapped/config.json", json.dumps(bundle))
    lines = router.run("vozez -n mapped -i -J /tmp/mapped").stdout.splitlines()
    assert [line.split() for line in lines[:2]] == [["0", "100000", "65536"], ["0", "200000", "1000"]]
    assert lines[2:] == ["shared", "0"]


@pytest.mark.parametrize("kind", ["option", "bundle"])
def test_the_console_is_the_service_managers(router, kind):
    name = f"console{kind}"
    script = f'[ -t 0 ] && [ -t 1 ] && echo "{name} on a terminal"; read line; echo "got $line"; exec sleep 1000'
    if kind == "option":
        jail = {"name": name, "console": True, "procfs": True}
        instance = {"command": ["/bin/sh", "-c", script], "jail": jail, "stderr": True}
    else:
        bundle = json.loads(json.dumps(BUNDLE))
        bundle["process"].update(args=["/bin/sh", "-c", script], terminal=True)
        router.write(f"/tmp/{name}/config.json", json.dumps(bundle))
        instance = {"bundle": f"/tmp/{name}", "jail": {"name": name, "immediately": True}, "stderr": True}
    router.ubus("container", "add", name=name, instances={"main": instance})
    # What the container writes before anyone attaches goes to the system log.
    router.wait_for("rirudar", f"{name} on a terminal")
    said = router.run(f"jail-probe console {name} 'typed\n' 'got typed'").stdout
    assert "got typed" in said
    assert "jail: using guest console /dev/pts/" in router.run("rirudar").out
    router.ubus("container", "delete", name=name)
