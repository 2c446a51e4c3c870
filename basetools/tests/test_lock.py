"""lock, against util-linux's flock and Python's."""

import fcntl
from pathlib import Path

import pytest

from tests.support import wait_for


@pytest.fixture
def file(run, tmp_path):
    path = tmp_path / "file.lock"
    yield path
    run("lock", "-u", path)


def is_free(run, file, *options):
    return run("flock", "-n", *options, file, "true", check=False).ok


def is_awaited(file):
    return any("->" in line and f":{file.stat().st_ino} " in line for line in Path("/proc/locks").open())


def test_a_lock_outlives_the_command_and_passes_to_the_next_in_line(local, run, file):
    # run() reads the output to its end, so this also shows that the holder lets go of the caller's pipes.
    run(f"trap '' TERM; lock {file}")
    first = int(file.read_text())
    assert file.stat().st_mode & 0o777 == 0o700
    assert not is_free(run, file, "-s")

    refused = run("lock", "-n", file, check=False)
    assert (refused.returncode, refused.stderr) == (1, f"Can't lock {file}\n")

    second = local.start("lock", file)
    wait_for(lambda: is_awaited(file))
    run("lock", "-u", file)
    assert second.wait() == 0
    assert int(file.read_text()) != first

    waiter = local.start("lock", "-w", file)
    wait_for(lambda: is_awaited(file))
    run("lock", "-u", file)
    assert waiter.wait() == 0
    assert is_free(run, file)


def test_a_shared_lock_admits_only_other_shared_locks(run, file):
    run("lock", "-s", file)
    assert is_free(run, file, "-s") and not is_free(run, file)
    with file.open() as other:
        fcntl.flock(other, fcntl.LOCK_SH)
        run("lock", "-su", file)
        wait_for(lambda: file.read_text() == "", "the holder to take its id off the record")


def test_a_stale_id_is_left_alone(local, run, file):
    bystander = local.start("cat", "-", stdin=-1)
    file.write_text(f"{bystander.pid}\n")
    run("lock", "-u", file)
    run("lock", "-w", file)
    assert file.read_text() == f"{bystander.pid}\n"
    bystander.popen.stdin.close()
    assert bystander.wait() == 0


@pytest.mark.parametrize(
    "arguments, message",
    [(["-s"], "Usage: lock [-suw]"), (["a", "b"], "Usage: lock [-suw]"), (["/no/such"], "Can't open /no/such\n")],
)
def test_errors(run, arguments, message):
    result = run("lock", *arguments, check=False)
    assert result.returncode == 1 and result.stderr.startswith(message)
