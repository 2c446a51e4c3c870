/*
 * Reads the two clocks in whole seconds, orders an interface's addresses by how long they stay
 * preferred, and tells whether a fresh list differs enough to matter. Lifetimes are compared as
 * absolute ends on the monotonic clock, with the caller's now as the reference.
 */
#include "ipv6server/addresses.h"

#include <algorithm>
#include <ctime>

namespace vx::dorozo {

int64_t monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

int64_t wall_clock_offset() {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    return static_cast<int64_t>(wall.tv_sec) - monotonic_seconds();
}

void sort_addresses(address_list& addresses, int64_t now) {
    const auto key = [now](const dorozo_address& entry) -> int64_t {
        if (entry.address.is_unique_local())
            return 1;
        // An infinite end is returned as it is, so it sorts before any finite one. Ends already
        // passed all give 0 and keep their order, as the sort is stable.
        return entry.preferred_end == forever ? forever : std::max<int64_t>(entry.preferred_end - now, 0);
    };
    std::ranges::stable_sort(addresses, [&](const auto& a, const auto& b) { return key(a) > key(b); });
}

bool address_list_changed(const address_list& before, const address_list& after, int64_t now) {
    if (before.size() != after.size())
        return true;
    // Entries are paired by position, so the same addresses in another order count as a change.
    for (size_t i = 0; i < before.size(); ++i) {
        const dorozo_address& old_entry = before[i];
        const dorozo_address& new_entry = after[i];
        if (old_entry.address != new_entry.address || old_entry.prefix_length != new_entry.prefix_length)
            return true;
        if ((old_entry.preferred_end > now) != (new_entry.preferred_end > now))
            return true;
        // The kernel counts lifetimes down on its own clock: a second's difference is rounding.
        if (new_entry.preferred_end < old_entry.preferred_end - 1 || new_entry.valid_end < old_entry.valid_end - 1)
            return true;
    }
    return false;
}

} // namespace vx::dorozo
