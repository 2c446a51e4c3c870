"""Fixtures that drive our tools and scripts on the build machine, built with the sanitizers."""

import os

import pytest

from tests.native.sandbox import Sandbox
from tests.support import BUILD, Runner

NATIVE = BUILD / os.environ.get("VX_PRESET", "native")

# A sanitizer's finding must not pass for a tool's own failure status.
SANITIZER_STATUS = 99


def pytest_configure():
    os.environ["PATH"] = f"{NATIVE / 'bin'}:{os.environ['PATH']}"
    os.environ["ASAN_OPTIONS"] = f"exitcode={SANITIZER_STATUS}:verify_asan_link_order=0"
    os.environ["UBSAN_OPTIONS"] = f"exitcode={SANITIZER_STATUS}:print_stacktrace=1"


def _checked(runner):
    """Yields a runner, and afterwards fails the test if a sanitizer ended one of its background processes."""
    yield runner
    runner.close()
    for process in runner.processes:
        print(f"--- {process.command}\n{process.output}")
        assert process.wait() != SANITIZER_STATUS, process.output


@pytest.fixture
def local():
    """Runs commands as they are, with our programs on PATH."""
    runner = Runner()
    runner.shell = ["busybox", "ash", "-c"]
    yield from _checked(runner)


@pytest.fixture
def run(local):
    return local.run


@pytest.fixture
def sandbox():
    """Runs commands in a throw-away root and network that look like the router's."""
    yield from _checked(Sandbox(NATIVE))
