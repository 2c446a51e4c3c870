// Capability sets of a jailed program: read from a capability file or a bundle, and applied around the user switch.
#pragma once

#include "core/blob.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace vx::jail {

inline constexpr unsigned capability_count = 41; // cap_chown (0) to cap_checkpoint_restore (40)

// Each set is a bit mask in kernel numbering; an absent one is not configured.
struct capability_sets {
    std::optional<uint64_t> bounding;
    std::optional<uint64_t> effective;
    std::optional<uint64_t> inheritable;
    std::optional<uint64_t> permitted;
    std::optional<uint64_t> ambient;

    [[nodiscard]] bool configured() const { return bounding || effective || inheritable || permitted || ambient; }
};

[[nodiscard]] std::string_view capability_name(unsigned capability);
// Compared without regard to case.
[[nodiscard]] std::optional<unsigned> capability_number(std::string_view name);

// The five arrays of a capability table; nothing when a name is unknown.
[[nodiscard]] std::optional<capability_sets> read_capabilities(blob_attr table);

inline constexpr uint64_t capability_bit(unsigned capability) {
    return uint64_t{1} << capability;
}

// The sets that are kept across the user switch, over the configured ones.
inline constexpr uint64_t switch_capabilities = capability_bit(6) | capability_bit(7) | capability_bit(8);

// Applies the configured sets, each with `extra` added. Returns false after reporting a failure.
[[nodiscard]] bool apply_capabilities(const capability_sets& sets, uint64_t extra, bool debug);

} // namespace vx::jail
