# The hooks of preinit, and what their steps share. The hook <name> is the list of functions in $<name>_hook.

# boot_hook_init <hook>
boot_hook_init() {
    append PI_STACK_LIST "$1_hook"
    export -n "$1_hook="
}

# boot_hook_add <hook> <function>
boot_hook_add() {
    append "$1_hook${PI_HOOK_SPLICE:+_splice}" "$2"
}

# What is added from now until boot_hook_splice_finish goes in front of the steps that a hook has already.
boot_hook_splice_start() {
    export -n PI_HOOK_SPLICE=1
}

boot_hook_splice_finish() {
    local list spliced
    for list in $PI_STACK_LIST; do
        eval "spliced=\$${list}_splice"
        [ -z "$spliced" ] || prepend "$list" "$spliced"
        export -n "${list}_splice="
    done
    export -n PI_HOOK_SPLICE=
}

# boot_hook_shift <hook> <variable>: takes the first step off the hook; fails when there is none.
boot_hook_shift() {
    local _steps _first
    eval "_steps=\$$1_hook"
    [ -n "$_steps" ] || return 1
    _first=${_steps%% *}
    _steps=${_steps#"$_first"}
    export -n "$1_hook=${_steps# }" "$2=$_first"
}

# boot_hook_cancel <hook>: drops the steps that have not run yet.
boot_hook_cancel() {
    export -n "$1_hook="
}

# boot_run_hook <hook> [<argument>]: no function runs twice, whichever hooks it is on.
boot_run_hook() {
    local _step _ran
    while boot_hook_shift "$1" _step; do
        eval "_ran=\$PI_RAN_$_step"
        [ -z "$_ran" ] || continue
        export -n "PI_RAN_$_step=1"
        "$_step" "$1" "$2"
    done
    return 0
}

# preinit_each_console <function> [<argument>...]: calls the function with the name of each active console.
preinit_each_console() {
    local action="$1" consoles='' console
    shift
    [ ! -f /sys/class/tty/console/active ] || read -r consoles </sys/class/tty/console/active
    for console in ${consoles:-console}; do
        [ ! -c "/dev/$console" ] || "$action" "$console" "$@"
    done
}

# pivot <new root> <place of the old root inside it>
pivot() {
    mount -o noatime,move /proc "$1/proc" && pivot_root "$1" "$1$2" || return
    mount -o noatime,move "$2/dev" /dev
    mount -o noatime,move "$2/tmp" /tmp
    mount -o noatime,move "$2/sys" /sys 2>/dev/null
    mount -o noatime,move "$2/overlay" /overlay 2>/dev/null
    return 0
}

# fopivot <writable directory> <work directory> <place of the old root>
fopivot() {
    mount -t overlay -o "noatime,lowerdir=/,upperdir=$1,workdir=$2" "overlayfs:$1" /mnt && pivot /mnt "$3"
}

# Makes the root writable, in RAM only.
ramoverlay() {
    mkdir -p /tmp/root
    mount -t tmpfs -o noatime,mode=0755 root /tmp/root
    mkdir -p /tmp/root/root /tmp/root/work
    fopivot /tmp/root/root /tmp/root/work /rom
}
