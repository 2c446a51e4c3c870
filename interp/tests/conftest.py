"""Running scripts that use the host modules."""

import pytest

from tests.native.fixtures import NATIVE

PRELUDE = """
    const fs = require("fs"), uci = require("uci"), ubus = require("ubus"), uloop = require("uloop");
    function same(actual, expected) {
        if (sprintf("%J", actual) != sprintf("%J", expected))
            die(sprintf("got %J instead of %J", actual, expected));
    }
    function say(text) { print(text, "\\n"); fs.stdout.flush(); }
"""


def script_command(code, *arguments):
    """The collector runs at every allocation, so that whatever a module fails to hold on to is freed at once."""
    return ["zeder", "-S", "-g", "1", "-L", NATIVE / "usr/lib/zeder", "-e", PRELUDE + code, *arguments]


@pytest.fixture
def script(run, tmp_path):
    """Runs a script in `tmp_path`. It has all four modules, `same(actual, expected)` and `say(line)`."""
    return lambda code, *arguments, **options: run(*script_command(code, *arguments), cwd=tmp_path, **options)


@pytest.fixture
def start_script(local, tmp_path):
    """Starts such a script, and waits for it to say "ready"."""
    return lambda *command: local.start(*script_command(*command), cwd=tmp_path).wait_for_output("ready\n")
