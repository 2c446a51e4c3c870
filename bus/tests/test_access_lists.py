"""Access lists, with clients that really run as other users."""

import grp
import json
import os
import pwd
import signal
from contextlib import contextmanager

import pytest

from tests.native.bus_peer import ACL_OBJECT, ADD_OBJECT, LOOKUP, MONITOR_OBJECT, SUBSCRIBE
from tests.support import wait_for


@contextmanager
def identity(uid, gid, groups):
    original = os.getgroups()
    os.setgroups(groups)
    os.setegid(gid)
    os.seteuid(uid)
    try:
        yield
    finally:
        os.seteuid(0)
        os.setegid(0)
        os.setgroups(original)


def connect(bus, user="nobody", group="nogroup", groups=()):
    with identity(pwd.getpwnam(user).pw_uid, grp.getgrnam(group).gr_gid, [grp.getgrnam(name).gr_gid for name in groups]):
        return bus.peer()


def write(bus, **files):
    for name, content in files.items():
        path = bus.acl_directory / f"{name}.json"
        path.write_text(content if isinstance(content, str) else json.dumps(content))
        path.chmod(0o644)


def reload(bus, **files):
    """Returns the new generation."""
    write(bus, **files)
    watcher = bus.peer()
    watcher.listen("ubus.acl.sequence")
    bus.daemon.signal(signal.SIGHUP)
    return watcher.next()["data"]["sequence"]


def may_send(peer, names):
    return [name for name in names.split() if peer.send_event(name) == 0]


def test_publishing_listening_and_sending(bus):
    reload(bus, rules={"user": "nobody", "publish": ["one", "many.*", "", 5], "listen": ["foo", "bar*"], "send": ["s*"]})
    peer = connect(bus)
    published = {"one": 0, "one.more": 2, "on": 2, "many.a": 0, "many": 2, "": 2, "foo": 2}
    assert {path: peer.status(ADD_OBJECT, objpath=path) for path in published} == published
    heard = {"foo": 0, "foo*": 6, "food": 6, "*": 6, "bar": 0, "bar*": 0, "barn*": 0, "ba*": 6, "s": 6}
    assert {pattern: peer.listen(pattern) for pattern in heard} == heard
    assert may_send(peer, "s sun foo r") == ["s", "sun"]
    assert peer.call(MONITOR_OBJECT, "add")[0] == connect(bus, "root").call(MONITOR_OBJECT, "add")[0] == 6


def test_calling_and_looking_up(bus):
    reload(bus, rules={"user": "nobody", "access": {"some": {"methods": ["get"]}, "all*": {"methods": ["*"]}}})
    numbers = {}
    for path in "some", "all.of.it", "hidden":
        bus.peer().serve(path, get=lambda _: 0, set=lambda _: 0)
        numbers[path] = bus.peer().lookup(path)

    peer = connect(bus)
    listed = {each["objpath"]: list(each["signature"]) for each in peer.request(LOOKUP)[1]}
    assert listed == {"all.of.it": ["get", "set"], "some": ["get"]}
    assert [peer.call(number, method)[0] for number in numbers.values() for method in ("get", "set")] == [0, 6, 0, 0, 6, 6]


def test_subscribing(bus):
    reload(bus, rules={"user": "nobody", "subscribe": ["open"]})
    root, same_user, same_group = bus.peer(), connect(bus, group="mail"), connect(bus, "mail")
    peer = connect(bus)
    targets = [root.add("open"), root.add("closed"), root.add(), same_user.add(), same_group.add()]
    assert [peer.status(SUBSCRIBE, objid=peer.add(), target=target) for target in targets] == [0, 4, 4, 0, 0]


def test_whom_a_file_is_about(bus):
    files = {
        "user": {"user": "mail", "group": "nogroup"},
        "group": {"group": "news"},
        "no_user": {"user": "nobody-at-all"},
        "no_group": {"group": "no-group-at-all"},
        "nameless": {},
    }
    reload(bus, **{name: content | {"send": [name]} for name, content in files.items()})
    names = " ".join(files)
    assert may_send(connect(bus, "mail"), names) == ["user"]
    assert may_send(connect(bus, group="news"), names) == ["group"]
    assert may_send(connect(bus, groups=["mail", "news"]), names) == ["group"]
    assert may_send(connect(bus, groups=["root"]), names) == []
    with pytest.raises(ConnectionError), identity(54321, 0, []):
        bus.peer()


def test_untrusted_files_are_refused_on_reload(bus):
    names = "good owner group writable executable broken"
    assert reload(bus, **{name: {"user": "nobody", "send": [name]} for name in names.split()}) == 1
    peer = connect(bus)
    assert may_send(peer, names) == names.split()

    os.chown(bus.acl_directory / "owner.json", 1, 0)
    os.chown(bus.acl_directory / "group.json", 0, 1)
    os.chmod(bus.acl_directory / "writable.json", 0o664)
    os.chmod(bus.acl_directory / "executable.json", 0o645)
    os.mkfifo(bus.acl_directory / "pipe.json")
    assert reload(bus, broken="{") == 2
    assert may_send(peer, names) == ["good"]

    for file in bus.acl_directory.iterdir():
        file.unlink()
    bus.daemon.signal(signal.SIGHUP)
    peer.drain()
    assert may_send(peer, names) == ["good"]
    assert peer.call(ACL_OBJECT, "query") == (0, [{"seq": 2, "acl": []}])


def test_an_owner_follows_its_free_form_rules(bus, local):
    reload(bus, a={"user": "mail", "access": {"sam*": {"acl": {"level": 1}}, "other": {"acl": {}}}})
    local.start("bus-sample-server", bus.socket)
    bus.ubus("-t0", "wait_for", "sample")
    expected = {"mail:@sample": {"level": 1}}
    wait_for(lambda: bus.call("sample", "report")["acl"] == expected)

    reload(bus, a={"user": "mail"}, b={"group": "news", "access": {"sample": {"acl": {"level": 2}}}})
    wait_for(lambda: bus.call("sample", "report")["acl"] == {":news@sample": {"level": 2}})

    # A new daemon may have other lists, and the owner goes on hearing of their reloads.
    bus.daemon.stop(signal.SIGKILL)
    write(bus, b={"group": "news", "access": {"sample": {"acl": {"level": 3}}}})
    bus.start()
    bus.ubus("-t0", "wait_for", "sample")
    wait_for(lambda: bus.call("sample", "report")["acl"] == {":news@sample": {"level": 3}})
    reload(bus, b={"group": "news", "access": {"sample": {"acl": {"level": 4}}}})
    wait_for(lambda: bus.call("sample", "report")["acl"] == {":news@sample": {"level": 4}})


def test_the_shipped_files(sandbox, sandbox_bus):
    for path in "hotplug.dhcp", "hotplug.ntp":
        sandbox_bus.peer().serve(path, call=lambda _: 0, other=lambda _: 0)

    # The checkout may lie where other users cannot look, so they keep root's right to search.
    def status(user, *arguments):
        keep_searching = ["--inh-caps=+dac_read_search", "--ambient-caps=+dac_read_search"]
        become = ["/usr/bin/setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups", *keep_searching]
        return sandbox.run(*become, "ubus", "-S", "call", *arguments, check=False).returncode

    assert [status("dnsmasq", "hotplug.dhcp", method) for method in ("call", "other")] == [0, 6]
    assert [status("ntp", path, "call") for path in ("hotplug.ntp", "hotplug.dhcp")] == [0, 4]
