#!/bin/bash
# Usage: namespace.sh SHARED-DIRECTORY..., in new namespaces.
# Lays a writable layer over the build root, says "ready", and keeps it all until its input ends.
set -eu
layer=/mnt
root=$layer/root

mount -t tmpfs layer $layer
mkdir $root $layer/upper $layer/work
mount -t overlay -o lowerdir=/,upperdir=$layer/upper,workdir=$layer/work root $root
for shared in "$@"; do
    mkdir -p "$root$shared"
    mount --bind "$shared" "$root$shared"
done
mount --rbind /dev $root/dev
mount -t tmpfs shm $root/dev/shm
mount -t sysfs -o ro sysfs $root/sys
mount -t proc proc $root/proc
for settings in sys/kernel sys/vm sys/fs; do
    mount --bind -o ro $root/proc/$settings $root/proc/$settings
done
# /var/run is a plain directory here, so that its files can be reached from outside.
rm $root/var/run $root/var/lock
mkdir -m 1777 $root/var/run $root/var/lock
ip link set lo up

cd $root
pivot_root . .
umount --lazy .
cd /

echo ready
read -r _ || true

# Daemons that a script left behind go with the namespace.
for process in /proc/[0-9]*; do
    if [[ $process != /proc/$$ && $process/ns/uts -ef /proc/$$/ns/uts ]]; then
        kill -KILL "${process#/proc/}" 2>/dev/null || true
    fi
done
