"""The uci command: its output, its edits, and the files that it leaves."""

import random

import pytest

from config.tests.conftest import NETWORK

INVALID, MISSING, PARSE, DUPLICATE = (
    f"uci: {text}\n" for text in ("Invalid argument", "Entry not found", "Parse error", "Duplicate entry")
)

SHOWN = """\
network.lan=interface
network.lan.proto='static'
network.lan.dns='one' 'two words' 'it'\\''s'
network.@device[0]=device
network.@device[0].name='eth0'
network.br=device
network.@device[2]=device
"""


def test_reading(store):
    for command, expected in {
        "show": SHOWN,
        "SHOW network": SHOWN,
        "-X show network": SHOWN.replace("@device[0]", "cfg020f15").replace("@device[2]", "cfg040f15"),
        "show network.@device[0]": "network.cfg020f15=device\nnetwork.cfg020f15.name='eth0'\n",
        "-d , show network.lan.dns": "network.lan.dns='one','two words','it'\\''s'\n",
        "get network.lan": "interface\n",
        "get network.lan.dns": "one 'two words' it's\n",
        "get network.@device[-3].name": "eth0\n",
        "get network.@[0].proto": "static\n",
        "export network": "package network\n" + NETWORK,
        "-n -N export": "package network\n" + NETWORK,
    }.items():
        assert store.uci(*command.split()) == expected, command
    assert "config device 'cfg040f15'\n" in store.uci("-n", "export", "network")


def test_refusals_change_nothing(store):
    for command, message in {
        "get absent.a.b": MISSING,
        "get network.lan.absent": MISSING,
        "get network.@device[3]": MISSING,
        "get network.@device[-4]": MISSING,
        "get network.@device[x]": INVALID,
        "get network.@device[0]x": INVALID,
        "get network.a.b.c": PARSE,
        "get network.lan.a-b": PARSE,
        "get network.lan.proto=1": "",
        "-q get network.absent": "",
        "export sub/../network": PARSE,
        "export sub/network": INVALID,
        "add .hidden t": MISSING,
        "set network.lan.proto": INVALID,
        "set network.lan.proto=\x01": PARSE,
        "set network.absent.proto=x": INVALID,
        "set network.@device[9]=device": INVALID,
        "set network.lan=a\tb": INVALID,
        "add network a\tb": INVALID,
        "add_list network.lan=x": INVALID,
        "delete network": INVALID,
        "delete network.lan.absent": MISSING,
        "delete network.lan.dns=abc": "",
        "rename network.lan=a-b": INVALID,
        "rename network.lan=br": DUPLICATE,
        "rename network.lan.proto=dns": DUPLICATE,
        "reorder network.lan": MISSING,
        "reorder network.absent=0": MISSING,
        "reorder network.lan=first": INVALID,
        "revert network.lan=1": "",
        "-f /absent batch": "uci: No such file or directory\n",
        "-f /dev/null -f /dev/null batch": "Too many input files.\n",
    }.items():
        result = store.attempt(*command.split(" "))
        assert (result.returncode, result.stdout, result.stderr) == (1, "", message), command
    assert not store.changes.exists()


def test_usage(store):
    for command, status in {"": 0, "-Z show": 0, "help": 0, "frob": 255, "get": 255, "show a b": 255, "-m import": 255}.items():
        result = store.attempt(*command.split())
        assert (result.returncode, result.stderr[:10]) == (status, "Usage: uci"), command


def test_output_that_cannot_be_written_is_an_error(store, run):
    assert run(f"uci -c {store.config} export >/dev/full", check=False).stderr == "uci: I/O error\n"


def test_every_edit_from_change_file_to_commit(store):
    edits = [  # command, its record, and its line in "changes"
        ("set network.lan.proto=static", None, None),
        ("set network.lan.absent=", "network.lan.absent=''", "network.lan.absent=''"),
        ("del_list network.lan.proto=static", None, None),
        ("delete network.lan.dns=5", None, None),
        ("reorder network.lan=0", None, None),
        ("add_list network.lan.proto=-x", "|network.lan.proto='-x'", "network.lan.proto+='-x'"),
        ("add_list network.lan.dns=one", "|network.lan.dns='one'", "network.lan.dns+='one'"),
        ("del_list network.lan.dns=one", "~network.lan.dns='one'", "network.lan.dns-='one'"),
        ("del network.lan.dns=0", "-network.lan.dns='0'", "-network.lan.dns"),
        ("add network rule", "+network.cfg0592bd='rule'", "network.cfg0592bd='rule'"),
        ("set network.@rule[0].a=b='c", "network.cfg0592bd.a='b='\\''c'", "network.cfg0592bd.a='b='\\''c'"),
        ("set network.@device[0].name=", "network.cfg020f15.name=''", "network.cfg020f15.name=''"),
        ("ren network.@device[0]=eth", "@network.cfg020f15='eth'", "network.cfg020f15='eth'"),
        ("rename network.lan.dns=ns", "@network.lan.dns='ns'", "network.lan.dns='ns'"),
        ("set network.eth=port", "network.eth='port'", "network.eth='port'"),
        ("delete network.@device[-1]", "-network.cfg040f15", "-network.cfg040f15"),
        ("reorder network.lan=1", "^network.lan='1'", "network.lan='1'"),
        ("reorder network.br=99", "^network.br='99'", "network.br='99'"),
    ]
    printed = "".join(store.uci(*command.split()) for command, _, _ in edits)
    assert printed == "cfg0592bd\n"
    assert store.changes.read_text().splitlines() == [record for _, record, _ in edits if record]
    assert store.uci("changes").splitlines() == [line for _, _, line in edits if line]
    assert store.package.read_text() == NETWORK

    store.uci("commit")
    assert store.package.read_text() == (
        "\nconfig port 'eth'\n"
        "\nconfig interface 'lan'\n\tlist proto 'static'\n\tlist proto '-x'\n\tlist ns 'it'\\''s'\n"
        "\nconfig rule\n\toption a 'b='\\''c'\n"
        "\nconfig device 'br'\n\n"
    )
    assert store.changes.read_text() == ""

    store.uci("set", "network.lan.proto=dhcp")
    assert store.uci("show", "network.lan").splitlines()[1] == "network.lan.proto='dhcp'"


def test_revert_takes_whole_records(store):
    for edit in "s=t", "s.a=first\nnetwork.lan.proto=x\n", "s.b=2", "lan.mtu=3\nnetwork.s.a='4'":
        store.uci("set", f"network.{edit}")
    store.uci("revert", "network.s.a")
    assert store.uci("show", "network.s") == "network.s=t\nnetwork.s.b='2'\n"
    store.uci("revert", "network.s")
    assert store.uci("changes") == "network.lan.mtu='3\nnetwork.s.a='\\''4'\\'''\n"
    store.uci("revert", "network")
    assert store.uci("show") == SHOWN


def test_damaged_records_do_not_take_others_along(store):
    store.saved.mkdir()
    store.changes.write_text(
        "other.lan.proto='x'\nnetwork.@device[0].name='x'\nnetwork.lan.proto='x' junk\n|network.lan='x'\n"
        "\n^network.lan.proto='1'\nnetwork.lan.proto\n@network.lan='a b'\nnetwork.lan.proto='tor"
    )
    store.uci("set", "network.br.mtu=9000")
    assert store.uci("changes") == "network.br.mtu='9000'\n"


def test_search_path_order_and_state(store, tmp_path):
    first, state = tmp_path / "first", tmp_path / "state"
    for options, item in ([], "saved"), (["-t", first], "first"), (["-P", state], "state"):
        store.uci(*options, "add_list", f"network.br.order={item}")
    assert store.uci("get", "network.br.order") == "saved\n"
    assert store.uci("-p", first, "-p", f"{first}/", "get", "network.br.order") == "first saved\n"
    assert store.uci("-p", first, "-P", state, "get", "network.br.order") == "first saved state\n"

    store.uci("-P", state, "commit")
    assert store.package.read_text() == NETWORK
    store.uci("-p", first, "commit")
    assert store.uci("get", "network.br.order") == "first saved\n"
    assert (first / "network").read_text() == "|network.br.order='first'\n"


def test_commit_keeps_modes_and_links_and_spares_an_unchanged_file(store, tmp_path):
    real = store.package.rename(tmp_path / "real")
    real.chmod(0o640)
    store.package.symlink_to(real)
    store.config.chmod(0o750)
    inode = real.stat().st_ino
    store.uci("commit")
    assert real.stat().st_ino == inode

    store.uci("set", "network.br.mtu=9000")
    store.uci("commit")
    assert store.package.is_symlink() and "9000" in real.read_text()
    assert [path.stat().st_mode & 0o777 for path in (real, store.changes, store.saved)] == [0o640, 0o640, 0o750]


def test_override_directory_and_explicit_path(store):
    store.override.mkdir()
    (store.override / "network").write_text("config t s")
    store.uci("set", "network.s.a=1")
    assert store.uci("-C", "", "show") == SHOWN
    store.uci("commit")
    assert (store.override / "network").read_text() == "\nconfig t 's'\n\toption a '1'\n\n"
    assert store.package.read_text() == NETWORK

    store.uci("-C", "", "set", "network.br.unseen=1")
    store.uci("delete", f"{store.package}.lan.dns=0")
    assert store.package.read_text() == NETWORK.replace("\tlist dns 'one'\n", "")


def test_import(store):
    store.uci("import", input="package a\nconfig t s\npackage b\nconfig u\n")
    store.uci("-m", "import", "c", input="package ignored\nconfig v s\n")
    for name in "skipped.bak", "directory/":
        (store.config / name).mkdir() if name.endswith("/") else (store.config / name).write_text("junk")
    assert store.uci("show") == "a.s=t\nb.@u[0]=u\nc.s=v\n" + SHOWN
    assert (store.config / "a").stat().st_mode & 0o777 == 0o600

    store.uci("-m", "import", "a", input="config t s\n option x 1\nconfig t\n list y 2\n")
    assert (store.config / "a").read_text() == "\nconfig t 's'\n\n"
    assert store.uci("show", "a") == "a.s=t\na.s.x='1'\na.@t[1]=t\na.@t[1].y='2'\n"

    for text, message in {
        "package ../escape\n": INVALID,
        "package .hidden\n": INVALID,
        "package d\npackage d\n": DUPLICATE,
        "package d\nbad\n": "uci: Parse error (invalid command) at line 2, byte 3\n",
        "package d\nbad": "uci: Parse error (invalid command) at line 2, byte 3\n",
    }.items():
        assert store.attempt("import", input=text).stderr == message
    assert not (store.config / "d").exists()


def test_lenient_parsing_reports_and_goes_on(store):
    store.package.write_text("config a s\n bad line\n option x 1 extra\nconfig b s\n")
    result = store.attempt("-S", "show")
    assert (result.returncode, result.stdout) == (0, "network.s=b\nnetwork.s.x='1'\n")
    assert result.stderr == "Parse error (invalid command) at line 2, byte 4\n"
    assert store.attempt("-S", "-s", "show").returncode == 1


def test_batch(store, tmp_path):
    script = tmp_path / "script"
    script.write_text(
        "set network.br.a='two\nlines'\n\n# comment\nset a b c\nbatch\nget network.absent\n"
        "add network rule\nadd network rule\nget network.br.a\nExit\nget network.lan\n"
    )
    result = store.attempt("-f", script, "batch")
    assert (result.returncode, result.stdout) == (0, "cfg0592bd\ncfg0692bd\ntwo\nlines\n")
    assert result.stderr == "Too many arguments\nUnknown command\n" + MISSING
    assert "(EOF with unterminated ') at line 1" in store.attempt("batch", input="get 'x").stderr


@pytest.mark.parametrize("shell", [["dash"], ["bash"], ["busybox", "ash"]], ids=lambda shell: shell[-1])
def test_hostile_packages_survive_the_store_and_the_shell(store, run, tmp_path, shell):
    chance = random.Random(shell[-1])
    in_types = [*"'\"\\#;|&<>(){}*?~!=.-a", "$(>pwned)", "`>pwned`", "$HOME"]
    in_values = [*in_types, " ", "\t", "\n", "\r\n", "\\\n", "é", "\udcff"]

    def text(pieces, least):
        return "".join(chance.choices(pieces, k=chance.randint(least, 8)))

    def quoted(word):
        return '"' + word.replace("\\", "\\\\").replace('"', '\\"') + '"'

    name = "-$(>pwned)#'"
    committed, saved = (
        [
            statement
            for _ in range(100)
            for statement in (
                ["config", text(in_types, 1)],
                ["option", "a", text(in_values, 1)],
                ["list", "b", text(in_values, 0)],
            )
        ]
        for _ in range(2)
    )
    for options, statements in ([], committed), (["-m"], saved):
        source = "".join(f"{word} {' '.join(map(quoted, rest))}\n" for word, *rest in statements)
        store.uci(*options, "import", name, input=source)
    store.uci("commit")
    exported = store.uci("export", name)
    store.uci("import", input=exported)
    assert store.uci("export", name) == exported

    functions = "".join(f"{word}() {{ printf '%s\\0' {word} \"$@\"; }}\n" for word in ("package", "config", "option", "list"))
    seen = run(*shell, "-c", functions + 'eval "$(cat)"', input=exported, cwd=tmp_path).stdout.split("\0")[:-1]
    assert seen == ["package", name] + [word for statement in committed + saved for word in statement]
    assert not (tmp_path / "pwned").exists()
