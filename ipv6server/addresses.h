// Time and the addresses of an interface as the daemon keeps them: ends of lifetimes on the monotonic clock, in
// seconds of 64 bits, so that nothing overflows on a 32-bit machine.
#pragma once

#include "core/address.h"

#include <cstdint>
#include <vector>

namespace vx::dorozo {

// The end of an infinite lifetime.
inline constexpr int64_t forever = INT64_MAX;
inline constexpr uint32_t infinite_lifetime32 = UINT32_MAX;

[[nodiscard]] int64_t monotonic_seconds();
// Wall-clock seconds minus monotonic ones.
[[nodiscard]] int64_t wall_clock_offset();

// The end of a lifetime that the kernel or a message gives in seconds from now.
[[nodiscard]] constexpr int64_t lifetime_end(uint32_t lifetime, int64_t now) {
    return lifetime == infinite_lifetime32 ? forever : now + lifetime;
}

// What is left of a lifetime: infinite stays infinite, one that has passed is 0.
[[nodiscard]] constexpr uint32_t remaining(int64_t end, int64_t now) {
    if (end == forever)
        return infinite_lifetime32;
    if (end <= now)
        return 0;
    return static_cast<uint32_t>(std::min<int64_t>(end - now, infinite_lifetime32 - 1));
}

struct dorozo_address {
    ip_address address;
    uint8_t prefix_length = 0;
    int64_t preferred_end = 0;
    int64_t valid_end = 0;
    uint8_t dprefix = 0; // the length of the delegated prefix that it was assigned from; 0: unknown
    bool tentative = false;

    [[nodiscard]] ip_prefix prefix() const { return {address.masked(prefix_length), prefix_length}; }
    bool operator==(const dorozo_address&) const = default;
};

using address_list = std::vector<dorozo_address>;

// Longest preferred lifetime first, with unique-local addresses as if theirs were 1 s.
void sort_addresses(address_list& addresses, int64_t now);

// Whether the kernel's new list differs from the old in a way that the services must hear of: the count, an address
// or length, a move between preferred and deprecated, or an end that came earlier.
[[nodiscard]] bool address_list_changed(const address_list& before, const address_list& after, int64_t now);

} // namespace vx::dorozo
