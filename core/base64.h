// Base64 (RFC 4648) with the standard alphabet and padding.
//
// Decoding skips white space and is otherwise strict: a foreign character, missing or misplaced padding, and bits left
// over before the padding are errors.
#pragma once

#include "core/bytes.h"
#include "core/export.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vx {

[[nodiscard]] VX_EXPORT std::string b64_encode(byte_view data);
[[nodiscard]] VX_EXPORT std::optional<byte_vector> b64_decode(std::string_view text);

// The same into the caller's memory, which must not be empty. They return the length, or -1 when it does not fit.
// Encoding needs room for a final NUL; decoding adds one when there is room.
[[nodiscard]] VX_EXPORT int b64_encode(byte_view data, std::span<char> target);
[[nodiscard]] VX_EXPORT int b64_decode(std::string_view text, byte_span target);

} // namespace vx
