"""The module ubus, beside the ubus command and the Python client."""

import json

import pytest

SERVER = """
    const bus = ubus.connect(ARGV[0]);
    let object;
    ubus.guard(e => say(`guard: ${e.message}`));
    object = bus.publish("demo", {
        echo: {args: {text: "", small: 1, large: 1 << 40, flag: true, list: []}, call: request => request.args},
        info: {call: request => request.info},
        status: {call: request => request.args.code},
        silent: {call: request => null},
        raise: {call: request => die("broken")},
        twice: {call: request => {
            request.reply({n: 1}, ubus.STATUS_CONTINUE);
            request.reply({n: 2});
            same([request.reply({n: 3}), ubus.error()], [null, "Invalid argument: Reply has already been sent"]);
        }},
        later: {call: request => {
            request.defer();
            uloop.timer(1, () => request.reply({late: true}));
            return {ignored: true};
        }},
        announce: {call: request => ({sent: object.notify("news", request.args)})},
        poll: {call: request => {
            let log = [];
            object.notify({type: "question", data_cb: reply => push(log, reply),
                           status_cb: (index, status) => push(log, [index, status]), cb: () => request.reply({log})});
        }},
        files: {call: request => {
            const ends = fs.pipe();
            ends[1].write(uc(fs.fdopen(request.get_fd()).read("all")));
            request.set_fd(ends[0]);
            return 0;
        }},
        channel: {call: request => {
            request.new_channel(call => ({[call.info.method]: call.args.n + 1}), () => say("channel closed"));
            return 0;
        }},
        withdraw: {call: request => say([request.reply(), object.remove(), object.remove()])},
    }, function() { say(`subscribed: ${this.subscribed()}`); });
    say("ready");
    uloop.run();
"""


@pytest.fixture
def server(start_script, bus):
    return start_script(SERVER, bus.socket)


@pytest.fixture
def client(script, bus):
    """Runs a script that has the connection `bus`."""
    return lambda code: script(f"const bus = ubus.connect(ARGV[0]); {code}", bus.socket)


def test_the_command_sees_a_published_object(server, bus):
    peer = bus.peer()
    demo = peer.lookup("demo")
    assert '"echo":{"text":"String","small":"Integer",' in bus.ubus("-v", "list", "demo").out

    message = {"text": "ü", "small": -5, "large": -2**40, "flag": False, "list": [None, {"x": 0.5}]}
    assert bus.call("demo", "echo", **message) == message
    assert bus.call("demo", "later") == {"late": True}
    assert bus.ubus("-S", "call", "demo", "twice").out.split() == ['{"n":1}', '{"n":2}']
    info = bus.call("demo", "info")
    assert (info["object"], info["method"]) == ({"id": demo, "name": "demo", "path": "demo"}, "info")
    assert info["acl"] == {"user": "root", "group": "root", "object": "demo"}

    for method, data, status in [("echo", {"text": 1}, 2), ("none", {}, 3), ("status", {"code": 6}, 6),
                                 ("status", {"code": 15}, 9), ("raise", {}, 9), ("echo", {}, 0)]:
        assert peer.call(demo, method, data)[0] == status
    assert server.output == "ready\nguard: broken\n"

    listener = bus.start_ubus("-S", "subscribe", "demo")
    server.wait_for_output("subscribed: true")
    assert bus.call("demo", "announce", n=1) == {"sent": True}
    assert json.loads(listener.wait_for_output("\n").output) == {"news": {"n": 1}}

    assert bus.call("demo", "withdraw") is None
    server.wait_for_output("[ true, true, null ]")
    assert bus.ubus("list").out == ""
    bus.daemon.stop()
    assert server.wait() == 0


def test_calls(server, client):
    client("""
        same([bus.list(), bus.list("de*")[0].echo], [["demo"], {text: 3, small: 5, large: 4, flag: 7, list: 1}]);
        same(bus.call("demo", "echo", {a: [1, die, 2], f: die, big: 0xffffffffffffffff}), {a: [1, 2], big: -1});
        same(bus.call("demo", "twice"), {n: 1});
        same(bus.call({object: "demo", method: "twice", "return": "multiple"}), [{n: 1}, {n: 2}]);
        same([bus.call("demo", "silent", null, "ignore"), bus.error()], [null, null]);
        same([ubus.connect(ARGV[0], 1).call("demo", "silent"), ubus.error(true)], [null, ubus.STATUS_TIMEOUT]);
        same(type(bus.call(ubus.SYSTEM_OBJECT_ACL, "query").acl), "array");

        let log = [];
        // The next call on the bus may take in the reply, so the abort comes first.
        const note = (...what) => push(log, what), aborted = bus.defer("demo", "echo", {}, die), cut = aborted.abort();
        const awaited = bus.defer("demo", "twice", null, note, note);
        same([cut, awaited.completed(), awaited.await(), awaited.completed()], [true, false, true, true]);
        bus.defer({object: "demo", method: "status", data: {code: 4}, cb: status => uloop.end(note(status))});
        uloop.run();
        same(log, [[{n: 1}], [{n: 2}], [0, {n: 1}], [4]]);""")


def test_failures(server, client):
    client("""
        const other = ubus.connect(ARGV[0]), cycle = {}, invalid = "Invalid argument: ";
        cycle.a = cycle.b = cycle;
        for (let _, c in [
            [() => bus.call("none", "x"), "Not found: Failed to resolve object name 'none'"],
            [() => bus.call("demo", "x"), "Method not found: Failed to invoke function 'x' on object 'demo'"],
            [() => bus.call("demo", "raise"), "Failed to invoke function 'raise' on object 'demo'"],
            [() => bus.call("demo"), invalid + "Argument method is required"],
            [() => bus.call("demo", "echo", []), invalid + "Argument data is not an object"],
            [() => bus.call([], "echo"), invalid + "Argument object is not string or integer"],
            [() => bus.call("demo", "echo", {}, "both"), invalid + "Invalid return mode argument"],
            [() => bus.call("demo", "echo", cycle), invalid + "Data is too large or nested too deeply"],
            [() => bus.publish("x"), invalid + "Either methods or subscribe callback required"],
            [() => bus.publish("x", {m: 1}), invalid + "Method 'm' field 'call' is not a function value"],
            [() => bus.publish("demo", {}), invalid + "Unable to add ubus object"],
            [() => bus.remove(other.listener("x", die)), invalid + "Listener belongs to different connection"],
            [() => bus.remove(bus), invalid + "Unhandled resource type"],
            [() => other.disconnect() && other.list(), "Connection failed: Connection is closed"],
            [() => ubus.connect("none"), "Connection failed: Unable to connect to ubus socket"],
        ])
            same([c[0](), ubus.error(), ubus.error()], [null, c[1], null]);""")


def test_descriptors_and_channels(server, client):
    client("""
        let received;
        fs.writefile("file", "sent");
        bus.call({object: "demo", method: "files", fd: fs.open("file"), fd_cb: fd => received = fs.fdopen(fd)});
        same(received.read("all"), "SENT");

        bus.call({object: "demo", method: "channel", fd_cb: fd => received = ubus.open_channel(fd)});
        same(received.request("first", {n: 1}), {first: 2});
        let answer;
        received.defer("second", {n: 2}, (status, reply) => uloop.end(answer = reply));
        uloop.run();
        same([answer, received.disconnect()], [{second: 3}, true]);""")
    server.wait_for_output("channel closed")


def test_subscribers_and_events(server, client):
    client("""
        const other = ubus.connect(ARGV[0]);
        let log = [];
        const note = what => uloop.end(push(log, what));

        const listener = bus.listener("a.*", (type, data) => note([type, data]));
        same([other.event("b"), other.event("a.b", {n: 1}), uloop.run(), bus.remove(listener)], [true, true, 0, true]);

        const subscriber = bus.subscriber(request => ({about: request.info.method}), id => note(type(id)), ["d?mo"]);
        other.defer("demo", "poll", {}, (status, reply) => note(reply.log));
        uloop.run();
        same([subscriber.unsubscribe("demo"), subscriber.subscribe("demo")], [true, true]);
        other.call("demo", "withdraw");
        uloop.run();
        same(log, [["a.b", {n: 1}], [{about: "question"}, [1, 0]], "int"]);""")


def test_the_default_connection_is_opened_once_and_again_after_it_was_closed(sandbox, sandbox_bus):
    sandbox.run("zeder", "-e", """
        import { publish, list, disconnect } from "ubus";
        const sockets = () => length(require("fs").lsdir("/proc/self/fd"));
        publish("mine", {});
        const before = sockets();
        assert(list()[0] == "mine" && sockets() == before);
        assert(disconnect() && sockets() == before - 1);
        assert(type(list()) == "array" && sockets() == before);""")
