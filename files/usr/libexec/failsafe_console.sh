#!/bin/sh
# Keeps a login shell running on the console /dev/$1 during failsafe mode.

case "$1" in
console | tty[0-9]*) terminal=${TERM:-linux} ;;
*) terminal=vt102 ;;
esac

while :; do
    setsid -c env -i USER=root LOGNAME=root SHELL=/bin/ash TERM="$terminal" /bin/ash --login <>"/dev/$1" >&0 2>&0
    sleep 1
done
