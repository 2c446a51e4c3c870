// MD5 (RFC 1321), for the checksums and protocols that prescribe it. It is no protection against an attacker.
#pragma once

#include "core/bytes.h"
#include "core/export.h"
#include "core/result.h"
#include "core/text.h"

#include <array>
#include <cstdint>

namespace vx {

using md5_digest = std::array<uint8_t, 16>;

// A new context has begun already.
struct md5_context {
    static constexpr size_t block_size = 64;

    std::array<uint32_t, 4> state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::array<uint8_t, block_size> block{};
    uint64_t length = 0;
};

inline void md5_begin(md5_context& context) {
    context = {};
}

VX_EXPORT void md5_hash(byte_view data, md5_context& context);
// Also wipes what the context knew of the data.
[[nodiscard]] VX_EXPORT md5_digest md5_end(md5_context& context);

// All three in one.
[[nodiscard]] VX_EXPORT md5_digest md5_of(byte_view data);

// The digest of a file. Returns the number of bytes read.
[[nodiscard]] VX_EXPORT sys_result<uint64_t> md5sum(zstring_view path, md5_digest& digest);

} // namespace vx
