"""The module uloop."""

import pytest


def test_timers_fire_without_a_handle_and_only_when_armed(script):
    script("""
        let log = [];
        const idle = uloop.timer(null, () => push(log, "idle")), cancelled = uloop.timer(0, die);
        same([idle.remaining(), idle.cancel(), cancelled.cancel(), cancelled.set(1)], [-1, false, true, null]);
        uloop.timer(0, function() {
            if (length(log) < 2)
                return this.set(push(log, uloop.running()) && 1);
            uloop.end();
            push(log, uloop.cancelling());
        });
        same([uloop.run(), log, uloop.running(), uloop.cancelling()], [0, [true, true, true], false, false]);

        uloop.interval(1, function() {
            if (this.expirations() >= 3 && this.cancel())
                uloop.end(log = this.remaining());
        });
        uloop.run();
        same(log, -1);""")


def test_a_limited_run_lasts_its_time_and_leaves_the_outer_one_running(script):
    script("""
        const now = () => (t => t[0] * 1000 + t[1] / 1000000)(clock(true));
        let log = [];
        uloop.interval(1, () => null);
        uloop.timer(0, () => {
            const began = now();
            uloop.run(100);
            push(log, now() - began >= 98);
            uloop.timer(5, () => uloop.end(push(log, "outer")));
        });
        uloop.run();
        same(log, [true, "outer"]);""")


@pytest.mark.parametrize("call, error", [
    ("timer(1)", "Invalid argument"),
    ("timer('soon', die)", "Invalid argument"),
    ("handle({fileno: () => die('no')}, die, 1)", "Bad file descriptor"),
    ("handle(0, die, 0)", "Invalid argument"),
    ("process('true', 'x', null, die)", "Invalid argument"),
    ("task(die, 1)", "Invalid argument"),
    *((f"signal({signal}, die)", "Invalid argument") for signal in ("'nosuch'", 0, 9, 32, 65)),
])
def test_bad_arguments(script, call, error):
    script(f"same([uloop.{call}, uloop.error(), uloop.error()], [null, '{error}', null])")


def test_exceptions_in_callbacks(script):
    result = script("""
        uloop.timer(0, () => die("unguarded"));
        uloop.run();
        uloop.guard(e => uloop.timer(0, () => exit(+e.message)));
        uloop.timer(0, () => die("7"));
        uloop.run();
        say("not reached");""", check=False)
    assert (result.returncode, result.stdout) == (7, "")
    assert result.stderr.startswith("unguarded\n")


def test_descriptors(script):
    script("""
        const ends = fs.pipe();
        let log = [];
        uloop.handle(ends[1], function(events) {
            push(log, events, this.handle().write("data"), this.handle().close(), this.delete());
        }, uloop.ULOOP_WRITE);
        uloop.handle(ends[0].fileno(), function(events) {
            uloop.end(push(log, events, this.fileno() == ends[0].fileno(), ends[0].read_nb()));
        }, uloop.ULOOP_READ);
        uloop.run();
        same(log, [2, 4, true, true, 1, true, "data"]);""")


def test_processes(script):
    script(r"""
        function status(program, args, env, prepare) {
            let code;
            uloop.process(program, args, env, c => uloop.end(code = c), prepare);
            uloop.run();
            return code;
        }
        same([status("sh", ["-c", "exit $0", 5]), status("sh", ["-c", "kill $$"]), status("no-such-program")],
             [5, -15, 127]);
        same(status("env", null, {A: 1, PATH: "/none"}, () => fs.dup2(fs.open("output", "w"), 1)), 0);
        same(fs.readfile("output"), "A=1\nPATH=/none\n");""")


def test_signals_wake_the_loop(script):
    script("""
        let count = 0;
        const watches = map(["SIGUSR1", "usr1", 10], name => uloop.signal(name, () => uloop.end(count++)));
        same([map(watches, watch => watch.signo()), watches[0].delete()], [[10, 10, 10], true]);
        system("kill -USR1 $PPID");
        uloop.run();
        same(count, 2);

        signal("USR2", () => uloop.end());
        uloop.timer(0, () => uloop.process("sh", ["-c", "sleep 0.1; kill -USR2 $PPID"], null, () => null));
        uloop.run();""")


def test_tasks(script):
    assert script("""
        function outputs(work, input) {
            let log = [];
            const task = uloop.task(work, value => push(log, value), input);
            while (!task.finished())
                uloop.run(5);
            same([task.kill(), uloop.error()], [null, "No such process"]);
            return log;
        }
        print("once");
        const large = sprintf("%200000s", "x");
        same(outputs(pipe => {
            say("unseen");
            pipe.send(1);
            pipe.send(pipe.receive());
            return {can: [pipe.sending(), pipe.receiving()]};
        }, () => large), [1, large, {can: [true, true]}]);
        same(outputs(pipe => { pipe.send([pipe.receive(), uloop.error()]); }), [[null, "Broken pipe"], null]);
        same(outputs(() => die("no result")), []);

        const stuck = uloop.task(() => sleep(1000000));
        same([stuck.pid() > 0, stuck.kill()], [true, true]);
        while (!stuck.finished())
            uloop.run(5);""").stdout == "once"
