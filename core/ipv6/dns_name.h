// Domain names as DHCPv6 and router advertisements carry them (RFC 1035, never compressed). Unlike the resolver's
// functions, these neither interpret nor produce backslash escapes: a name from the network may hold any byte, and
// whoever uses it must check it.
#pragma once

#include "core/bytes.h"

#include <optional>
#include <string>

namespace vx {

// One trailing dot is allowed, and "" is the root. Nothing for an empty or overlong label, or an overlong name.
[[nodiscard]] std::optional<byte_vector> encode_dns_name(std::string_view name);

// Takes one name off the reader and gives it without a trailing dot; the root is "". The end of the input may stand in
// for the closing empty label, as in a partial name (RFC 4704). After a failure the reader's position means nothing.
[[nodiscard]] std::optional<std::string> read_dns_name(byte_reader& in);

} // namespace vx
