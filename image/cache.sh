# shellcheck shell=bash
# For the scripts that build third-party software: each result is built once, kept in the cache under a hash of its
# inputs, and shared by all checkouts.

export CROSS_COMPILE=arm-linux-gnueabihf-
: "${JOBS:=$(nproc)}"

# cached NAME FUNCTION INPUT...
# Prints the directory in which FUNCTION has run for these input files. A result counts only once it is complete.
cached() {
    local name=$1 function=$2 directory
    shift 2
    directory=$VX_CACHE/$name-$(cat "$@" | sha256sum | cut -c 1-16)
    [[ -e $directory/.complete ]] || _fill_cache 9>"$directory.lock"
    echo "$directory"
}

_fill_cache() {
    flock -n 9 || { echo "$name: waiting for another checkout to build it" >&2; flock 9; }
    [[ ! -e $directory/.complete ]] || return 0

    echo "$name: building (once; the result is cached)" >&2
    rm -rf "$directory"
    mkdir "$directory"
    # In the background, because a subshell whose status is tested would ignore `set -e`.
    (cd "$directory" && "$function") >"$directory.log" 2>&1 &
    if ! wait $!; then
        tail -n 30 "$directory.log" >&2
        rm -rf "$directory"
        echo "$name: failed; the whole log is $directory.log" >&2
        exit 1
    fi
    touch "$directory/.complete"
}

# debian_apt ARGUMENT...
# apt-get for armhf packages and for sources, with fresh lists of its own, as if nothing were installed.
debian_apt() {
    local state=${TMPDIR:-/tmp}/apt.$$
    local options=(-q -o APT::Architecture=armhf -o APT::Architectures=armhf -o APT::Sandbox::User=root
        -o "Dir::State=$state" -o "Dir::State::status=$state/status" -o "Dir::Cache=$state"
        -o "Dir::Etc::SourceList=$state/sources.list" -o "Dir::Log=$state")
    if [[ ! -d $state ]]; then
        mkdir -p "$state/lists/partial" "$state/archives/partial"
        touch "$state/status"
        sed 'p; s/^deb /deb-src /' /etc/apt/sources.list >"$state/sources.list"
        apt-get "${options[@]}" update --error-on=any
    fi
    apt-get "${options[@]}" "$@" || { echo "could not download from Debian; check the network" >&2; return 1; }
}

# debian_source PACKAGE
# Unpacks Debian's source of a package, with its patches applied, into ./source.
debian_source() {
    debian_apt source --download-only "$1"
    dpkg-source --no-check --extract ./*.dsc source
}

# check_kconfig FRAGMENT CONFIG
# Fails if Kconfig dropped a setting, as it silently does when a dependency is missing.
check_kconfig() {
    local line status=0
    while read -r line; do
        case $line in
        CONFIG_*=n) ! grep -q "^${line%n}" "$2" ;;
        CONFIG_*) grep -qxF "$line" "$2" ;;
        esac || { echo "did not take effect: $line" >&2; status=1; }
    done <"$1"
    return "$status"
}
