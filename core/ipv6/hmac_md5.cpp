#include "core/ipv6/hmac_md5.h"

namespace vx {
namespace {

constexpr uint8_t inner_pad = 0x36;
constexpr uint8_t outer_pad = 0x5c;

md5_digest keyed_digest(byte_view key, uint8_t pad, byte_view data) {
    std::array<uint8_t, md5_context::block_size> block{};
    std::ranges::copy(key, block.begin());
    for (uint8_t& byte : block)
        byte ^= pad;

    md5_context context;
    md5_hash(block, context);
    md5_hash(data, context);
    return md5_end(context);
}

} // namespace

md5_digest hmac_md5(byte_view key, byte_view message) {
    md5_digest shortened{};
    if (key.size() > md5_context::block_size) {
        shortened = md5_of(key);
        key = shortened;
    }
    return keyed_digest(key, outer_pad, keyed_digest(key, inner_pad, message));
}

} // namespace vx
