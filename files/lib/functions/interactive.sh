# Stand-ins for commands that people expect at a prompt, shared by /etc/profile and /etc/shinit.

[ -x /bin/more ] || alias more=less

if [ -x /usr/bin/vim ]; then
    alias vi=vim
else
    alias vim=vi
fi

if ! command -v arp >/dev/null; then
    arp() { cat /proc/net/arp; }
fi

if ! command -v ldd >/dev/null; then
    ldd() { LD_TRACE_LOADED_OBJECTS=1 "$@"; }
fi

if [ -n "$KSH_VERSION" ] && [ -f /etc/mkshrc ]; then
    . /etc/mkshrc
fi
