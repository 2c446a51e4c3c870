"""The lab as pytest fixtures. The scenarios of one file run in order in one process, and share a lab by default."""

import pytest

from tests.system.lab import Lab

REPORTED_LINES = 150

open_labs = []


def _open_lab():
    with Lab() as lab:
        open_labs.append(lab)
        yield lab
        open_labs.remove(lab)


@pytest.fixture(scope="module")
def lab():
    yield from _open_lab()


@pytest.fixture
def fresh_lab():
    """A lab for one scenario alone."""
    yield from _open_lab()


@pytest.fixture(scope="module")
def router(lab):
    """The image after its first boot, with eth0 on the LAN and eth1 on the WAN."""
    return lab.router()


@pytest.fixture(scope="module")
def disk_router(lab):
    """In place of `router`: one that has booted from a disk, so that changes outlast a restart."""
    return lab.disk_router()


@pytest.fixture(scope="module")
def lan_host(lab):
    return lab.lan.host("192.168.1.2/24", gateway="192.168.1.1")


@pytest.fixture(scope="module")
def wan_host(lab):
    return lab.wan.host("198.51.100.1/24", "2001:db8::1/64")


@pytest.hookimpl(wrapper=True)
def pytest_runtest_makereport():
    report = yield
    if report.failed:
        for lab in open_labs:
            for title, text in lab.report():
                report.sections.append((title, "\n".join(text.splitlines()[-REPORTED_LINES:])))
    return report
