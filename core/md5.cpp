#include "core/md5.h"

#include "core/files.h"

#include <bit>

namespace vx {
namespace {

constexpr size_t block_size = md5_context::block_size;
constexpr unsigned steps_per_round = 16;

// floor(2^32 * |sin(step + 1)|)
constexpr std::array<uint32_t, 64> sines{
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int rotations[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void mix_block(md5_context& context) {
    std::array<uint32_t, 16> words;
    byte_reader block{context.block};
    for (uint32_t& word : words)
        word = block.number<uint32_t>(std::endian::little);

    auto [a, b, c, d] = context.state;
    unsigned step = 0;
    const auto advance = [&](uint32_t mixed, unsigned word) {
        const uint32_t sum = a + mixed + sines[step] + words[word % words.size()];
        a = std::exchange(d, std::exchange(c, b));
        b += std::rotl(sum, rotations[step / steps_per_round][step % 4]);
        ++step;
    };
    while (step < steps_per_round)
        advance((b & c) | (~b & d), step);
    while (step < 2 * steps_per_round)
        advance((b & d) | (c & ~d), 5 * step + 1);
    while (step < 3 * steps_per_round)
        advance(b ^ c ^ d, 3 * step + 5);
    while (step < 4 * steps_per_round)
        advance(c ^ (b | ~d), 7 * step);

    context.state[0] += a;
    context.state[1] += b;
    context.state[2] += c;
    context.state[3] += d;
}

} // namespace

void md5_hash(byte_view data, md5_context& context) {
    while (!data.empty()) {
        const byte_span room = byte_span{context.block}.subspan(context.length % block_size);
        const size_t count = std::min(room.size(), data.size());
        std::ranges::copy(data.first(count), room.begin());
        data = data.subspan(count);
        context.length += count;
        if (count == room.size())
            mix_block(context);
    }
}

md5_digest md5_end(md5_context& context) {
    // A one bit, then zeros until just the length is missing from a whole block.
    constexpr std::array<uint8_t, block_size> padding{0x80};
    const uint64_t bit_count = to_endian(context.length * 8, std::endian::little);
    const size_t padding_size = block_size - (context.length + sizeof(bit_count)) % block_size;
    md5_hash(byte_view{padding}.first(padding_size), context);
    md5_hash(object_bytes(bit_count), context);

    md5_digest digest;
    for (size_t i = 0; i < context.state.size(); ++i)
        store(digest, i * sizeof(uint32_t), context.state[i], std::endian::little);
    explicit_bzero(&context, sizeof(context));
    return digest;
}

md5_digest md5_of(byte_view data) {
    md5_context context;
    md5_hash(data, context);
    return md5_end(context);
}

sys_result<uint64_t> md5sum(zstring_view path, md5_digest& digest) {
    const auto file = open_file(path, O_RDONLY);
    if (!file)
        return std::unexpected{file.error()};

    md5_context context;
    std::array<uint8_t, 4096> buffer;
    while (true) {
        const auto count = read_full(file->get(), buffer);
        if (!count)
            return std::unexpected{count.error()};
        md5_hash(byte_view{buffer}.first(*count), context);
        if (*count < buffer.size())
            break;
    }
    const uint64_t length = context.length;
    digest = md5_end(context);
    return length;
}

} // namespace vx
