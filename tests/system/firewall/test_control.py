"""Loading, reloading and stopping, against the router's own nftables and service manager."""

import pytest

from firewall.tests.cases import CASES, ZONE_CASES, parts
from firewall.tests.generator import uci
from tests.system.firewall.home import EXTERNAL, SERVICE, is_open

OPEN_SERVICE = f"rule name=Open-Service src=wan proto=tcp dest_port={SERVICE} target=accept"
LISTING = "nft --stateless list table inet ve4"


def test_nftables_accepts_every_form_of_rule(home):
    home.router.run("""
        modprobe nf_conntrack_ftp && modprobe nf_conntrack_h323 && modprobe nf_conntrack_irc
        ubus call network add_dynamic '{"name": "down", "proto": "none", "device": "absent"}'
    """)
    sections = "\n".join(parts(case)[0] for case in [*CASES.values(), *ZONE_CASES.values()])
    extremes = f"\nrule log=1 name={'$é' * 100} device=fifteen-letters\nzone name=empty"
    home.write(sections + extremes, "@zone[1].masq6=1", "@defaults[0].fullcone6=1")
    assert "invalid value" not in home.router.run("ve4 restart").stderr


def test_a_broken_include_changes_nothing(home):
    home.configure()
    before = home.router.run(LISTING).out
    home.write(OPEN_SERVICE)
    home.router.write("/etc/nftables.d/broken.nft", "chain {\n")

    for command in "check", "restart", "reload":
        result = home.router.run("ve4", command, check=False)
        assert result.returncode == 1 and "broken.nft" in result.stderr
    assert home.router.run(LISTING).out == before
    assert not is_open(home.provider, EXTERNAL[4], SERVICE)

    home.router.run("rm /etc/nftables.d/broken.nft && ve4 reload")
    assert is_open(home.provider, EXTERNAL[4], SERVICE)


def test_parallel_reloads_leave_one_table(home):
    home.configure()
    before = home.router.run(LISTING).out
    home.router.run("""
        for _ in 1 2 3 4 5; do ve4 -q reload & jobs="$jobs $!"; done
        for job in $jobs; do wait $job || exit; done
    """)
    assert home.router.run(LISTING).out == before


def test_a_reload_keeps_what_was_added_to_a_set_and_a_restart_may_change_its_type(home):
    home.configure("ipset name=learnt match=ip")
    home.router.run("nft add element inet ve4 learnt { 192.0.2.1 } && ve4 reload")
    assert "192.0.2.1" in home.router.run(LISTING).out

    home.configure("ipset name=learnt match=port entry=7\nrule ipset=learnt")
    assert "type inet_service" in home.router.run(LISTING).out


@pytest.mark.parametrize("source", ["configuration", "service data"])
def test_the_service_manager_reloads_on_changes(home, source):
    home.configure()
    if source == "configuration":
        home.router.run("reload_config; cat >>/etc/config/firewall; reload_config", input=uci(OPEN_SERVICE))
    else:
        rule = {"src": "wan", "proto": "tcp", "dest_port": SERVICE, "target": "ACCEPT"}
        home.router.ubus("service", "set", name="remote", data={"firewall": [rule]})
    home.router.wait_for(LISTING, "Open-Service" if source == "configuration" else "ubus:remote rule 0")
    assert is_open(home.provider, EXTERNAL[4], SERVICE)


def test_stopping_the_service_removes_every_table(home):
    home.router.run("nft add table ip foreign && ve4 stop")
    tables = home.router.run("nft list tables").out
    assert "foreign" in tables and "ve4" not in tables
    home.router.run("service firewall start && za3 network wan6 && service firewall stop")
    assert home.router.run("nft list tables").out == ""
