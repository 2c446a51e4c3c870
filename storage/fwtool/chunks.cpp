#include "storage/fwtool/chunks.h"

#include "storage/common/crc32.h"

namespace vx::fwtool {
namespace {

constexpr size_t metadata_header_size = 8; // its first word is a version, of which only 0 is known
constexpr size_t trailer_padding = 3;
constexpr size_t longest_readable_data = 32768;

struct chunk {
    chunk_type type;
    byte_view data;
};

// Takes the last chunk off the window.
std::expected<chunk, search_error> take_chunk(byte_view& window, uint32_t earlier_crc) {
    if (window.size() < fwtool_trailer::encoded_size)
        return std::unexpected{search_error::no_trailer};
    byte_reader in{window.last(fwtool_trailer::encoded_size)};
    window = window.first(window.size() - fwtool_trailer::encoded_size);

    if (in.u32() != fwtool_trailer::magic)
        return std::unexpected{search_error::not_found};
    fwtool_trailer trailer{.crc = in.u32(), .type = chunk_type{in.u8()}};
    in.skip(trailer_padding);
    trailer.size = in.u32();

    if (trailer.crc != crc32_update(earlier_crc, window))
        return std::unexpected{search_error::bad_crc};
    const size_t data_size = trailer.size - fwtool_trailer::encoded_size;
    if (trailer.size < fwtool_trailer::encoded_size || data_size > longest_readable_data)
        return std::unexpected{search_error::bad_size};
    if (data_size > window.size())
        return std::unexpected{search_error::no_data};

    const byte_view data = window.last(data_size);
    window = window.first(window.size() - data_size);
    return chunk{trailer.type, data};
}

} // namespace

byte_vector encode_chunk(chunk_type type, byte_view content, uint32_t image_crc) {
    byte_writer out;
    out.zeros(type == chunk_type::metadata ? metadata_header_size : 0).bytes(content);

    const uint32_t crc = crc32_update(image_crc, out.view());
    const auto size = static_cast<uint32_t>(out.size() + fwtool_trailer::encoded_size);
    return out.u32(fwtool_trailer::magic).u32(crc).u8(std::to_underlying(type)).zeros(trailer_padding).u32(size).take();
}

std::expected<found_chunk, search_error> find_chunk(chunk_type type, byte_view window, uint32_t earlier_crc) {
    for (;;) {
        const auto last = take_chunk(window, earlier_crc);
        if (!last)
            return std::unexpected{last.error()};
        if (last->type == chunk_type::signature && type == chunk_type::signature)
            return found_chunk{window.size(), last->data};
        if (last->type != chunk_type::metadata)
            continue;

        // A signature before the metadata would not cover it.
        if (type == chunk_type::signature)
            return std::unexpected{search_error::unsigned_image};
        if (last->data.size() < metadata_header_size)
            return std::unexpected{search_error::bad_size};
        if (byte_reader{last->data}.u32() == 0)
            return found_chunk{window.size(), last->data.subspan(metadata_header_size)};
    }
}

} // namespace vx::fwtool
