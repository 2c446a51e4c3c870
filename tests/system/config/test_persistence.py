"""What a reboot from the disk keeps of the configuration, and what it forgets."""


def test_only_committed_changes_survive_a_power_cut(disk_router):
    disk_router.run("""set -e
        uci set system.@system[0].committed=1
        uci commit system
        uci set system.@system[0].uncommitted=1
        uci -P /var/state set system.@system[0].state=1
    """)
    disk_router.reset()
    shown = disk_router.run("uci -P /var/state show system").stdout
    assert ".committed='1'" in shown and ".uncommitted=" not in shown and ".state=" not in shown
