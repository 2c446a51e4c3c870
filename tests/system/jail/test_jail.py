"""vozez on the real kernel: the jails of the default boot, a jail's file system, identity and capabilities,
signals, and seccomp policies."""

import json

NTPD_CAPABILITIES = 0x2000400  # cap_net_bind_service and cap_sys_time


def jailed_pids(router, program):
    script = f'for p in /proc/[0-9]*; do [ "$(readlink $p/exe)" = {program} ] && echo ${{p#/proc/}}; done; true'
    return router.run(script).out.split()


def status_field(router, pid, name):
    for line in router.read(f"/proc/{pid}/status").splitlines():
        key, _, value = line.partition(":")
        if key == name:
            return value.split()
    raise KeyError(name)


def test_the_default_daemons_run_jailed(router):
    router.wait_for("pidof dnsmasq")
    router.wait_for("pidof ntpd")
    for program in ["/usr/sbin/dnsmasq", "/usr/sbin/ntpd"]:
        pids = jailed_pids(router, program)
        assert pids, program
        for pid in pids:
            assert router.run(f"test -e /proc/{pid}/root/etc/shadow", check=False).returncode == 1, program
            assert router.run(f"test -e /proc/{pid}/root{program}").ok
    ntpd = jailed_pids(router, "/usr/sbin/ntpd")[0]
    assert status_field(router, ntpd, "Uid")[:2] == ["123", "123"]
    assert int(status_field(router, ntpd, "CapEff")[0], 16) == NTPD_CAPABILITIES
    # A jail says what it runs and how it ended at information level; nothing of it is a warning or worse.
    jail_lines = [line for line in router.run("rirudar").out.splitlines() if "jail: " in line]
    assert jail_lines and all(".info vozez: jail: " in line for line in jail_lines), jail_lines


def test_a_jail_sees_only_what_is_staged(router):
    hosts = router.read("/etc/hosts")
    assert router.run("vozez -r /etc/hosts -- /bin/cat /etc/hosts").stdout == hosts
    refused = router.run("vozez -r /etc/hosts -- /bin/cat /etc/passwd", check=False)
    assert refused.returncode == 1 and "No such file" in refused.stderr
    # The jail's first process fails inside its own root, and still reaches the system log.
    missing = router.run("vozez -r /etc/hosts -- /bin/nowhere", check=False)
    assert missing.returncode == 1 and "jail: failed to execve /bin/nowhere" in missing.stderr
    assert "vozez: jail: failed to execve /bin/nowhere: No such file or directory" in router.run("rirudar").out
    usage = router.run("vozez -- /bin/true", check=False)
    assert usage.returncode == 1
    assert usage.stderr.startswith("jail: Not using namespaces, capabilities or seccomp !!!\n\nvozez <options>")
    assert "vozez: jail: Not using namespaces, capabilities or seccomp !!!" in router.run("rirudar").out
    assert router.run("vozez -N -- /bin/true", check=False).stderr == "jail: netns needs a named jail\n"
    assert router.run("vozez -T 123456789 -- /bin/true", check=False).returncode == 1
    # What a jail made for its masks is gone with it; only running jails keep their roots.
    assert router.run("ls -d /tmp/vozez-mask-* 2>/dev/null || true").out == ""


def test_the_jail_has_its_own_namespaces_and_devices(router):
    listing = router.run("vozez -p -h inside -r /bin/ls -r /bin/hostname -- /bin/sh -c 'hostname; ls /dev; echo $$'")
    lines = listing.stdout.split()
    assert lines[0] == "inside"
    assert {"null", "zero", "full", "random", "urandom", "tty", "pts", "shm", "ptmx"} <= set(lines)
    assert lines[-1] == "1"


def test_user_and_capabilities_survive_the_switch(router):
    router.write(
        "/tmp/caps.json",
        json.dumps({key: ["cap_net_bind_service"] for key in
                    ["bounding", "effective", "inheritable", "permitted", "ambient"]}),
    )
    status = router.run("vozez -U nobody -C /tmp/caps.json -p -- /bin/cat /proc/self/status").stdout
    fields = dict(line.split(":", 1) for line in status.splitlines())
    assert fields["Uid"].split()[:2] == ["65534", "65534"]
    assert int(fields["CapAmb"], 16) == 1 << 10
    assert int(fields["CapBnd"], 16) == 1 << 10
    assert int(fields["NoNewPrivs"]) == 0


def test_environment_records(router):
    out = router.run("FOO=bar vozez -e FOO -e UNSET -h env -- /usr/bin/env").stdout.splitlines()
    assert "FOO=bar" in out and "container=vozez" in out
    assert not any(line.startswith("UNSET") for line in out)


def test_sigterm_reaches_the_program_and_sigkill_follows(router):
    script = "trap 'echo got term' TERM; echo ready; while :; do sleep 1; done"
    jail = router.start(f"vozez -n termtest -t 1 -r /bin/sleep -- /bin/sh -c \"{script}\"; echo status $?")
    jail.wait_for_output("ready\n")
    router.run('for p in /proc/[0-9]*; do [ "$(cat $p/comm)" = termtest ] && kill -TERM ${p#/proc/}; done; true')
    jail.wait_for_output("got term\n")
    jail.wait_for_output("status 9\n")


def test_traced_policy_runs_the_program(router):
    # Traced as the jail runs it, without an environment.
    router.run("env -i /sbin/zedovo -f /tmp/traced.json /bin/sh -c 'ls / >/dev/null; (echo child)'")
    policy = json.loads(router.read("/tmp/traced.json"))
    names = policy["syscalls"][0]["names"]
    assert {"rt_sigaction", "sigreturn", "rt_sigreturn", "exit_group", "exit"} <= set(names)
    assert "clone" in names or "fork" in names or "vfork" in names
    assert policy["defaultAction"] == "SCMP_ACT_KILL_PROCESS"
    out = router.run("vozez -S /tmp/traced.json -r /bin/ls -- /bin/sh -c 'ls / >/dev/null; (echo child)'")
    assert out.stdout == "child\n"
    assert router.run("zedovo", check=False).returncode == 255


def test_a_refused_call_fails_and_is_reported(router):
    router.run("zedovo -f /tmp/full.json /bin/sh -c 'echo $$; true'")
    policy = json.loads(router.read("/tmp/full.json"))
    names = policy["syscalls"][0]["names"]
    assert "getpid" in names
    names.remove("getpid")
    router.write("/tmp/no-getpid.json", json.dumps(policy))
    router.run("rm -f /tmp/sh.*.violations.json")
    out = router.run("SECCOMP_FILE=/tmp/no-getpid.json seccomp-trace /bin/sh -c 'echo $$; true'")
    assert out.ok
    report = router.run("cat /tmp/sh.*.violations.json").stdout
    assert json.loads(report)["syscalls"][0]["names"] == ["getpid"]
    assert "tried to call non-whitelisted syscall: getpid (see /tmp/no-getpid.json)" in router.run("rirudar").out
    # Under the jail the same policy kills.
    assert router.run("vozez -S /tmp/no-getpid.json -r /bin/ls -- /bin/sh -c 'echo $$'", check=False).returncode != 0


def strace_names(text):
    names = set()
    for line in text.splitlines():
        call = line.split(None, 1)[1] if line[:1].isdigit() else line
        if "(" in call and not call.startswith(("+++", "---", "<...")):
            names.add(call.split("(", 1)[0])
        elif "resumed>" in call:
            names.add(call.split()[1])
    return names


def test_the_tracer_follows_forks_and_threads(router):
    router.run("strace -f -qq -o /tmp/probe.strace jail-probe family")
    text = router.read("/tmp/probe.strace")
    seen = strace_names(text)
    # The probe's first call of its own is getppid: from there on the tracer must see everything strace saw.
    lines = text.splitlines()
    main_on = strace_names("\n".join(lines[next(i for i, line in enumerate(lines) if "getppid(" in line) :]))
    router.run("env -i /sbin/zedovo -f /tmp/probe.json /tmp/lab/bin/jail-probe family")
    traced = set(json.loads(router.read("/tmp/probe.json"))["syscalls"][0]["names"])
    fixed = {"rt_sigaction", "sigreturn", "rt_sigreturn", "exit_group", "exit"}
    assert {"getppid", "sched_yield", "uname", "clone", "wait4"} <= traced  # main's, the thread's, the child's
    assert main_on <= traced, main_on - traced
    assert traced - fixed <= seen, traced - fixed - seen
    assert router.run("vozez -S /tmp/probe.json -- /tmp/lab/bin/jail-probe family").stdout == "family done\n"


def test_a_user_namespace_maps_root_to_the_user(router):
    script = "cat /proc/self/uid_map; grep ^Uid: /proc/self/status; ls /dev"
    out = router.run(f"vozez -f -U nobody -p -r /bin/cat -r /bin/grep -r /bin/ls -- /bin/sh -c '{script}'").stdout
    lines = out.split()
    assert lines[:8] == ["0", "65534", "1", "Uid:", "0", "0", "0", "0"]
    assert {"null", "zero", "urandom"} <= set(lines)


def test_overlays_and_a_read_only_root(router):
    script = "echo kept >/new && cat /new; echo x >/etc/hosts && echo overlay wrote; echo y >/dev/shm/f && echo shm wrote"
    out = router.run(f"vozez -T 1M -r /bin/cat -r /etc/hosts -- /bin/sh -c '{script}'", check=False).stdout
    assert out.splitlines() == ["kept", "shm wrote"]  # /etc/hosts stays a read-only bind
    out = router.run(f"vozez -o -r /bin/cat -- /bin/sh -c '{script}' 2>&1", check=False).stdout
    assert "kept" not in out and "shm wrote" in out


def test_joining_a_pid_namespace_and_keeping_an_overlay(router):
    router.run("rm -f /tmp/holder.pid")
    holder = router.start("vozez -n holder -P /tmp/holder.pid -p -r /bin/sleep -- /bin/sleep 1000; echo status $?")
    router.wait_for("test -s /tmp/holder.pid")
    pid = router.read("/tmp/holder.pid").strip()
    router.wait_for(f"grep -qx sleep /proc/{pid}/comm")  # the jail's name until the exec
    # The second jail is born in the first one's PID namespace, whose first process is the sleep.
    out = router.run(f"vozez -j {pid}:pid -p -r /bin/cat -- /bin/sh -c 'echo $$; cat /proc/1/cmdline'").stdout
    own, first = out.split("\n", 1)
    assert int(own) > 1 and first.split("\0")[:2] == ["/bin/sleep", "1000"]
    router.run(f"kill -KILL {pid}")
    holder.wait_for_output("status 9\n")

    router.run("rm -rf /tmp/overlay && mkdir /tmp/overlay")
    router.run("vozez -O /tmp/overlay -r /bin/cat -- /bin/sh -c 'echo kept >/new'")
    assert router.read("/tmp/overlay/upper/new") == "kept\n"
    assert router.run("vozez -O /tmp/overlay -r /bin/cat -- /bin/cat /new").stdout == "kept\n"


def test_an_external_root_and_the_debug_dumps(router):
    # A root of its own that holds a shell and the libraries it needs, and nothing of the image.
    router.run(
        """
        rm -rf /tmp/extroot && mkdir -p /tmp/extroot/bin /tmp/extroot/lib /tmp/extroot/etc
        cp /bin/busybox /tmp/extroot/bin/ && ln -s busybox /tmp/extroot/bin/sh && ln -s busybox /tmp/extroot/bin/ls
        ln -s busybox /tmp/extroot/bin/cat
        cp -L /lib/ld-linux-armhf.so.3 /lib/libc.so.6 /lib/libresolv.so.2 /tmp/extroot/lib/
        echo outside >/tmp/extroot/etc/marker
        """
    )
    result = router.run("vozez -d 1 -R /tmp/extroot -p -h ext -- /bin/sh -c 'ls /; cat /etc/marker; echo $$'")
    lines = result.stdout.split()
    assert {"bin", "lib", "etc", "dev", "proc"} <= set(lines) and "usr" not in lines and "sbin" not in lines
    assert lines[-2:] == ["outside", "1"]
    assert "jail: Using namespaces(0x" in result.stderr and "jail: exec-ing /bin/sh" in result.stderr
    assert "jail: adding mount proc /proc bind(0) ro(0) err(1)" in result.stderr
    assert "jail: jail (" in result.stderr and "exited with exit: 0" in result.stderr
    missing = router.run("vozez -R /tmp/nowhere -- /bin/true", check=False)
    assert missing.returncode == 1 and "jail: invalid rootfs path '/tmp/nowhere'" in missing.stderr

    # The seccomp policy's program, as the preload library compiled it.
    router.run("env -i /sbin/zedovo -f /tmp/debug-policy.json /bin/ls /")
    result = router.run("vozez -d 1 -S /tmp/debug-policy.json -r /bin/ls -- /bin/ls /")
    assert result.stdout.startswith("jail: generated seccomp-bpf program:\n")
    dump = result.stderr.splitlines()
    header = dump.index(" [idx]\tcode\t jt\t jf\tk")
    assert dump[header + 1 : header + 4] == [" [000]\t0020\t  0\t  0\t00000004", " [001]\t0015\t  1\t  0\t40000028",
                                            " [002]\t0006\t  0\t  0\t00000000"]
    assert any(line.endswith("\t80000000") for line in dump[header + 4 :])  # the default, which kills the process


def test_the_debug_ring_socket_is_staged(router):
    listener = router.start("rm -f /var/run/udebug.sock; exec socat UNIX-LISTEN:/var/run/udebug.sock,fork /dev/null")
    router.wait_for("test -S /var/run/udebug.sock")
    script = "[ -S /var/run/udebug.sock ] && echo socket; [ -S /dev/log ] && echo log; [ -e /etc/hosts ] || echo bare"
    assert router.run(f"vozez -D -l -- /bin/sh -c '{script}'").stdout.split() == ["socket", "log", "bare"]
    listener.stop()
