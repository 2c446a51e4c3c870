#include "sysservices/log/ring.h"

namespace vx::dora {
namespace {

constexpr size_t alignment = 4;
constexpr uint32_t wrap_mark = 0;

struct entry_header {
    uint32_t size; // of the text with its NUL
    uint32_t id;
    uint32_t priority;
    log_source source;
    int64_t seconds;
    int32_t nanoseconds;
    uint32_t padding = 0;
};
static_assert(sizeof(entry_header) == 32);

size_t stored_size(size_t text_size) {
    return sizeof(entry_header) + align_up(text_size, alignment);
}

// At the very end of the buffer there is no room for a mark, and this reads as one.
uint32_t size_field(byte_view entry) {
    return byte_reader{entry}.number<uint32_t>(std::endian::native);
}

} // namespace

std::optional<log_ring> log_ring::create(size_t size) {
    malloc_ptr<uint8_t> memory{static_cast<uint8_t*>(std::calloc(1, size))};
    if (!memory)
        return std::nullopt;
    return log_ring{std::move(memory), size};
}

log_entry log_ring::entry_at(size_t offset) const {
    byte_reader reader{buffer_.subspan(offset)};
    const auto header = reader.object<entry_header>();
    return {header.id,      header.priority,    header.source,
            header.seconds, header.nanoseconds, reader.text(header.size - 1)};
}

// Meaningful only if a newer entry exists.
size_t log_ring::offset_after(size_t offset) const {
    const size_t next = offset + stored_size(size_field(buffer_.subspan(offset)));
    return size_field(buffer_.subspan(next)) == wrap_mark ? 0 : next;
}

void log_ring::drop_entries_in(size_t begin, size_t end) {
    for (; count_ > 0 && oldest_ >= begin && oldest_ < end; --count_)
        oldest_ = offset_after(oldest_);
}

log_entry log_ring::append(log_entry entry) {
    const auto text = entry.message.substr(0, buffer_.size() - sizeof(entry_header) - 1);
    const size_t needed = stored_size(text.size() + 1);

    if (needed > buffer_.size() - write_position_) {
        drop_entries_in(write_position_, buffer_.size());
        if (write_position_ < buffer_.size())
            store(buffer_, write_position_, wrap_mark);
        write_position_ = 0;
    }
    drop_entries_in(write_position_, write_position_ + needed);
    if (count_++ == 0)
        oldest_ = write_position_;

    const entry_header header{static_cast<uint32_t>(text.size() + 1),
                              next_id_++,
                              entry.priority,
                              entry.source,
                              entry.seconds,
                              entry.nanoseconds};
    const auto place = buffer_.subspan(write_position_, needed);
    const auto after_header = std::ranges::copy(object_bytes(header), place.begin()).out;
    std::fill(std::ranges::copy(bytes_of(text), after_header).out, place.end(), 0);
    return entry_at(std::exchange(write_position_, write_position_ + needed));
}

void log_ring::for_newest(uint32_t count, function_ref<void(const log_entry&)> visit) const {
    size_t offset = oldest_;
    for (uint32_t left = count_; left > 0; --left, offset = offset_after(offset)) {
        if (left <= count)
            visit(entry_at(offset));
    }
}

} // namespace vx::dora
