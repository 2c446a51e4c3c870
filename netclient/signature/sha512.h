// SHA-512 (FIPS 180-4).
#pragma once

#include "core/bytes.h"

namespace vx::signature {

class sha512 {
public:
    using digest = std::array<uint8_t, 64>;

    sha512();
    // Returns the hash itself, so that calls chain. Pieces are joined without separators: only the
    // bytes and their order count.
    sha512& add(byte_view data);
    [[nodiscard]] digest finish();

private:
    static constexpr size_t block_size = 128;

    void compress();

    std::array<uint64_t, 8> state_;
    std::array<uint8_t, block_size> block_{};
    uint64_t length_ = 0;
};

} // namespace vx::signature
