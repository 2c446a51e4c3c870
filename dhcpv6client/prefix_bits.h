// The PD Exclude option (RFC 6603): the bits of an excluded prefix that follow the delegated one, left-aligned.
#pragma once

#include "core/address.h"

#include <optional>

namespace vx::dhcpv6c {

// The excluded prefix that an option's contents (its length, then the subnet bits) name inside a delegated prefix.
// Nothing when the lengths do not fit each other, the delegated prefix is shorter than /32, or the bits are missing.
[[nodiscard]] std::optional<ip_prefix> excluded_prefix(const ip_prefix& delegated, byte_view option);

// The contents of the option for an excluded prefix inside a delegated one.
[[nodiscard]] byte_vector exclusion_option(const ip_prefix& delegated, const ip_prefix& excluded);

} // namespace vx::dhcpv6c
