# Writes members of a tar archive from text in memory.

TAR_BLOCK=512

tar_zeros() {
    [ "$1" -le 0 ] || head -c "$1" /dev/zero
}

tar_length() {
    printf '%s' "$1" | wc -c
}

# tar_field <text> <width>
tar_field() {
    { printf '%s' "$1"; tar_zeros "$2"; } | head -c "$2"
}

# tar_header <name> <size> <time> [<checksum>]: without a checksum, its field is blank, as it is while being summed.
tar_header() {
    tar_field "$1" 100
    printf '%07d\000%07o\000%07o\000%011o\000%011o\000' 644 0 0 "$2" "$3"
    if [ -n "$4" ]; then
        printf '%06o\000 ' "$4"
    else
        printf '%8s' ''
    fi
    tar_field 0 101 # a regular file, which has no link name
    printf 'ustar  \000'
    tar_field root 32
    tar_field root 32
    tar_zeros 183
}

# tar_print_member <name> <content> [<time>]
tar_print_member() {
    local name="${1#/}" time="${3:-$(date +%s)}" size checksum
    size=$(tar_length "$2")
    checksum=$(tar_header "$name" "$size" "$time" | hexdump -v -e '1/1 "%u\n"' | awk '{ sum += $1 } END { print sum }')
    tar_header "$name" "$size" "$time" "$checksum"
    printf '%s' "$2"
    tar_zeros $(((TAR_BLOCK - size % TAR_BLOCK) % TAR_BLOCK))
}

tar_print_trailer() {
    tar_zeros $((2 * TAR_BLOCK))
}
