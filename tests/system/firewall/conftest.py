import pytest

from tests.system.firewall.home import Home


@pytest.fixture(scope="module")
def home(router, lan_host, wan_host):
    return Home(router, lan_host, wan_host)
