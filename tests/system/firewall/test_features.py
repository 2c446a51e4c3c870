"""Port forwards, logging, sets and helpers, with real packets."""

import re

import pytest

from tests.support import wait_for
from tests.system.firewall.home import CLIENT, EXTERNAL, PROVIDER, SERVICE, endpoint, is_open, listen, packets


def test_a_guest_zone_logs_a_flood_at_its_limit(home):
    home.client.run("ip address add 192.168.1.200/24 dev eth0")
    home.configure(
        "zone name=guest subnet=192.168.1.200 input=drop log=1 log_limit=1/day", "@zone[0].subnet=!192.168.1.200"
    )
    with endpoint(home.client, "192.168.1.200") as guest:

        def flood():
            for _ in range(50):
                guest.sendto(b"flood", ("192.168.1.1", 9))
            return packets(home.router, "drop_from_guest", "drop guest") >= 200

        wait_for(flood)

    home.router.run("echo flood over >/dev/kmsg")
    log = home.router.wait_for("rirudar", "flood over").out
    default_burst = 5
    assert len(re.findall(r"drop guest in: .*SRC=192\.168\.1\.200", log)) == default_burst


def test_a_set_blocks_a_host_until_its_file_is_reloaded(home):
    home.router.write("/tmp/blocked", f"{CLIENT[4]}\n")
    home.configure("""
        ipset name=blocked match=src_ip loadfile=/tmp/blocked
        rule name=Blocked src=lan proto=tcp ipset=blocked target=reject
    """)
    assert not is_open(home.client, "192.168.1.1", SERVICE)
    counted = packets(home.router, "input_lan", "Blocked")

    home.router.write("/tmp/blocked", "192.168.1.99\n")
    home.router.run("ve4 reload-sets")
    assert is_open(home.client, "192.168.1.1", SERVICE)
    assert packets(home.router, "input_lan", "Blocked") >= counted > 0


def test_loopback_traffic_can_go_untracked(home):
    home.configure("zone name=self device=lo\nrule name=Untracked src=self proto=icmp target=notrack")
    home.router.run("ping -c 1 127.0.0.1")
    assert packets(home.router, "notrack_self", "Untracked") >= 2


@pytest.mark.parametrize("zone", ["UTC0", "EAST-10", "WEST8"])
def test_times_of_day_are_local(home, zone):
    periods = {
        "Day": "start_time=8 stop_time=18",
        "Night": "start_time=18 stop_time=8",
        "Early": "stop_time=12",
        "Late": "start_time=12",
    }
    home.router.run(f"uci set system.@system[0].timezone={zone} && service system reload")
    home.configure("\n".join(f"rule name={name} src=* proto=tcp dest_port=9 {x}" for name, x in periods.items()))

    def matched_at(hour):
        home.router.run(f"date -s {hour}:30 && nft reset rules inet ve4 input")
        assert not is_open(home.client, "192.168.1.1", 9)
        return re.findall(r'counter packets [1-9].*"!ve4: (\w+)"', home.router.run("nft list chain inet ve4 input").out)

    assert [matched_at(hour) for hour in (3, 9, 17, 23)] == [
        ["Night", "Early"], ["Day", "Early"], ["Day", "Late"], ["Night", "Late"]]


def test_active_ftp_passes_the_nat_with_its_helper(home, tmp_path):
    (tmp_path / "file").write_text("content")
    home.provider.start("python3", "-m", "pyftpdlib", "-p", "21", "-d", tmp_path).wait_for_output("starting FTP server")
    fetch = f"curl -sS --ftp-port - --disable-eprt ftp://{PROVIDER[4]}/file"

    home.configure("", "@defaults[0].fullcone=0")
    assert "Failed to do PORT" in home.client.run(fetch, check=False).stderr

    home.router.run("modprobe nf_nat_ftp && ve4 reload")
    assert home.client.run(fetch).out == "content"


def test_port_forwards_work_from_both_sides_and_follow_the_lease(home, lab):
    neighbour = lab.lan.host("192.168.1.3/24", "fd00::3/64", gateway="192.168.1.1")
    neighbour.run("ip route add default via fd00::1")
    forwards = (f"redirect src=wan src_dport=8080 dest=lan dest_ip={ip} dest_port=80" for ip in CLIENT.values())
    home.configure("\n".join(forwards), "@zone[1].masq6=1")

    def seen_as(visitor, family, address):
        with listen(home.client, CLIENT[family], 80) as server:
            assert is_open(visitor, address, 8080)
            return server.accept()[1][0]

    for family, gateway in (4, "192.168.1.1"), (6, "fd00::1"):
        assert seen_as(home.provider, family, EXTERNAL[family]) == PROVIDER[family]
        assert seen_as(neighbour, family, EXTERNAL[family]) == gateway

    home.lease("198.51.100.60")
    assert seen_as(home.provider, 4, "198.51.100.60") == PROVIDER[4]
    assert seen_as(neighbour, 4, "198.51.100.60") == "192.168.1.1"
