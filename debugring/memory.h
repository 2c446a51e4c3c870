// The shared memory of a debug ring, as its writer and its readers in other processes see it.
//
//     header | slots | padding to a page | data area
//
// A slot says where an entry's bytes lie. Entry numbers and data offsets run on modulo 2^32, and are reduced only when
// they are used. Any process that holds the ring can write anywhere in it, so no access here trusts what it reads.
#pragma once

#include "core/cbuf.h"
#include "core/export.h"
#include "core/result.h"
#include "core/unique_fd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vx {

enum class udebug_format : uint32_t {
    packet, // the sub-format is the capture link type
    text,
    blobmsg,
};

using shared_word = std::atomic<uint32_t>;

struct udebug_ring_header {
    shared_word ring_size; // slots; a power of two
    shared_word data_size; // bytes; a power of two
    shared_word format;
    shared_word sub_format;
    shared_word flags_low; // optional content that readers have switched on
    shared_word flags_high;
    shared_word notify_mask; // a bit for each reader that wants to hear of the next entry
    shared_word head_high;   // how often `head` has wrapped
    shared_word head;        // the number of the next entry
    shared_word data_head;   // where its bytes will begin
    shared_word data_used;   // one past the last byte that may have been written
};

struct [[gnu::packed, gnu::aligned(4)]] udebug_ring_slot {
    uint32_t offset;
    uint32_t length;
    uint64_t timestamp; // microseconds since the epoch
};

static_assert(shared_word::is_always_lock_free && std::endian::native == std::endian::little);
static_assert(offsetof(udebug_ring_header, data_size) == 4 && offsetof(udebug_ring_header, format) == 8 &&
              offsetof(udebug_ring_header, sub_format) == 12 && offsetof(udebug_ring_header, flags_low) == 16 &&
              offsetof(udebug_ring_header, flags_high) == 20 && offsetof(udebug_ring_header, notify_mask) == 24 &&
              offsetof(udebug_ring_header, head_high) == 28 && offsetof(udebug_ring_header, head) == 32 &&
              offsetof(udebug_ring_header, data_head) == 36 && offsetof(udebug_ring_header, data_used) == 40 &&
              sizeof(udebug_ring_header) == 44);
static_assert(offsetof(udebug_ring_slot, length) == 4 && offsetof(udebug_ring_slot, timestamp) == 8 &&
              sizeof(udebug_ring_slot) == 16 && alignof(udebug_ring_slot) == 4);

// Orders the accesses to slots and data, which are not atomic themselves.
inline void memory_barrier() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

class VX_EXPORT ring_memory {
public:
    static constexpr uint32_t max_ring_size = 1U << 24;
    static constexpr uint32_t max_data_size = 1U << 29;

    // New memory, without a name, for at least so many entries and bytes.
    [[nodiscard]] static sys_result<ring_memory> create(size_t entries, size_t size);
    // Another process's, which must really have these sizes.
    [[nodiscard]] static sys_result<ring_memory> attach(unique_fd fd, uint32_t ring_size, uint32_t data_size);

    explicit operator bool() const { return static_cast<bool>(mapping_); }
    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] uint32_t ring_size() const { return ring_size_; }
    [[nodiscard]] uint32_t data_size() const { return static_cast<uint32_t>(mapping_.size()); }

    [[nodiscard]] udebug_ring_header& header() const {
        return *reinterpret_cast<udebug_ring_header*>(mapping_.prefix().data());
    }

    [[nodiscard]] udebug_ring_slot& slot(uint32_t entry) const {
        return reinterpret_cast<udebug_ring_slot*>(&header() + 1)[entry & (ring_size_ - 1)];
    }

    // The whole data area in one block, beginning at a running offset.
    [[nodiscard]] byte_span data(uint32_t offset) const { return mapping_.from(offset); }

private:
    [[nodiscard]] static sys_result<ring_memory> map(unique_fd fd, uint32_t ring_size, uint32_t data_size);

    unique_fd fd_;
    cbuf mapping_;
    uint32_t ring_size_ = 0;
};

} // namespace vx
