/*
 * Moves bytes through a list of chunks: reserve() and commit() fill the chunk at tail_, while
 * consume() empties the first one and release_front() drops or recycles it. Chunks before the tail
 * are filled to capacity, those after it are empty, and tail_ equals end() only while the list has
 * no chunks.
 */
#include "core/chunk_list.h"

namespace vx {
namespace {

// So few bytes that moving them costs next to nothing.
constexpr size_t small_remainder = 32;

// The storage is one byte longer than the capacity, so the NUL has a place even when end equals
// the capacity.
void set_end(ustream_chunk& chunk, size_t end) {
    chunk.end = end;
    chunk.storage[end] = 0;
}

void compact(ustream_chunk& chunk) {
    const byte_view data = chunk.data();
    std::memmove(chunk.storage.data(), data.data(), data.size());
    chunk.begin = 0;
    set_end(chunk, data.size());
}

} // namespace

bool ustream_chunk_list::worth_compacting(size_t wanted) const {
    const size_t wasted = tail_->begin;
    if (wasted == 0)
        return false;
    // With a capacity of 100, 51 bytes already read are enough here; in the next test 26 are, if
    // fewer than 32 bytes must move.
    if (wasted > tail_->capacity() / 2)
        return true;
    if (tail_->data().size() < small_remainder && wasted > tail_->capacity() / 4)
        return true;
    return std::next(tail_) == chunks_.end() && !may_grow() && tail_->room().size() < wanted;
}

byte_span ustream_chunk_list::reserve(size_t wanted) {
    if (tail_ != chunks_.end()) {
        if (worth_compacting(wanted))
            compact(*tail_);
        if (!tail_->room().empty())
            return tail_->room();
        if (std::next(tail_) != chunks_.end())
            return (++tail_)->room();
    }
    if (!may_grow())
        return {};

    // A chunk without capacity would give empty room, which append() takes for a full list.
    VX_CHECK(chunk_size > 0);
    tail_ = chunks_.insert(chunks_.end(), {.storage = byte_vector(chunk_size + 1)});
    return tail_->room();
}

void ustream_chunk_list::commit(size_t length) {
    size_ += length;
    while (length > 0) {
        VX_CHECK(tail_ != chunks_.end());
        // A length beyond the tail's room runs on into the next chunk: 25 bytes with room for 10
        // leave 15 for that one.
        const size_t taken = std::min(length, tail_->room().size());
        set_end(*tail_, tail_->end + taken);
        length -= taken;
        if (length > 0)
            ++tail_;
    }
}

size_t ustream_chunk_list::append(byte_view data) {
    byte_reader source{data};
    while (!source.empty()) {
        const byte_span room = reserve(source.remaining());
        if (room.empty())
            break;
        const byte_view piece = source.bytes(std::min(room.size(), source.remaining()));
        std::ranges::copy(piece, room.begin());
        commit(piece.size());
    }
    return source.offset();
}

void ustream_chunk_list::consume(size_t length) {
    VX_CHECK(length <= size_);
    size_ -= length;
    while (length > 0) {
        ustream_chunk& first = chunks_.front();
        const size_t taken = std::min(length, first.data().size());
        first.begin += taken;
        length -= taken;
        if (first.data().empty())
            release_front();
    }
}

void ustream_chunk_list::release_front() {
    // Asked first, because pop_front() may invalidate tail_; splice() keeps iterators valid.
    const bool was_tail = tail_ == chunks_.begin();
    if (chunks_.size() > min_chunks) {
        chunks_.pop_front();
    } else {
        chunks_.splice(chunks_.end(), chunks_, chunks_.begin());
        chunks_.back().begin = chunks_.back().end = 0;
    }
    if (was_tail)
        tail_ = chunks_.begin();
}

void ustream_chunk_list::clear() {
    chunks_.clear();
    tail_ = chunks_.end();
    size_ = 0;
}

} // namespace vx
