"""dnsmasq, dropbear and ntpd under the service manager, as far as that takes no network."""

import pytest

SSH = "dbclient -y -y -i /tmp/key root@127.0.0.1/2222"


@pytest.fixture(scope="module", autouse=True)
def loopback(router):
    router.run("ip link set lo up")


def pid(router, service, instance):
    instances = router.ubus("service", "list", name=service)[service]["instances"]
    return instances[instance].get("pid")


def test_a_new_name_is_served_without_a_restart(router):
    router.run("/etc/init.d/dnsmasq reload")
    router.wait_for("nslookup -type=a localhost 127.0.0.1")
    before = pid(router, "dnsmasq", "dnsmasq")

    router.run("cat >>/etc/config/dhcp; reload_config", input="config domain\noption name nas\noption ip 10.1.2.3\n")
    router.wait_for("nslookup -type=a nas.lan", "10.1.2.3")
    assert pid(router, "dnsmasq", "dnsmasq") == before
    assert router.run("nft list table inet dnsmasq").out.count("DNSMASQ HIJACK") == 1


def test_ssh_takes_a_key_and_killclients_spares_the_caller(router):
    router.run(
        """
        dropbearkey -t ed25519 -f /tmp/key | grep ^ssh- >/etc/dropbear/authorized_keys
        uci set dropbear.extra=dropbear; uci set dropbear.extra.Port=2222; uci commit; /etc/init.d/dropbear reload
        """
    )
    router.wait_for(f"{SSH} true")
    other = router.start(f"{SSH} 'echo in; sleep 1000'").wait_for_output("in\n")
    server = pid(router, "dropbear", "extra")

    output = router.run(f"{SSH} '/etc/init.d/dropbear killclients; echo spared'").out.splitlines()
    assert "Killing" in output[0] and output[-1] == "spared"
    other.wait()
    assert pid(router, "dropbear", "extra") == server
    assert not router.run("DROPBEAR_PASSWORD= dbclient -y -y root@127.0.0.1/2222 true", check=False).ok


def test_a_synchronised_clock_is_reported_to_dnsmasq(router):
    router.wait_for("pidof ntpd")
    router.run("test ! -e /var/state/dnsmasqsec && /usr/sbin/ntpd-hotplug stratum")
    router.wait_for("cat /var/state/dnsmasqsec", "ntpd says time is valid")


def test_a_second_reload_restarts_nothing(router):
    services = ["dnsmasq", "dropbear", "sysntpd", "cron", "log"]

    def instances():
        listing = router.ubus("service", "list")
        return {(s, name): i.get("pid") for s in services for name, i in listing.get(s, {}).get("instances", {}).items()}

    reload = "; ".join(f"/etc/init.d/{service} reload" for service in services)
    router.run(f"{reload}; reload_config")
    before = instances()
    assert {service for service, _ in before} >= {"dnsmasq", "dropbear", "sysntpd", "log"}
    router.run(f"{reload}; reload_config")
    # A restart would have sent its SIGTERM before the reload returned.
    assert instances() == before
    router.run("kill -0 " + " ".join(str(pid) for pid in before.values()))
