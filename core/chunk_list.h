// A queue of bytes, kept in equal chunks: the buffer behind each direction of a ustream.
//
// Bytes are written into reserve()'s room and then committed; they are read from front() and then consumed. A NUL
// always follows the bytes of a chunk, so text can be handed to the C library where it lies.
#pragma once

#include "core/bytes.h"
#include "core/export.h"
#include "core/owner.h"

#include <list>

namespace vx {

struct ustream_chunk {
    byte_vector storage; // the capacity, and one byte for the NUL
    size_t begin = 0;    // the first unread byte
    size_t end = 0;      // the first free byte

    [[nodiscard]] size_t capacity() const { return storage.size() - 1; }
    [[nodiscard]] byte_view data() const { return byte_view{storage}.subspan(begin, end - begin); }
    [[nodiscard]] byte_span room() { return byte_span{storage}.subspan(end, capacity() - end); }
};

class VX_EXPORT ustream_chunk_list : pinned {
public:
    static constexpr size_t unlimited = 0;

    ustream_chunk_list(size_t size, size_t min, size_t max) : chunk_size{size}, min_chunks{min}, max_chunks{max} {}

    // The number of bytes held.
    [[nodiscard]] size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    // The bytes of the first chunk.
    [[nodiscard]] byte_view front() const { return chunks_.empty() ? byte_view{} : chunks_.front().data(); }
    void consume(size_t length);

    // Room at the end, perhaps less than wanted; empty when the list is full. It may move the bytes held.
    [[nodiscard]] byte_span reserve(size_t wanted);
    void commit(size_t length);
    // Copies as much as there is room for, and returns the count.
    size_t append(byte_view data);

    // Drops the bytes and frees all memory.
    void clear();

    size_t chunk_size;
    size_t min_chunks; // so many are kept for reuse
    size_t max_chunks;

private:
    [[nodiscard]] bool may_grow() const { return max_chunks == unlimited || chunks_.size() < max_chunks; }
    [[nodiscard]] bool worth_compacting(size_t wanted) const;
    void release_front();

    std::list<ustream_chunk> chunks_;
    std::list<ustream_chunk>::iterator tail_ = chunks_.end(); // being filled; the chunks after it are spare
    size_t size_ = 0;
};

} // namespace vx
