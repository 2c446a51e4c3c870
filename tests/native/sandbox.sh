#!/bin/bash
# Usage: sandbox.sh CHECKOUT, in new namespaces.
# Lays a writable layer over the build root, says "ready", and keeps it all until its input ends.
set -eu
checkout=$1
layer=/mnt
root=$layer/root

mount -t tmpfs layer $layer
mkdir $root $layer/upper $layer/work
mount -t overlay -o lowerdir=/,upperdir=$layer/upper,workdir=$layer/work sandbox $root
mkdir -p "$root$checkout" $root/usr/local/sandbox
mount --bind "$checkout" "$root$checkout"
mount --rbind /dev $root/dev
mount -t tmpfs shm $root/dev/shm
mount -t sysfs -o ro sysfs $root/sys
mount -t proc proc $root/proc
for shared in sys/kernel sys/vm sys/fs; do
    mount --bind -o ro $root/proc/$shared $root/proc/$shared
done
# /var/run is a plain directory here, so that its files can be reached from outside.
rm $root/var/run $root/var/lock
mkdir -m 1777 $root/var/run $root/var/lock
ip link set lo up

cd $root
pivot_root . .
umount --lazy .
cd /
ln -sf busybox /bin/sh
busybox --install -s /usr/local/sandbox
# There is no process namespace: these would reach the build machine's processes.
for applet in killall killall5 pkill reboot poweroff halt; do
    rm -f /usr/local/sandbox/$applet /usr/bin/$applet
done

echo ready
read -r _ || true

# Daemons that a script left behind go with the sandbox.
for process in /proc/[0-9]*; do
    if [[ $process != /proc/$$ && $process/ns/uts -ef /proc/$$/ns/uts ]]; then
        kill -KILL "${process#/proc/}" 2>/dev/null || true
    fi
done
