"""No failure and no other writer may cost an administrator an edit."""

import fcntl
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from config.tests.conftest import NETWORK
from tests.support import wait_for


def test_parallel_writers_lose_nothing_and_readers_see_each_item_once(store):
    items = [[f"{writer}-{step}" for step in range(5)] for writer in range(20)]
    store.uci("add_list", "network.br.items=start")

    def write(own):
        store.uci("batch", input="".join(f"add_list network.br.items={item}\ncommit network\n" for item in own))

    with ThreadPoolExecutor(len(items)) as pool:
        writers = [pool.submit(write, own) for own in items]
        seen = []
        while not all(writer.done() for writer in writers):
            result = store.attempt("batch", input="get network.br.items\n" * 20)
            assert result.stderr == ""
            for now in map(str.split, result.stdout.splitlines()):
                assert now[: len(seen)] == seen and len(set(now)) == len(now)
                seen = now

    assert store.uci("changes") == ""
    assert sorted(store.uci("get", "network.br.items").split()) == sorted(sum(items, ["start"]))


def test_parallel_additions_get_a_section_each(store):
    def add(_):
        return store.uci("batch", input="add network rule\n" * 25).split()

    with ThreadPoolExecutor(8) as pool:
        names = sum(pool.map(add, range(8)), [])
    assert len(set(names)) == store.uci("show").count("=rule\n") == 200


def test_a_commit_waits_for_the_lock_and_then_reads_the_file_that_is_there(store, local):
    store.uci("set", "network.br.mtu=9000")
    with store.package.open() as held:
        fcntl.flock(held, fcntl.LOCK_SH)
        commit = local.start(*store.command, "commit")
        wait_for(lambda: f"-> FLOCK  ADVISORY  WRITE {commit.pid} " in Path("/proc/locks").read_text())
        replacement = store.config / "new"
        replacement.write_text("config other br\n")
        replacement.rename(store.package)
    assert commit.wait() == 0
    assert store.package.read_text() == "\nconfig other 'br'\n\toption mtu '9000'\n\n"


@pytest.mark.parametrize("calls", ["write,pwrite64:when=1", "fchmod", "fsync", "/^rename"])
def test_a_failed_commit_can_be_repeated(store, run, calls):
    store.uci("add_list", "network.br.ports=a")
    strace = ["strace", "-o", "/dev/null", "-E", "LSAN_OPTIONS=detect_leaks=0", "-e", f"inject={calls}:error=EIO"]
    assert run(*strace, *store.command, "commit", check=False).returncode == 1
    assert run(*strace, *store.command, "import", "fresh", input="config a", check=False).returncode == 1
    assert (list(store.config.iterdir()), store.package.read_text()) == ([store.package], NETWORK)

    store.uci("commit")
    assert store.package.read_text().count("list ports 'a'") == 1


def test_a_full_disk(sandbox):
    sandbox.run("""
        mkdir -p /etc/config /tmp/.uci
        mount -t tmpfs -o size=16k config /etc/config && mount -t tmpfs -o size=8k changes /tmp/.uci
        echo "config t s" >/etc/config/p
        uci set p.s.a=1
        ! cat /dev/zero >/etc/config/filler.bin
    """)
    for command in ["commit"], ["set", "p.s.b=" + "x" * 10000]:
        result = sandbox.run("uci", *command, check=False)
        assert (result.returncode, result.stderr) == (1, "uci: I/O error\n")
    assert sandbox.read("/tmp/.uci/p") == "p.s.a='1'\n"
    assert sandbox.run("rm /etc/config/filler.bin; ls -A /etc/config; cat /etc/config/p").stdout == "p\nconfig t s\n"
    assert sandbox.run("uci commit && cat /etc/config/p").out == "config t 's'\n\toption a '1'"
