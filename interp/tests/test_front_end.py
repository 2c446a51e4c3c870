"""zeder, davi and zoz as commands, and the modules that they load."""

import shlex
import signal

import pytest

from tests.support import SOURCE

COMMANDS = [
    ("zeder -p '({ a: [1] })'", 0, '{\n\t"a": [\n\t\t1\n\t]\n}', ""),
    ("zeder -p '\"text\"'", 0, "text", ""),
    ("zeder -e 'print(ARGV); exit(7)' a -l", 7, '[ "a", "-l" ]', ""),
    ("echo 'print(SCRIPT_NAME, ARGV)' | zeder - -l 128", 0, '-[ "-l", "128" ]', ""),
    ("printf ' {%% %%}\\n{{ 1 }}' | davi -", 0, "1", ""),
    ("printf ' {%% %%}\\n' | zeder -Tno-lstrip,no-rtrim,x -", 0, " \n", 'Unrecognized -T flag "x", ignoring\n'),
    ("davi -R -p 1", 0, "1", ""),
    ("""zeder -D a=1 -D b=10.0.0.1 -D '{"c":"=","d":2}' -U d -e 'print([a, b, c, d])'""",
     0, '[ 1, "10.0.0.1", "=", null ]', ""),
    ("echo '[2]' | zeder -F a=- -p 'a[0]'", 0, "2", ""),
    ("zeder -L a// -L 'b/*.x' -p 'join(\" \", REQUIRE_SEARCH_PATH)'",
     0, "a/*.so a/*.uc b/*.x /usr/lib/zeder/*.so /usr/share/zeder/*.uc ./*.so ./*.uc", ""),
    ("echo 'return 5' >five.uc; zeder -l five -l v=five -p 'five + v'", 0, "10", ""),
    ("zeder -g 5 -p 'gc(\"start\", 5)'", 0, "false", ""),
    ("zeder -e 'print(1); system(\"echo 2\"); warn(3)' | cat", 0, "12\n", "3"),
    ("V=a=b zeder -p 'getenv(\"V\") + getenv().V + getenv(\"W\")'", 0, "a=ba=bnull", ""),
    ("zeder -D 1 -e 1", 255, "", 'Invalid -D option value "1": Not a valid JSON object\n'),
    ("zeder -D '{x' -e 1", 255, "", 'Invalid -D option value "{x": quoted object property name expected\n'),
    ("zeder -F absent -e 1", 255, "", 'Unable to open definition file "absent": No such file or directory\n'),
    ("echo '{' | zeder -F - -e 1", 255, "", 'Invalid definition file "-": JSON parse failure\n'),
    ("echo '{}' | zeder -F - -", 255, "", "The stdin can only be read once\n"),
    ("zeder -l absent -p 1 2>/dev/null", 255, "", ""),
    ("zeder -g 65536 -e 1", 255, "", 'Invalid -g option value "65536"\n'),
    ("zeder absent", 255, "", 'Failed to open "absent": No such file or directory\n'),
    ("davi", 255, "", "Require either -e/-p expression or source file\n"),
    ("zeder | head -n 2", 0, "Usage:\n  zeder -h\n", ""),
    ("zeder -p 1 >/dev/full", 255, "", "Unable to write output: No space left on device\n"),
    ("zoz -e 'print(1)'; head -n 1 uc.out; ./uc.out", 0, "#!/usr/bin/env zeder\n1", ""),
    ("zeder -cinterp=/x -o - -e 1 | head -n 1", 0, "#!/x\n", ""),
    ("zeder -cno-interp,interp,x -o - -e 1 | head -c 4", 0, "\x1bucb",
     'Compile flag "interp" requires a value, ignoring\nUnrecognized -c flag "x", ignoring\n'),
    ("echo kept >out; zoz -o out -e '(' 2>/dev/null; echo $?; cat out", 0, "255\nkept\n", ""),
    ("echo 'print(1)' >a.uc; zoz -s -o a.uc a.uc; zeder a.uc", 0, "1", ""),
    ("zoz -o a/b -e 1", 255, "", "Unable to open output file a/b: No such file or directory\n"),
]


@pytest.mark.parametrize("command, status, stdout, stderr", COMMANDS, ids=[case[0] for case in COMMANDS])
def test_command(run, tmp_path, command, status, stdout, stderr):
    result = run(command, cwd=tmp_path, check=False)
    assert (result.returncode, result.stdout, result.stderr) == (status, stdout, stderr)


def test_an_uncaught_exception_shows_its_call_chain(run, tmp_path):
    (tmp_path / "a.uc").write_text("function f(x) {\n\treturn missing;\n}\nmap([1], f);\n")
    result = run("zeder -S a.uc", cwd=tmp_path, check=False)
    assert result.returncode == 254
    assert result.stderr == (
        "Reference error: access to undeclared variable missing\n"
        "In f(), file a.uc, line 2, byte 9:\n"
        "  called from function map ([C])\n"
        "  called from anonymous function (a.uc:4:11)\n"
        "\n `    return missing;`\n  Near here -^\n\n\n")


def test_tracing_shows_instructions_frames_and_the_stack(run):
    trace = run("zeder", "-t", "-g1", "-e", "let n = 7; (() => n += 1)(); if (n) 1;").stderr
    for line in ["00000000  LOAD8 {7}", "  [+1] 7", "  [*] CALLFRAME[1]", "> n {open[1]} 7", "\t; n (ADD)",
                 "JMPZ {+0x8}", "! GC reclaimed 0 object(s)"]:
        assert line + "\n" in trace
    assert "\x1b[2;40;97m   ...argument]:1  let n = \x1b[22m7;" in trace


@pytest.mark.parametrize("wait", ["while (true);", "sleep(1000000)"])
def test_a_signal_handler_interrupts_the_script(local, wait):
    script = local.start("exec zeder -e " + shlex.quote(f"signal('TERM', exit); warn('ready\\n'); {wait}"))
    script.wait_for_output("ready")
    script.signal(signal.SIGTERM)
    assert script.wait() == 15


def test_a_program_with_imports_runs_the_same_in_every_form(run, tmp_path):
    (tmp_path / "lib").mkdir()
    (tmp_path / "lib/a.uc").write_text('import b from "./b.uc"; export function twice(n) { return n * b; }')
    (tmp_path / "lib/b.uc").write_text("export default 2;")
    (tmp_path / "main.uc").write_text('import { twice } from "lib.a"; print(twice(21));')
    run("zoz -o full main.uc && zoz -s -o stripped main.uc", cwd=tmp_path)
    assert run("zeder main.uc; ./full; rm -r lib main.uc; ./stripped", cwd=tmp_path).stdout == "424242"

    orphaned = run("./full", cwd=tmp_path)
    assert orphaned.stdout == "42"
    assert f"Unable to open source file {tmp_path}/main.uc: No such file or directory\n" in orphaned.stderr


@pytest.mark.parametrize("module, message", [
    ('import { x } from "m"; export { x };', "Circular dependency"),
    ("export let y;", "m.uc does not export 'x'"),
    ("export let x; export { x };", "Duplicate export 'x' for module"),
    ("export default 1; export default 2;", "Duplicate default export statement"),
    ("export { x };", "Attempt to export undeclared or non-local variable 'x'"),
    ("export x;", "Expecting 'let', 'const', 'function', 'default' or '{'"),
    ("return;", "m.uc':\n\nSyntax error: return must be inside function body\nIn "),
])
def test_a_faulty_module_is_refused(run, tmp_path, module, message):
    (tmp_path / "m.uc").write_text(module)
    result = run("zeder", "-e", 'import { x } from "m";', cwd=tmp_path, check=False)
    assert result.returncode == 255 and message in result.stderr


def test_includes_are_relative_to_the_including_template(run, tmp_path):
    (tmp_path / "main.uc").write_text('{% include("part/row.uc", { n: 1 }) %}')
    (tmp_path / "part").mkdir()
    (tmp_path / "part/row.uc").write_text('<{{ uc(render("cell.uc")) }}>')
    (tmp_path / "part/cell.uc").write_text('c{{ n }}{{ sourcepath(2) == SCRIPT_NAME }}')
    assert run("davi", "-S", tmp_path / "main.uc").stdout == "<C1TRUE>"


def test_a_native_module_built_apart_from_the_tree(run, tmp_path):
    run("g++", "-std=c++23", "-shared", "-fPIC", "-fno-exceptions", f"-I{SOURCE}", "-o", tmp_path / "outside.so",
        SOURCE / "interp/tests/outside_module.cpp")
    run("echo 'int x;' | g++ -shared -xc - -o hollow.so; echo text >broken.so", cwd=tmp_path)

    def zeder(code):
        result = run("zeder", "-p", code, cwd=tmp_path, check=False)
        return result.stdout or result.stderr.splitlines()[0]

    assert zeder('join(",", keys(require("outside")))') == "refuse,greet"
    assert zeder('import { greet as g } from "outside"; import * as m from "./outside.so"; m.greet(g(1))') \
        == "hello hello 1"
    assert zeder('require("outside").refuse()') == "Type error: refused"
    assert zeder('import { other } from "outside";') == "Reference error: Module does not export other"
    assert zeder('require("hollow")') == "Runtime error: Module './hollow.so' provides no 'uc_module_entry' function"
    assert zeder('require("broken")').startswith("Runtime error: Unable to dlopen file './broken.so': ")

    late = """mkdir away; mv outside.so away; zoz -cdynlink=outside -e 'import { greet } from "outside"; print(greet(2))'
              zeder -L away uc.out"""
    assert run(late, cwd=tmp_path).stdout == "hello 2"
