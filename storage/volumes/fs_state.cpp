/*
 * Stores the state as a decimal number in the target of a symbolic link, so that a missing link,
 * other text or a number above that of `ready` reads as `unknown`.
 */
#include "storage/volumes/fs_state.h"

#include "core/files.h"

namespace vx {

fs_state fs_state_get(std::string_view dir) {
    const auto value = parse_number<uint8_t>(read_link(concat(dir, "/", fs_state_link)).value_or(""));
    return value && *value <= std::to_underlying(fs_state::ready) ? fs_state{*value} : fs_state::unknown;
}

bool fs_state_set(std::string_view dir, fs_state state) {
    if (fs_state_get(dir) == state)
        return true;
    const std::string link = concat(dir, "/", fs_state_link);
    // symlink() does not replace an existing name, so the old link has to go first.
    unlink(link.c_str());
    return symlink(strprintf("%u", std::to_underlying(state)).c_str(), link.c_str()) == 0;
}

} // namespace vx
