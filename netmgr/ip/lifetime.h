// Lifetimes, kept as moments on the monotonic clock so that they need no counting down.
#pragma once

#include "core/uloop.h"

#include <algorithm>
#include <optional>

namespace vx::netmgr {

// Seconds on the monotonic clock.
using moment = std::chrono::seconds;
// Nothing means never.
using expiry = std::optional<moment>;

inline constexpr uint32_t infinite_lifetime = UINT32_MAX;

[[nodiscard]] inline moment current_moment() {
    return std::chrono::duration_cast<moment>(uloop_clock::now().time_since_epoch());
}

[[nodiscard]] inline expiry expiry_after(std::optional<uint32_t> seconds, moment now) {
    return seconds && *seconds != infinite_lifetime ? expiry{now + moment{*seconds}} : std::nullopt;
}

[[nodiscard]] inline std::optional<uint32_t> seconds_left(expiry end, moment now) {
    return end.transform([now](moment at) { return static_cast<uint32_t>(std::max(at - now, moment{0}).count()); });
}

struct lifetime {
    expiry preferred_until{};
    expiry valid_until{};

    [[nodiscard]] bool over(moment now) const { return valid_until && *valid_until <= now; }
    bool operator==(const lifetime&) const = default;
};

} // namespace vx::netmgr
