"""verirededu, with jq and the shell as its peers."""

import json

import pytest

DUMP = json.dumps({
    "default": "wan",
    "interface": [
        {
            "interface": "lan", "up": True, "metric": 10, "load": 1.5, "note": "one\ntwo", "data": None,
            "ipv4-address": [{"address": "192.0.2.1", "mask": 24}, {"address": "198.51.100.1", "mask": 25}],
        },
        {"interface": "wan", "up": True, "metric": 4294967296, "route": [{"target": "0.0.0.0", "mask": 0}]},
        {"interface": "Guest/2", "up": False, "metric": -1, "é😀\t'": "escaped"},
    ],
})


@pytest.fixture
def query(run):
    return lambda *arguments, input=DUMP: run("verirededu", *arguments, input=input, check=False)


def test_selection_agrees_with_jq(query, run):
    paths = {
        "$.default": ".default",
        '@.interface[0]["ipv4-address"][-1].*': '.interface[0]["ipv4-address"][-1][]',
        "@.*[*]['metric','interface']": ".interface[] | .interface, .metric",
        "@.interface[-1, 0, 7].interface": ".interface[0, -1].interface",
        r"@.interface[2]['\u00e9\ud83d\ude00\t\'']": """.interface[2]["é😀\\t'"]""",
    }
    conditions = {
        "@.up=true": ".up",
        "@.interface = $.default": '.interface == "wan"',
        "@.metric>10": ".metric > 10",
        "@.metric>=10 && @.metric<=10 || -1=@.metric": ".metric == 10 or .metric == -1",
        "!(@.up=false, @.metric<11)": ".up and .metric >= 11",
        "@.interface<'m' && @.interface!='lan'": '.interface < "lan"',
        "!@.route": 'has("route") | not',
        "@.data": 'has("data")',
        "@.route[@.target='0.0.0.0' && @.mask=0]": ".route",
        "@.metric!='10' || @.load>1 || @.absent!=1 || @.up~/true/ || false": "false",
        r"@.interface~/^guest\/2/i": '.interface == "Guest/2"',
        "@.interface~/l|w/ || @.metric~/^(10|-1)$/e": ".metric < 11",
        "@.note~/^two/ && !@.note~/one.two/ && @.note~/one.two/s": ".note",
    }
    paths |= {f"@.interface[{ours}].interface": f".interface[] | select({its}).interface" for ours, its in conditions.items()}
    for ours, its in paths.items():
        expected = run("jq", "-r", its, input=DUMP).stdout
        result = query("-e", ours)
        assert (result.returncode, result.stdout, result.stderr) == (0 if expected else 1, expected, ""), ours


def test_output_forms(query):
    for arguments, expected in {
        "-e @.interface[1].route -e @.interface[0].data": '[ { "target": "0.0.0.0", "mask": 0 } ]\n',
        "-t @.interface[0].*": "string boolean int double string null array\n",
        "-l 2 -t T=@.interface[*]": r"export T=object\ object; ",
        "-e A=@.interface[0]['up','metric','load','data']": r"export A=1\ 10\ 1.500000; ",
        "-e A=@ -F ,: -F  -Z -e B=@.*": r"export A='default'\ 'interface'; export B='wan',0:1,2; ",
    }.items():
        assert query(*arguments.split(" ")).check().stdout == expected, arguments
    addresses = query("-F", "/ ", "-e", "A=@.interface[0]['ipv4-address'][*]['address','mask']")
    assert addresses.stdout == r"export A='192.0.2.1'/24\ '198.51.100.1'/25; "


def test_export_lines_are_only_data_to_the_shell(query, run, tmp_path):
    words = ["it's", "$(>pwned)", "`>pwned`", '"\\', "a\nb;", "*", "~"] * 2
    separators = ";|&\n'\" \\$(~`>"
    for document in words, dict.fromkeys(words[:7]):
        line = query("-F", separators, "-e", "X=@.*" if document is words else "X=@", input=json.dumps(document)).stdout
        expected = "".join(separator + word for separator, word in zip(["", *separators], document))
        assert run('eval "$LINE"; printf %s "$X"', env={"LINE": line}, cwd=tmp_path).stdout == expected
    assert not list(tmp_path.iterdir())


def test_input_and_statuses(query, tmp_path):
    log, cut = tmp_path / "log", tmp_path / "cut"
    log.write_text("".join(f'{{"n": {n}}}\n' for n in range(100)))
    cut.write_text(log.read_text() + '{"n": 1')
    for arguments, expected in {
        f"-i {cut} -e @.n": (0, "0\n", ""),
        f"-a -i {log} -e @[-1].n": (0, "99\n", ""),
        f"-a -i {cut} -e @[-1].n": (126, "", "Failed to parse json data: unexpected end of data\n"),
        "-a -s null[]7 -t @.*": (0, "null array int\n", ""),
        "-s 42 -e @": (0, "42\n", ""),
        "-e X=@.absent -e @.default": (1, "wan\n", ""),
        "-q -e @. -e @.default": (1, "wan\n", ""),
        "-i /absent -e @": (125, "", "Failed to open /absent: No such file or directory\n"),
        "-s [1 -e @": (126, "", "Failed to parse json data: unexpected end of data\n"),
        "-a -s {}? -e @": (126, "", "Failed to parse json data: unexpected character\n"),
    }.items():
        result = query(*arguments.split())
        assert (result.returncode, result.stdout, result.stderr) == expected, arguments


def test_syntax_errors_point_at_the_place(query):
    for before, rest, message in [
        ("", "", "Expecting Label or '$' or '@'"),
        ("@.", "true", "Expecting Label or '*'"),
        ("@.a ", "b", "Expecting End of file or '.' or '['"),
        ("@[", "]", "Expecting '!' or '$' or '@' or '*' or '(' or Bool or Number or String"),
        ("@[(1=2", "]", "Expecting '&&' or '||' or ',' or ')'"),
        ("@[@~", "'a']", "Expecting /.../"),
        ("@[@~", "/[/]", "Invalid regular expression"),
        ("@.a", "-b", "Unexpected character"),
        ("@[", "'abc]", "Unterminated string"),
        ("@[", r"'\u12']", "Invalid escape sequence"),
        ("@.", "x" * 128, "String or label literal too long"),
        ("@[" + "(" * 100, "(" * 50000, "Expression nested too deeply"),
    ]:
        result = query("-e", before + rest)
        assert result.returncode == 1
        assert result.stderr == f"Syntax error: {message}\nIn expression {before}{rest}\nNear here ----{'-' * len(before)}^\n"
