"""Makes the shared fixtures available to every pytest file of the tree."""

import sys

pytest_plugins = ["tests.native.fixtures", "tests.native.bus", "tests.system.lab.fixtures"]


def pytest_pycollect_makemodule(module_path):
    """Lets a test file import the modules that lie beside it."""
    if str(module_path.parent) not in sys.path:
        sys.path.append(str(module_path.parent))
