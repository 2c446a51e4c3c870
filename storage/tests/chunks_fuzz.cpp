// Searches arbitrary bytes for chunks. Few inputs would pass a checksum by chance, so the last trailer is also tried
// with its checksum put right.

#include "storage/common/crc32.h"
#include "storage/fwtool/chunks.h"

namespace {

using namespace vx;
using namespace vx::fwtool;

void search(byte_view image) {
    for (const chunk_type type : {chunk_type::signature, chunk_type::metadata}) {
        if (const auto chunk = find_chunk(type, image, initial_crc))
            VX_CHECK(chunk->start + chunk->content.size() + fwtool_trailer::encoded_size <= image.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    byte_vector image{data, data + size};
    search(image);
    if (size >= fwtool_trailer::encoded_size) {
        const size_t trailer = size - fwtool_trailer::encoded_size;
        store(image, trailer, fwtool_trailer::magic);
        store(image, trailer + sizeof(uint32_t), crc32_update(initial_crc, byte_view{image}.first(trailer)));
        search(image);
    }
    return 0;
}
