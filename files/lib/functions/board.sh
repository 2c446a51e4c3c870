# Walks the board description once the JSON binding has loaded it. Every member of the description is optional.

# board_enter <member>...: selects the object at that path from the root; stays at the root when there is none.
board_enter() {
    local _member
    json_select ''
    for _member; do
        if ! json_is_a "$_member" object; then
            json_select ''
            return 1
        fi
        json_select "$_member"
    done
}

# board_each <member> <function> [<argument>...]: for each object in the member, selects it and calls the function
# with its key and the arguments.
board_each() {
    local _member="$1" _function="$2" _keys _key
    shift 2
    json_is_a "$_member" object || json_is_a "$_member" array || return 0
    json_select "$_member"
    json_get_keys _keys
    for _key in $_keys; do
        json_is_a "$_key" object || continue
        json_select "$_key"
        "$_function" "$_key" "$@"
        json_select ..
    done
    json_select ..
}
