"""The module fs."""

import json
import os
import re

import pytest

INVALID, CLOSED, MISSING = "Invalid argument", "Bad file descriptor", "No such file or directory"


@pytest.mark.parametrize("call, error", [
    ("fs.open('missing')", MISSING),
    ("fs.open('file', 'q')", INVALID),
    ("fs.open('file', 'wx')", "File exists"),
    (r"fs.open('file\u0000x')", INVALID),
    ("fs.open('.').read('all')", "Is a directory"),
    ("fs.open('file').read([])", INVALID),
    ("fs.open('file').read('abc')", None),
    ("fs.open('file').read(0)", None),
    ("fs.open('file').lock('z')", INVALID),
    ("fs.open('file').ioctl(fs.IOC_DIR_READ, 1, 1, 16384)", INVALID),
    ("fs.open('file').ioctl(fs.IOC_DIR_NONE, 1, 1)", "Inappropriate ioctl for device"),
    ("(f => f.close() && f.write('x'))(fs.open('file'))", CLOSED),
    ("(d => d.close() && d.read())(fs.opendir('.'))", INVALID),
    ("(f => f.write('x') && f.close())(fs.open('/dev/full', 'w'))", "No space left on device"),
    ("fs.writefile('/dev/full', 'x')", "No space left on device"),
    ("fs.readfile('missing', 0)", MISSING),
    ("fs.fdopen(-1)", CLOSED),
    ("fs.dup2('x', 9)", INVALID),
    ("fs.dup2({fileno: () => die('no')}, 9)", CLOSED),
    ("fs.chown('file', null, 'no-such-group')", MISSING),
    ("fs.chown('file', -2)", "Numerical result out of range"),
    ("fs.chmod('file')", INVALID),
    ("fs.access('file', 'x')", "Permission denied"),
    ("fs.glob('*', 1)", INVALID),
    ("fs.lsdir('.', 1)", INVALID),
])
def test_a_failure_gives_null_and_an_error_that_lasts_until_it_is_read(script, tmp_path, call, error):
    (tmp_path / "file").write_text("x")
    script(f"same([{call}, !!fs.getcwd(), fs.error(), fs.error()], [null, true, {json.dumps(error)}, null])")


def test_reading_and_writing(script):
    script(r"""
        const f = fs.open("file", "w+", 0600);
        same([f.read("line"), f.read("all"), f.read(10)], [null, "", ""]);
        same([f.write("one\ntwo;\u0000three"), f.write([1]), f.tell(), f.seek()], [14, 5, 19, true]);
        same([f.read("line"), f.read(";"), f.read(3), f.read("all")], ["one\n", "two;", "\u0000th", "ree[ 1 ]"]);
        same([f.seek(-2, 2), f.read(1 << 40), f.isatty(), fs.stat("file").mode], [true, " ]", false, 0600]);

        f.write("still in the buffer");
        same([f.truncate(3), f.close(), fs.readfile("file")], [true, true, "one"]);
        fs.open("file", "a").write("!");
        same([fs.readfile("file"), fs.readfile("file", 2), fs.readfile("file", 0)], ["one!", "on", ""]);

        for (let _, c in [["hello", 2, "he"], [42, null, "42"], [null, null, ""], [sprintf("%5000s", "x"), -1]]) {
            const expected = c[2] ?? c[0];
            same([fs.writefile("file", c[0], c[1]), fs.readfile("file")], [length(expected), expected]);
        }""")


def test_path_text_agrees_with_coreutils(script, run):
    paths = ["/", "//", "a", "a/", "/a", "//a//", "a//b", "/a/b/c//", "../x"]
    ours = script("for (let _, path in ARGV) say(`${fs.dirname(path)} ${fs.basename(path)}`)", *paths).stdout
    theirs = zip(run("dirname", *paths).out.split(), run("basename", "-a", *paths).out.split())
    assert ours.splitlines() == [" ".join(pair) for pair in theirs]
    script("same([fs.dirname(''), fs.basename('')], ['.', '.'])")


def test_stat_agrees_with_coreutils(script, run, tmp_path):
    file = tmp_path / "file"
    file.write_bytes(bytes(5000))
    os.utime(file, (2**31 + 5, 2**32 + 7))
    ours = script("""
        fs.chmod("file", 02751);
        fs.symlink("file", "link");
        const s = fs.stat("link");
        same(filter(keys(s.perm), name => s.perm[name]),
             ["setgid", "user_read", "user_write", "user_exec", "group_read", "group_exec", "other_exec"]);
        same([s.type, ...map(["link", ".", "/dev/null"], path => fs.lstat(path).type)],
             ["file", "link", "directory", "char"]);
        printf("%d %d %d %o %d %d %d %d %d %d %d %d %d", s.dev.major, s.dev.minor, s.inode, s.mode, s.nlink, s.uid,
               s.gid, s.size, s.blksize, s.blocks, s.atime, s.mtime, s.ctime);""").out
    assert ours == run("/usr/bin/stat", "-c", "%Hd %Ld %i %a %h %u %g %s %o %b %X %Y %Z", file).out


def test_locks_are_those_of_flock(script):
    script("""
        const f = fs.open("lock", "we");
        const free = () => map(["-s", "-x"], how => !system(["flock", "-n", how, "lock", "true"]));
        same([f.lock("x"), free()], [true, [false, false]]);
        same([fs.open("lock").lock("sn"), fs.error()], [null, "Resource temporarily unavailable"]);
        same([f.lock("s"), free()], [true, [true, false]]);
        same([f.lock("u"), free()], [true, [true, true]]);""")


def test_directories(script):
    script(r"""
        const top = fs.getcwd();
        fs.mkdir("d");
        for (let _, name in ["b.txt", "a.log", "Z.txt", ".hidden"])
            fs.writefile(`d/${name}`);
        same(fs.lsdir("d"), [".hidden", "Z.txt", "a.log", "b.txt"]);
        same([fs.lsdir("d", "*.txt"), fs.lsdir("d", /lo/)], [["Z.txt", "b.txt"], ["a.log"]]);
        same([fs.glob("d/*.txt", "none*", "d/a*"), fs.glob()], [["d/Z.txt", "d/b.txt", "d/a.log"], []]);

        const d = fs.opendir("d");
        d.read();
        const position = d.tell(), second = d.read();
        while (d.read()) ;
        same([d.seek(position), d.read()], [true, second]);
        same([fs.chdir(d), fs.getcwd(), fs.chdir("..")], [true, `${top}/d`, true]);

        const target = replace(sprintf("%200s", ""), " ", "./") + "d";
        same([fs.symlink(target, "l"), fs.rename("l", "m"), fs.readlink("m")], [true, true, target]);
        same([fs.realpath("m"), fs.unlink("m"), fs.access("m"), fs.rmdir("d")], [`${top}/d`, true, null, null]);""")


def test_temporary_files(script):
    names = script("""
        for (let _, template in [null, "name", "nameXXXXXX"]) {
            const f = fs.mkstemp(template);
            same([f.write("x"), f.seek(), f.read("all")], [1, true, "x"]);
            say(fs.readlink(`/proc/self/fd/${f.fileno()}`));
        }
        say(fs.stat(fs.mkdtemp("./dir")).type + fs.glob("./dir*")[0]);""").stdout
    assert re.fullmatch(r"/tmp/\w{6} \(deleted\)\n/tmp/name\.\w{6} \(deleted\)\n/tmp/name\w{6} \(deleted\)\n"
                        r"directory\./dir\.\w{6}\n", names)


def test_commands(script):
    assert script(r"""
        same([fs.popen("exit 3").close(), fs.popen("kill -9 $$").close()], [3, -9]);

        // The end of one child interrupts the wait for another's output.
        const brief = fs.popen("sleep 0.1");
        same(fs.popen("sleep 0.3; echo late").read("line"), "late\n");

        const reaped = fs.popen("echo $$; exit 4"), pid = int(reaped.read("line"));
        while (fs.access(`/proc/${pid}`))
            uloop.run(10);
        same(reaped.close(), 4);

        print("first ");
        const sink = fs.popen("tr a-z A-Z", "w");
        sink.write("second");
        same(sink.close(), 0);""").stdout == "first SECOND"


def test_pipes_and_descriptors(script, tmp_path):
    assert script(r"""
        const ends = fs.pipe();
        uloop.handle(ends[0], () => null, uloop.ULOOP_READ).delete(); // leaves it non-blocking
        same(ends[0].read_nb(), "");
        ends[1].write("abc");
        ends[1].close();
        same([ends[0].read_nb(2), ends[0].read_nb(), ends[0].read_nb(), fs.error()], ["ab", "c", null, null]);

        const terminal = fs.open("/dev/ptmx", "r+"), TIOCGPTN = 0x30, TIOCSPTLCK = 0x31;
        same(length(terminal.ioctl(fs.IOC_DIR_READ, ord("T"), TIOCGPTN, 4)), 4);
        same([terminal.ioctl(fs.IOC_DIR_WRITE, ord("T"), TIOCSPTLCK, chr(0, 0, 0, 0)), terminal.isatty()], [0, true]);

        fs.fdopen(1, "w").write("kept ");
        say("open");
        fs.dup2(fs.open("redirected", "w"), fs.stdout);
        print("moved");
        same([fs.stdout.close(), fs.access("/proc/self/fd/1")], [true, null]);""").out == "kept open"
    assert (tmp_path / "redirected").read_text() == "moved"
