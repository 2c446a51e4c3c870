#!/bin/sh
# The login on a console, which the init table starts.

if [ -t 0 ]; then
    case "$(readlink /proc/$$/fd/0)" in
    /dev/console | /dev/tty[0-9]*) export TERM="${TERM:-linux}" ;;
    *) export TERM=vt102 ;;
    esac
fi

[ "$(uci -q get 'system.@system[0].ttylogin')" != 0 ] || exec /bin/login -f root
exec /bin/login
