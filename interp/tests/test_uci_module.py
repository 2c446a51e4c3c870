"""The module uci, beside the uci command."""

import pytest

NETWORK = """
config interface lan
    option proto static
    list dns a
    list dns b
config rule
    option port 22
config interface wan
"""


@pytest.fixture
def cursor(script, tmp_path):
    """Runs a script that has the cursor `c`."""
    for directory in "config", "override":
        (tmp_path / directory).mkdir()
    (tmp_path / "config/network").write_text(NETWORK)
    (tmp_path / "config/system").write_text("config system main\n")
    return lambda code: script(f"const c = uci.cursor('config', 'saved', 'override'); {code}")


@pytest.fixture
def uci(run, tmp_path):
    return lambda *arguments: run("uci", "-c", "config", "-t", "saved", *arguments, cwd=tmp_path).out


def test_reading(cursor):
    cursor("""
        same([c.get("network", "lan"), c.get("network", "lan", "dns"), c.get("network", "@rule[0]", "port")],
             ["interface", ["a", "b"], "22"]);
        same(c.get_all("network", "lan"),
             {".anonymous": false, ".type": "interface", ".name": "lan", proto: "static", dns: ["a", "b"]});
        same(map(values(c.get_all("network")), s => [s[".index"], s[".anonymous"]]),
             [[0, false], [1, true], [2, false]]);
        same([c.get_first("network", "interface"), c.get_first("network", "rule", "port")], ["lan", "22"]);
        same(c.configs(), ["network", "system"]);""")


def test_failures_change_nothing(cursor):
    cursor("""
        const failing = {
            "Entry not found": [
                () => c.get("network", "none", "x"), () => c.get_all("none"), () => c.get_first("network", "none"),
                () => c.set("network", "none", "x", "1"), () => c.delete("network", "lan", "none"),
                () => c.unload("system"), () => c.changes("none"), () => c.commit("none"),
            ],
            "Invalid argument": [
                () => c.get("network"), () => c.get("network", "lan", 1), () => c.foreach("network", "rule"),
                () => c.set("network", "lan", "dns", []), () => c.set("network", "lan", "dns", ["x", ["y"]]),
                () => c.set("network", "lan", "dns", null), () => c.set("network", "lan", "a.b", "x"),
                () => c.reorder("network", "lan", -1), () => uci.cursor(""), () => uci.cursor(null, null, null, {x: 1}),
            ],
            "Duplicate entry": [() => c.rename("network", "lan", "wan")],
        };
        for (let error, calls in failing)
            for (let i, call in calls)
                same([i, call(), c.error(), uci.error()], [i, null, error, null]);
        c.get("none", "x");
        same([c.changes(), c.error()], [{}, null]);""")


def test_foreach(cursor):
    cursor("""
        let seen = [];
        same(c.foreach("network", "interface", s => { push(seen, s[".index"]); }), true);
        same(c.foreach("network", null, s => { push(seen, s[".name"]); return false; }), true);
        same([seen, c.foreach("network", "none", die)], [[0, 2, "lan"], false]);

        try { c.foreach("network", null, s => die(s[".name"])); } catch (e) { seen = [e.message]; }
        c.foreach("network", null, s => { push(seen, s[".type"]); c.delete("network", "wan"); c.commit("network"); });
        same(seen, ["lan", "interface", "rule"]);""")


def test_edits_show_in_the_command_once_saved_and_in_the_file_once_committed(cursor, uci, tmp_path):
    cursor("""
        same([c.set("network", "guest", "interface"), c.set("network", "guest", "auto", false),
              c.set("network", "lan", "dns", [1.5]), c.list_append("network", "lan", "dns", 2),
              c.list_remove("network", "lan", "dns", 1.5), c.rename("network", "lan", "proto", "kind"),
              c.rename("network", "wan", "uplink"), c.reorder("network", "guest", 0)],
             [true, true, true, true, true, true, true, true]);
        const name = c.add("system", "led");
        const expected = {
            network: [["set", "guest", "interface"], ["set", "guest", "auto", "0"], ["remove", "lan", "dns"],
                      ["list-add", "lan", "dns", "1.5"], ["list-add", "lan", "dns", "2"],
                      ["list-del", "lan", "dns", "1.5"], ["rename", "lan", "proto", "kind"],
                      ["rename", "wan", "uplink"], ["order", "guest", 0]],
            system: [["add", name, "led"]],
        };
        same([c.changes(), c.save(), c.changes()], [expected, true, expected]);""")
    assert (uci("get", "network.@interface[0].auto"), uci("get", "system.@led[0]")) == ("0", "led")
    assert (tmp_path / "config/network").read_text() == NETWORK

    cursor("same([c.revert('system'), keys(c.changes()), c.commit(), c.changes()], [true, ['network'], true, {}])")
    assert (uci("changes"), uci("get", "network.lan.dns"), uci("show", "system")) == ("", "2", "system.main=system")


def test_loading(cursor):
    cursor(r"""
        fs.writefile("override/system", "config system other\n");
        same(c.get_first("system", "system"), "other");
        fs.unlink("override/system");
        same([c.load("system"), c.get_first("system", "system")], [true, "main"]);

        fs.writefile("helpers", "nonsense\nconfig helper ftp\n");
        same([c.load("./helpers"), c.error()], [null, "Parse error"]);
        const lenient = uci.cursor("config", "saved", null, {strict: false});
        same([lenient.load("./helpers"), lenient.get("helpers", "ftp")], [true, "helper"]);
        same([lenient.unload("helpers"), lenient.get("helpers", "ftp")], [true, null]);""")
