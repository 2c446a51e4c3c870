"""The shipped download, signature and JSON query tools, on the router."""

import os
import shlex

from netclient.tests.peer_keys import PeerKey
from netclient.tests.web import chosen_suite, start_servers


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

    # The router's processor has no instructions for AES.
    trace = router.run("wget -v -O /dev/null --ca-certificate=/tmp/ca.pem https://stranger:444/key.pub").stderr
    assert chosen_suite(trace) == "TLS_CHACHA20_POLY1305_SHA256"


def test_queries_of_the_interface_dump_agree_with_jq(router, run):
    router.wait_for("ifstatus lan", '"up": true')
    dump = router.run("ubus call network.interface dump").stdout
    for ours, theirs in {
        "@.interface[@.up=true].interface": ".interface[] | select(.up).interface",
        "@.interface[@.up=false || @.interface~/^l/ && !@.absent]['proto','device']":
            '.interface[] | select(.up == false or (.interface | test("^l"))) | .proto, .device | values',
        "@.interface[@.interface='lan']['ipv4-address'][-1].address":
            '.interface[] | select(.interface == "lan")["ipv4-address"][-1].address',
        "@.*[*]['ipv4-address'][*].mask": '.interface[]["ipv4-address"][]?.mask',
    }.items():
        ran = router.run(f"ubus call network.interface dump | verirededu -e {shlex.quote(ours)}")
        assert ran.stdout == run("jq", "-r", theirs, input=dump).stdout, ours
