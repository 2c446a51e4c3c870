// The log's memory: one buffer of a fixed size, in which new entries overwrite the oldest.
//
// An entry is a header and its text, in one piece. One that does not fit before the end of the buffer goes to the
// start, and a header size of 0 marks the place where it would have been.
#pragma once

#include "core/delegate.h"
#include "core/owner.h"
#include "sysservices/log/entry.h"

namespace vx::dora {

class log_ring {
public:
    // Nothing if there is not that much memory. The size is a multiple of 4 that has room for a header and some text.
    static std::optional<log_ring> create(size_t size);

    // Gives the entry the next id, and cuts a message that is larger than the whole ring. Returns what was stored.
    log_entry append(log_entry entry);
    // The newest `count` entries, or as many as there are, oldest first.
    void for_newest(uint32_t count, function_ref<void(const log_entry&)> visit) const;

private:
    log_ring(malloc_ptr<uint8_t> memory, size_t size) : memory_{std::move(memory)}, buffer_{memory_.get(), size} {}

    log_entry entry_at(size_t offset) const;
    size_t offset_after(size_t offset) const;
    void drop_entries_in(size_t begin, size_t end);

    malloc_ptr<uint8_t> memory_;
    byte_span buffer_;
    size_t oldest_ = 0;
    size_t write_position_ = 0;
    uint32_t count_ = 0;
    uint32_t next_id_ = 0;
};

} // namespace vx::dora
