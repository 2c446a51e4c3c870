// The chunks at the end of a firmware image. Each is followed by a trailer, so they are found from the back:
//
//     | image | 8 zero bytes, metadata | trailer | signature | trailer |
//
// A trailer's checksum covers everything before it.
#pragma once

#include "core/bytes.h"

#include <cstdint>
#include <expected>

namespace vx::fwtool {

enum class chunk_type : uint8_t { signature, metadata };

struct fwtool_trailer {
    static constexpr uint32_t magic = 0x46577830; // "FWx0"
    static constexpr size_t encoded_size = 16;

    uint32_t crc;
    chunk_type type;
    uint32_t size; // of the chunk and this trailer
};

inline constexpr uint32_t initial_crc = 0xffffffff;

// How much of an image's end is enough to find its chunks.
inline constexpr size_t search_window = 64 * 1024;

[[nodiscard]] constexpr size_t longest_content(chunk_type type) {
    return type == chunk_type::signature ? 1024 : 30720;
}

// What to append to an image with the checksum `image_crc`.
[[nodiscard]] byte_vector encode_chunk(chunk_type type, byte_view content, uint32_t image_crc);

enum class search_error : uint8_t { no_trailer, not_found, bad_crc, bad_size, no_data, unsigned_image };

struct found_chunk {
    size_t start; // within the window
    byte_view content;
};

// `window` is the end of an image, and `earlier_crc` the checksum of what comes before it.
[[nodiscard]] std::expected<found_chunk, search_error> find_chunk(chunk_type type, byte_view window,
                                                                  uint32_t earlier_crc);

} // namespace vx::fwtool
