"""How long the boot takes, and that PID 1 neither grows nor slows down with use."""

import re
import statistics

SLEEPER = '{"name": "%s", "instances": {"i": {"command": ["sleep", "9999"], "stderr": true}}}'
IDLE = '{"name": "%s", "instances": {"i": {"command": ["true"]}}, "triggers": [["config.change", ["run_script", "true"]]]}'


def footprint(router):
    """PID 1's private memory in KiB, and what its descriptors lead to."""
    memory = re.search(r"RssAnon:\s+(\d+)", router.read("/proc/1/status"))[1]
    return int(memory), sorted(router.run("for fd in /proc/1/fd/*; do readlink $fd; done").out.split())


def repeat(router, first, last, command):
    """Runs a command in which $n counts, and returns the milliseconds that each run took."""
    script = f"for n in $(seq {first} {last}); do {command} || exit; done"
    clock = "cut -d ' ' -f 1 /proc/uptime"
    began, ended = map(float, router.run(f"{clock}; {script}; {clock}", timeout=800).out.split())
    return (ended - began) * 1000 / (last - first + 1)


def define(template):
    return f"ubus call service set \"$(printf '{template}' s$n)\""


def test_boot_time(fresh_lab):
    router = fresh_lab.router(append="printk.time=1")
    stamps = {text: float(time) for time, text in re.findall(r"\[ *([\d.]+)\] \w+: (.*?)\r", router.console.text)}

    # The system log has another clock, so a mark relates the two.
    uptime = float(router.run("logger mark; cat /proc/uptime").out.split()[0])
    log = router.wait_for("rirudar -t", "mark").stdout
    complete, mark = (float(re.search(rf"\[([\d.]+)\] .*: {text}\n", log)[1]) for text in ("- init complete -", "mark"))
    stamps["- init complete -"] = uptime - (mark - complete)

    alive = stamps["Console is alive"]
    print()
    for stage in "- preinit -", "- early -", "- ubus -", "- init -", "- init complete -":
        print(f"{stage:20} {stamps[stage] - alive:6.2f} s after the console")


def test_services_and_events_leave_nothing_behind(router):
    def churn(cycles, bursts):
        repeat(router, 1, cycles, define(SLEEPER) + ' && ubus call service delete "{\\"name\\":\\"s$n\\"}"')
        repeat(router, 1, bursts, "send-uevent -n 100 ACTION=add SUBSYSTEM=x DEVNAME=x MAJOR=240 MINOR=0 && ubus call system board >/dev/null")
        # A process can be gone before PID 1 has heard of its end and let go of its pipe.
        router.wait_for("! ubus call service list | grep -q '\"s[0-9]*\":'")
        return footprint(router)

    before, after = churn(50, 5), churn(1000, 100)
    for moment, (memory, descriptors) in ("before", before), ("after", after):
        print(f"\nPID 1 {moment}: {memory} KiB, {len(descriptors)} descriptors", end="")
    # Fewer is no leak: the first count may catch a passing descriptor, such as the pipe of a script that runs.
    assert after[0] <= before[0] + 32 and len(after[1]) <= len(before[1]), (before[1], after[1])


def test_the_thousandth_service_costs_about_as_much_as_the_tenth(router):
    def cost(first):
        return statistics.median(repeat(router, n, n + 9, define(IDLE)) for n in range(first, first + 30, 10))

    early = cost(1)
    repeat(router, 31, 970, define(IDLE))
    late = cost(971)
    print(f"\nadding a service: {early:.1f} ms at first, {late:.1f} ms with a thousand")
    assert late <= 2 * early
