"""/lib/config/uci.sh, with callbacks that print what they are given."""

import pytest

PRELUDE = """
package() { :; }
config() { CONFIG_SECTION=$2; CONFIG_SECTIONS="$CONFIG_SECTIONS+$2"; }
option() { echo "$CONFIG_SECTION.$1=$2"; }
list() { option "$@"; }
config_cb() { echo end; }
. /lib/config/uci.sh
UCI_CONFIG_DIR='/tmp/my config'
"""


@pytest.fixture
def script(sandbox):
    sandbox.write("/tmp/my config/p", "config t s\n option a 1\n not a statement\n")
    sandbox.write("/tmp/my config/q", "config t s\n option a 1\n")
    return lambda text: sandbox.run(PRELUDE + text, check=False).stdout.splitlines()


def test_loading(script):
    assert script("""
        CONFIG_LIST_STATE=s_l CONFIG_s_l=old CONFIG_s_l_LENGTH=1
        uci_load p; echo "$? $CONFIG_SECTIONS [$CONFIG_s_l$CONFIG_s_l_LENGTH$CONFIG_LIST_STATE]"
        CONFIG_APPEND=1; uci_load q >/dev/null; echo "$CONFIG_SECTIONS"; env | grep -c ^CONFIG_SECTIONS
        CONFIG_APPEND=; uci_load absent; echo "$? [$CONFIG_SECTIONS]"
    """) == ["s.a=1", "end", "0 +s []", "+s+s", "1", "1 []"]
    assert script("NO_EXPORT=1; uci_load q >/dev/null; env | grep -c ^CONFIG_") == ["0"]


def test_state(script):
    assert script("""
        uci_set_state q s a; uci_get_state q s a
        uci_set_state q s a 2; uci_toggle_state q s a 3; cat /var/state/q
        uci_get q s a; uci_get_state q s a; LOAD_STATE=1 uci_load q
        uci_revert_state q s; uci_get_state q s a
        uci_get q s absent -n; echo "$? $RET"
    """) == ["1", "q.s.a='3'", "1", "3", "s.a=3", "end", "1", "-n", "1 1"]


def test_editing(script, sandbox):
    assert script("""
        echo "config new" | uci_set_default q; echo "config new n" | uci_set_default r; uci_get r n
        uci_add q rule; echo "$CONFIG_SECTION"; uci_add q rule mine; echo "$CONFIG_SECTION"
        uci_set q mine x 'a b'; uci_rename q mine x y; uci_rename q mine ours
        uci_add_list q s l 1; uci_add_list q s l 2; uci_remove_list q s l 1; uci_remove q s a
        uci_set q s z 1; uci_revert q s z; uci_commit q
    """) == ["new", "cfg0292bd", "mine"]
    assert sandbox.read("/tmp/my config/q") == (
        "\nconfig t 's'\n\tlist l '2'\n\nconfig rule\n\nconfig rule 'ours'\n\toption y 'a b'\n\n"
    )
