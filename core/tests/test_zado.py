"""zado and its shell library, under the router's shell and with jq as the judge of equality."""

import json

import pytest

from tests.support import SOURCE

LIBRARY = SOURCE / "files/usr/share/didovoz/zado.sh"
DOCUMENT = '{"s": "text", "empty": "", "n": null, "list": ["a", "b c", "*"], "t": {"x": 1, "y": 2}}'
HOSTILE = ["$(touch ran)", "`touch ran`", "'; touch ran; '", '"; touch ran; "', "x}; touch ran; {", "x-$(touch ran)}"]


@pytest.fixture
def shell(run, tmp_path):
    def shell(script, *arguments, **options):
        return run("busybox", "ash", "-c", f". {LIBRARY}\n{script}", "ash", *arguments, cwd=tmp_path, **options)

    return shell


@pytest.mark.parametrize("options", ["", "-i"])
def test_a_document_survives_loading_and_dumping(shell, run, options):
    document = {
        "edges": [0, -(2**31) - 1, 2**63 - 1, -(2**63), 1.5, True, False, None],
        "text": ["", " ", "it's", "\x01\t\n\x7f\n", '"\\/', "é€😀", "-n", *HOSTILE],
        "nested": {"empty": {}, "lists": [[], [{"deep": [[1]]}]]},
    }
    text = json.dumps(document)
    dumped = shell(f'json_load "$1"; json_dump {options}', text).stdout
    run("jq --exit-status --slurp '.[0] == .[1]'", input=dumped + text)
    assert json.loads(dumped) == document
    assert ("\t\t" in dumped) == bool(options)


@pytest.mark.parametrize("text", HOSTILE)
def test_shell_syntax_in_names_and_values_runs_nothing(shell, tmp_path, text):
    script = """
        json_load "$2"
        json_init
        json_add_string "$1" "$1"; json_add_fields "$1=$1"; json_add_string plain "$1"
        json_get_vars "$1"; json_get_var "$1" plain; json_get_type type "$1"; json_is_a "$1" "$1"
        for name in "$1" plain; do
            json_select "$name"; json_get_keys keys "$name"; json_get_values values "$name"; json_for_each_item : "$name"
        done >/dev/null
        json_get_var value "$1" "$1"; [ "$value" = "$1" ] && json_dump && json_cleanup
    """
    assert json.loads(shell(script, text, json.dumps({text: {text: text}})).out) == {text: text, "plain": text}
    assert not (tmp_path / "ran").exists()


@pytest.mark.parametrize("script, expected", [
    ("", {}),
    ("json_add_string a-b 1; json_add_int i 12x; json_add_boolean b 2; json_add_double d 0.5; json_add_null n",
     {"a-b": "1", "i": 12, "b": True, "d": 0.5, "n": None}),
    ("json_add_fields a=b=c:d i:int=3 bare o:object=1 t:boolean=0", {"a": "b=c:d", "i": 3, "bare": "", "t": False}),
    ("json_add_int a 1; json_add_string a two", {"a": "two"}),
    ("json_add_array l; json_add_int; json_close_array; json_select l; json_add_object; json_select; json_add_int z 1",
     {"l": [0, {}], "z": 1}),
    ("json_close_object; json_select ..; json_add_int a 1", {"a": 1}),
    ("json_load '{\"a-b\": 1}'", {"a_b": 1}),
])  # fmt: skip
def test_building(shell, script, expected):
    assert json.loads(shell(f"json_init\n{script}\njson_dump").out) == expected


@pytest.mark.parametrize("script, expected", [
    ("json_get_var v s other", "0 text"),
    ("json_get_var v empty", "0 "),
    ("json_get_var v empty other", "0 other"),
    ("json_get_var v absent", "1 "),
    ("json_get_var v absent ''", "0 "),
    ("json_get_vars s absent:a:b; v=$s,$absent", "0 text,a:b"),
    ("json_get_type v n", "0 null"),
    ("json_get_type v absent", "1 "),
    ("json_is_a list array && ! json_is_a t array", "0 old"),
    ("json_get_keys v", "0 s empty n list t"),
    ("json_get_keys v list", "0 1 2 3"),
    ("IFS=,; json_get_values v list", "0 a b c *"),
    ("json_get_values v absent", "1 "),
    ("json_select t; json_get_values v", "0 1 2"),
    ("json_select t; json_select ..; json_get_var v s", "0 text"),
    ("json_select s", "WARNING: Variable 's' does not exist or is not an array/object\n1 old"),
    ("json_select list; json_add_object; json_get_index v", "0 4"),
    ("json_get_index v 2>&1", "WARNING: Not inside an array\n1 old"),
    ("json_for_each_item show list x 'y z'; json_get_var v s", "a|1|x|y z|b c|2|x|y z|*|3|x|y z|0 text"),
    ("json_for_each_item show s x; json_for_each_item show absent", "text||x|0 old"),
    ("json_load '[' 2>/dev/null", "1 old"),
])  # fmt: skip
def test_reading(shell, script, expected):
    prologue = """show() { printf '%s|' "$@"; }; v=old; json_load "$1" """
    assert shell(f'{prologue}\n{script}\necho "$? $v"', DOCUMENT).stdout == expected + "\n"


def test_namespaces_keep_documents_apart_also_in_files(shell):
    script = """
        json_init; json_add_object outer
        json_set_namespace other_ old; json_init; json_add_int inner 1; json_compact; json_dump -o inner.json
        json_set_namespace "$old"; json_add_int a 2; json_dump
        cat inner.json; json_load_file inner.json; json_pretty; json_dump
    """
    assert shell(script).stdout == '{ "outer": { "a": 2 } }{ "inner": 1 }{\n\t"inner": 1\n}\n'


def test_cleanup_leaves_no_variable_behind(shell):
    script = 'json_load "$1"; json_add_string a-b 1; json_cleanup; set | grep -E "J_[VTA]|JSON_|^_zado"'
    assert shell(script, DOCUMENT, check=False).stdout == ""


@pytest.mark.parametrize("command, status, message", [
    ("zado -r '[1]'", 1, "Failed to parse message data\n"),
    ("zado -n", 2, "Usage: zado [-n] [-i] -r <message>|-R <file>|-o <file>|-p <prefix>|-w\n"),
    ("zado -R /absent", 3, "Error opening /absent\n"),
    ("zado -R /", 3, "Error reading /\n"),
    ("zado -o /absent/file", 3, "Error opening /absent/file\n"),
    ("zado -o /dev/full", 3, "Error writing /dev/full\n"),
    ("K_J_V='a a' J_V_a=J_V T_J_V_a=object zado -w", 255, ""),
])  # fmt: skip
def test_failures(run, command, status, message):
    result = run(command, check=False)
    assert (result.returncode, result.stdout, result.stderr) == (status, "", message)
