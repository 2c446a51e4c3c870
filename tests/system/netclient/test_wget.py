"""The shipped download and signature tools, on the router."""

import os

from netclient.tests.peer_keys import PeerKey
from netclient.tests.web import start_servers


def test_a_signed_file_is_fetched_over_tls_and_verified(router, lan_host):
    start_servers(lan_host)
    key, data = PeerKey(), os.urandom(1_000_000)
    lan_host.write("/srv/file", data)
    lan_host.write("/srv/file.sig", key.signature_file(data))
    lan_host.write("/srv/key.pub", key.public_file())
    router.run("echo 192.168.1.2 stranger >>/etc/hosts")
    router.wait_for("wget -O /tmp/ca.pem http://stranger/ca.pem")

    assert router.run("wget -P /tmp https://stranger:444/file", check=False).returncode == 5
    router.run("wget -P /tmp --ca-certificate=/tmp/ca.pem $(printf 'https://stranger:444/%s ' file file.sig key.pub)")
    assert router.run("signify -V -p /tmp/key.pub -m /tmp/file").stderr == "OK\n"
