"""A configuration store in a temporary directory."""

import pytest

NETWORK = """
config interface 'lan'
\toption proto 'static'
\tlist dns 'one'
\tlist dns 'two words'
\tlist dns 'it'\\''s'

config device
\toption name 'eth0'

config device 'br'

config device

"""


class Store:
    def __init__(self, run, root):
        self._run = run
        self.config, self.saved, self.override = root / "config", root / "saved", root / "override"
        self.package, self.changes = self.config / "network", self.saved / "network"
        self.command = ["uci", "-c", self.config, "-t", self.saved, "-C", self.override]
        self.config.mkdir()
        self.package.write_text(NETWORK)

    def attempt(self, *arguments, **options):
        return self._run(*self.command, *arguments, check=False, **options)

    def uci(self, *arguments, **options):
        """The output of a command that must succeed."""
        return self.attempt(*arguments, **options).check().stdout


@pytest.fixture
def store(run, tmp_path):
    return Store(run, tmp_path)
