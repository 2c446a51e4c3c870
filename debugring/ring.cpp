/*
 * Writes entries into a ring's shared memory and publishes them to readers in other processes. An
 * entry is opened with a timestamp, grown by appending or printing, and becomes visible when it is
 * added; until then its offset and length live in the ring object. Readers are not waited for:
 * they learn from `data_used` which bytes are about to be overwritten, and from `head` which
 * entries are complete. So the order of stores and barriers matters, and one ring can have one
 * open entry at a time.
 */
#include "debugring/ring.h"

#include "core/ulog.h"
#include "debugring/link.h"

#include <cstdio>
#include <ctime>
#include <linux/if_arp.h>

namespace vx {
namespace {

using std::memory_order_relaxed;

// Most texts fit into this much, and are formatted only once.
constexpr size_t first_pass_room = 128;

// The ring that receives the log, remembered so that its destructor can detach it.
udebug_buf* log_ring = nullptr;

size_t longest_entry(const udebug_buf& ring) {
    return ring.memory.data_size() / 2;
}

bool can_grow_by(const udebug_buf& ring, size_t extra) {
    // The first test keeps the sum from wrapping: with a length of 10, an extra of SIZE_MAX - 4
    // would add up to 5.
    return extra <= longest_entry(ring) && ring.entry.length + extra <= longest_entry(ring);
}

// Room at the end of the open entry. Readers learn first that these bytes, and the one after them, are to be
// overwritten.
byte_span reserve(udebug_buf& ring, size_t length) {
    const uint32_t offset = ring.entry.offset + ring.entry.length;
    const uint32_t end = offset + static_cast<uint32_t>(length) + 1;
    shared_word& data_used = ring.memory.header().data_used;
    // The signed difference survives the wrap: from 0xfffffff0 to 0x10 is 32 bytes forward. The
    // mark only moves forward, so trimming an entry does not take it back.
    if (static_cast<int32_t>(end - data_used.load(memory_order_relaxed)) > 0) {
        data_used.store(end, memory_order_relaxed);
        // Without this, a reader could copy bytes that are already overwritten and still find the
        // old mark.
        memory_barrier();
    }
    return ring.memory.data(offset).first(length);
}

[[gnu::format(printf, 3, 0)]] int format_in_place(udebug_buf& ring, size_t size, const char* format,
                                                  va_list arguments) {
    va_list copy;
    // vsnprintf uses up its argument list, and udebug_entry_vprintf may need the same list for a
    // second pass.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(reinterpret_cast<char*>(reserve(ring, size).data()), size, format, copy);
    va_end(copy);
    return length;
}

} // namespace

udebug_buf::~udebug_buf() {
    // The log hook holds a pointer to this ring, so it has to go first.
    if (log_ring == this)
        ulog_udebug(nullptr);
    udebug_buf_free(*this);
}

int udebug_buf_init(udebug_buf& ring, size_t entries, size_t size) {
    // The old memory, the open entry and `info` are gone even if creating the new memory fails.
    udebug_buf_free(ring);
    auto memory = ring_memory::create(entries, size);
    if (!memory)
        return -1;
    ring.memory = std::move(*memory);
    return 0;
}

void udebug_buf_free(udebug_buf& ring) {
    // The ring is handed to remove_ring while its id and memory are still in place.
    if (udebug_context* context = std::exchange(ring.context, nullptr))
        collector_link{*context}.remove_ring(ring);
    ring.memory = {};
    ring.entry = {};
    ring.info = {};
    ring.id = 0;
}

uint64_t udebug_buf_flags(const udebug_buf& ring) {
    if (!ring)
        return 0;
    const udebug_ring_header& header = ring.memory.header();
    return uint64_t{header.flags_high} << 32 | header.flags_low;
}

uint64_t udebug_timestamp() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec / 1000);
}

void udebug_entry_init_ts(udebug_buf& ring, uint64_t timestamp) {
    // Starts where the last added entry ended. An entry still open is forgotten, and its bytes are
    // written over.
    if (ring)
        ring.entry = {.offset = ring.memory.header().data_head.load(memory_order_relaxed), .timestamp = timestamp};
}

// Returns the room without filling it: it still holds old ring contents, which the caller must
// overwrite before adding the entry.
std::optional<byte_span> udebug_entry_append(udebug_buf& ring, size_t length) {
    if (!ring || !can_grow_by(ring, length))
        return std::nullopt;
    const byte_span room = reserve(ring, length);
    ring.entry.length += static_cast<uint32_t>(length);
    return room;
}

std::optional<byte_span> udebug_entry_append(udebug_buf& ring, byte_view data) {
    const auto room = udebug_entry_append(ring, data.size());
    if (room)
        std::ranges::copy(data, room->begin());
    return room;
}

int udebug_entry_vprintf(udebug_buf& ring, const char* format, va_list arguments) {
    if (!ring || !can_grow_by(ring, 0))
        return -1;
    const int result = format_in_place(ring, first_pass_room, format, arguments);
    if (result < 0)
        return -1;

    const auto length = static_cast<uint32_t>(result);
    // The result does not count the NUL, so 127 characters fit into the first pass and 128 were
    // cut. The second pass starts at the same place, as the entry's length has not changed yet.
    if (length >= first_pass_room) {
        if (!can_grow_by(ring, length))
            return -1;
        format_in_place(ring, length + 1, format, arguments);
    }
    ring.entry.length += length;
    return 0;
}

int udebug_entry_printf(udebug_buf& ring, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = udebug_entry_vprintf(ring, format, arguments);
    va_end(arguments);
    return result;
}

// Moves only the end of the entry; no bytes are written or cleared.
void udebug_entry_set_length(udebug_buf& ring, size_t length) {
    ring.entry.length = static_cast<uint32_t>(std::min(length, longest_entry(ring)));
}

uint32_t udebug_entry_trim(udebug_buf& ring, size_t length) {
    // Trimming 30 bytes from an entry of 10 leaves 0 rather than wrapping.
    ring.entry.length -= static_cast<uint32_t>(std::min(length, size_t{ring.entry.length}));
    return ring.entry.length;
}

void udebug_entry_add(udebug_buf& ring) {
    if (!ring)
        return;
    udebug_ring_header& header = ring.memory.header();
    const uint32_t end = ring.entry.offset + ring.entry.length;
    const uint32_t head = header.head.load(memory_order_relaxed);

    // Announces the one byte for the closing NUL, which the entry's length does not count.
    reserve(ring, 0);
    ring.memory.data(end)[0] = 0;
    ring.memory.slot(head) = ring.entry;
    header.data_head.store(end + 1, memory_order_relaxed);
    // Slot and data must be in place before the new head shows them to readers.
    memory_barrier();

    header.head.store(head + 1, memory_order_relaxed);
    if (head == UINT32_MAX)
        ++header.head_high;
    // The head must be out before the requests are taken, so that a reader who is notified finds
    // the entry.
    memory_barrier();

    // Taking the mask and clearing it in one step uses up each request once; a reader has to ask
    // again for the next entry.
    const uint32_t waiting_readers = header.notify_mask.exchange(0, memory_order_relaxed);
    if (waiting_readers != 0 && ring.context)
        collector_link{*ring.context}.notify(ring, waiting_readers);
}

void udebug_add_text(udebug_buf& ring, std::string_view text) {
    udebug_entry_init(ring);
    // A text too long for the ring is not appended, and the entry is added empty.
    udebug_entry_append(ring, bytes_of(text));
    udebug_entry_add(ring);
}

void udebug_netlink_msg(udebug_buf& ring, uint16_t protocol, byte_view message) {
    constexpr size_t device_type_offset = 2;
    constexpr size_t protocol_offset = 14;
    // The bytes outside the two fields set below stay zero.
    std::array<uint8_t, 16> cooked_header{};
    store<uint16_t>(cooked_header, device_type_offset, ARPHRD_NETLINK);
    store<uint16_t>(cooked_header, protocol_offset, protocol);

    udebug_entry_init(ring);
    udebug_entry_append(ring, cooked_header);
    udebug_entry_append(ring, message);
    udebug_entry_add(ring);
}

void ulog_udebug(udebug_buf* ring) {
    log_ring = ring;
    // Captures the ring's address, so the ring must stay where it is while it is the log's. If its
    // memory has been freed, messages are dropped, since each entry function checks the ring
    // first.
    if (ring)
        ulog_ring_hook = [ring](std::string_view message) { udebug_add_text(*ring, message); };
    else
        ulog_ring_hook = nullptr;
}

} // namespace vx
