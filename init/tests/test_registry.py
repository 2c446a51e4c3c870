"""The registry of services: updates, listings, data, validators and triggers."""

import pytest

from tests.support import wait_for

IDLE = {}  # an instance without a command


def record(text):
    """A trigger's script that adds a line to /tmp/out."""
    return ["run_script", "sh", "-c", f"echo {text} >>/tmp/out"]


def settle(varoz):
    """Returns the lines that triggers have written, once all that were due within 300 ms have run."""
    varoz.call("set", name="marker", triggers=[["settle", ["run_script", "touch", "/tmp/settled"], 300]])
    varoz.call("event", type="settle", data={})
    varoz.sandbox.wait_for("rm /tmp/settled")
    return sorted(varoz.sandbox.run("touch /tmp/out; cat /tmp/out; rm /tmp/out").out.splitlines())


def test_set_replaces_and_add_extends(varoz):
    varoz.call("set", name="s", instances={"a": IDLE, "b": IDLE})
    varoz.call("add", name="s", instances={"c": IDLE})
    varoz.call("set", name="s", data={"k": 1})
    assert list(varoz.instances()) == ["a", "b", "c"]

    varoz.call("update_start", name="s")
    varoz.call("add", name="s", instances={"b": IDLE, "d": IDLE})
    varoz.call("update_complete", name="s")
    assert list(varoz.instances()) == ["b", "d"]

    varoz.call("set", name="s", instances={"e": IDLE})
    varoz.call("delete", name="s", instance="e")
    assert varoz.call("list") == {"s": {"data": {"k": 1}}}

    following = varoz.subscribe()
    varoz.call("delete", name="s")
    assert following() == ("service.stop", {"service": "s"})


def test_statuses_of_bad_requests(varoz):
    varoz.set()
    for method, arguments, status in [
        ("set", {}, 2), ("delete", {}, 2), ("delete", {"name": "x"}, 4), ("delete", {"name": "s", "instance": "x"}, 4),
        ("signal", {"name": "s", "instance": "x"}, 4), ("update_start", {"name": "x"}, 4), ("event", {"type": "t"}, 2),
        ("set_data", {"name": "s"}, 2), ("set_data", {"name": "s", "instance": "x", "data": {}}, 4),
        ("state", {"name": "s"}, 2), ("state", {"spawn": True}, 4), ("watchdog", {"name": "s"}, 4),
    ]:  # fmt: skip
        assert varoz.request("service", method, **arguments) == (status, None), (method, arguments)


def test_the_listing(varoz):
    triggers = [["t", ["run_script", "true"]]]
    shown = {"command": ["prog"], "env": {"A": "1"}, "data": {"d": [1]}, "limits": {"core": "0"}, "netdev": ["lo"],
             "reload_signal": 1, "no_new_privs": True, "user": "ntp", "extroot": "/x", "triggers": triggers}  # fmt: skip
    instance = shown | {"respawn": ["7"], "watchdog": ["2", "0"], "jail": {"name": "j", "log": True, "mount": {"/a": "1"}}}
    validate = [{"package": "p", "type": "t", "data": {"o": "port"}}, {"package": "incomplete"}]
    varoz.call("set", name="s", autostart=False, instances={"i": instance}, triggers=triggers, validate=validate)

    flags = dict.fromkeys("procfs sysfs ubus ronly netns userns cgroupsns console".split(), False)
    shown |= {"running": False, "exit_code": 0, "term_timeout": 5, "respawn": {"threshold": 7, "timeout": 5, "retry": 5},
              "watchdog": {"mode": 2, "timeout": 30}, "jail": {"name": "j", "log": True} | flags, "mount": {"/a": "1"}}  # fmt: skip
    assert varoz.call("list", verbose=True)["s"] == {
        "autostart": False,
        "instances": {"i": shown},
        "triggers": triggers,
        "validate": [{"package": "p", "type": "t", "rules": {"o": "port"}}],
    }
    assert "triggers" not in str(varoz.call("list"))
    assert varoz.call("validate") == {"p": {"t": {"o": "port"}}}
    assert varoz.call("validate", type="other") == {} and varoz.call("validate", service="s") is None


def test_data_is_filtered_and_its_changes_raise_events(varoz):
    varoz.call("set", name="reader", triggers=[["service.data.update", record("%name%")]])
    running = {"command": ["sleep", "1000"]}
    varoz.call("set", name="s", data={"fw": [1], "x": 2}, instances={"i": running | {"data": {"fw": [3]}}, "j": IDLE})
    assert set(settle(varoz)) == {"fw", "x"}
    assert varoz.call("get_data", type="fw") == {"s": {"*": {"fw": [1]}, "i": {"fw": [3]}}}
    assert varoz.call("get_data", name="s", instance="j") == {"s": {"*": {"fw": [1], "x": 2}}}
    assert varoz.call("get_data", name="reader") == {}

    varoz.call("set_data", name="s", data={"fw": [1], "x": 2})
    varoz.call("set_data", name="s", instance="j", data={"quiet": 1})
    assert settle(varoz) == []

    varoz.call("add", name="s", instances={"i": running | {"env": {"A": "1"}, "data": {"new": 1}}})
    assert settle(varoz) == ["fw", "new"]

    varoz.call("delete", name="s")
    wait_for(lambda: "s" not in varoz.call("list"))
    assert settle(varoz) == ["fw", "new", "quiet", "x"]


def test_triggers_match_events_and_go_with_their_owner(varoz):
    only_network = ["if", ["eq", "package", "network"], record("network")]
    instances = {"i": {"triggers": [["interface.*", record("%interface%")]]}}
    varoz.call("set", name="s", instances=instances, triggers=[["config.change", only_network], ["no script"], 1])
    following = varoz.subscribe()

    def raise_events():
        for package in "network", "other":
            varoz.call("event", type="config.change", data={"package": package})
        for kind, name in ("interface.down", "wan"), ("interfac", "no"), ("config.changed", "no"):
            varoz.call("event", type=kind, data={"interface": name, "package": "network"})
        return settle(varoz)

    assert raise_events() == ["network", "wan"]
    assert following() == ("event.trigger", {"type": "config.change", "data": {"package": "network"}})
    assert following() == ("config.change", {"package": "network"})
    varoz.call("delete", name="s", instance="i")
    assert raise_events() == ["network"]
    varoz.call("delete", name="s")
    assert raise_events() == []


def test_a_burst_runs_a_command_once_and_an_event_during_it_once_more(varoz, sandbox):
    sandbox.stub("reload", "echo run >>/tmp/out; until [ -e /tmp/go ]; do sleep 0.05; done")
    varoz.call("set", name="s", triggers=[["e", [["run_script", "reload"]] * 3, 50]])
    varoz.call("event", type="e", data={})
    varoz.wait_for_file("/tmp/out", "run\n")

    for _ in range(3):
        varoz.call("event", type="e", data={})
    sandbox.write("/tmp/go", "")
    varoz.wait_for_file("/tmp/out", "run\nrun\n")
    assert settle(varoz) == ["run", "run"]


def test_watched_objects_feed_the_triggers_even_after_the_bus_has_restarted(varoz, sandbox_bus):
    def notify_until_heard(peer, object_id, word):
        def heard():
            peer.notify(object_id, "thing.changed", {"word": word})
            return word in settle(varoz)

        wait_for(heard, f"the trigger for {word}")

    peer = sandbox_bus.peer()
    early = peer.add("early")
    varoz.set(watch=["early", "late"], triggers=[["thing.*", record("%word%")]])
    notify_until_heard(peer, early, "one")
    notify_until_heard(peer, peer.add("late"), "two")

    sandbox_bus.daemon.stop()
    sandbox_bus.start()
    peer = sandbox_bus.peer()
    early = peer.add("early")
    varoz.connect()
    notify_until_heard(peer, early, "three")


@pytest.mark.parametrize("name, called", [("s", True), ("../init.d/s", False)])
def test_the_init_script_is_told_that_its_service_runs(varoz, sandbox, name, called):
    sandbox.stub("/etc/init.d/s", 'echo "called with $1"')
    sandbox.stub("/etc/init.d/later", "echo done")
    varoz.set(name)
    varoz.set("later")
    varoz.process.wait_for_output("/etc/init.d/later: done")
    assert ("init.d/s running" in varoz.process.output) == called
    if called:
        varoz.process.wait_for_output("/etc/init.d/s: called with running")
