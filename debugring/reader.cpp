/*
 * Maps rings that the collector hands out, and copies their unread entries while the writer goes
 * on writing. Mapping registers the ring's address with the context under its id, and unmapping
 * takes it out again. The read position runs on modulo 2^32 like the writer's head, so distances
 * are found by unsigned subtraction. A snapshot first skips what is already lost, copies slots and
 * data, and then checks again, because the writer may have overwritten some of them meanwhile.
 */
#include "debugring/reader.h"

#include "debugring/link.h"

#include <cstdio>

namespace vx {
namespace {

// How many entries before `head` still have their slot. One slot is always the writer's, for the next entry.
uint32_t entries_kept(const ring_memory& memory, uint32_t head) {
    // With 128 slots, a head of 5 leaves 5 entries and a head of 500 leaves 127. Once the head has
    // wrapped, a small value no longer means a young ring, which is why `head_high` is asked
    // first.
    const uint32_t most = memory.ring_size() - 1;
    return memory.header().head_high != 0 ? most : std::min(head, most);
}

bool data_intact(const ring_memory& memory, uint32_t offset) {
    // The writer raises `data_used` before it writes. With 4096 bytes of data and `data_used` at
    // 5000, an entry at 905 still counts as intact and one at 904 does not.
    return memory.header().data_used - offset < memory.data_size();
}

void drop(udebug_remote_buf& ring, uint32_t count) {
    ring.position += count;
    ring.dropped += count;
}

// Moves the read position past the entries that have lost their slot or their data. Returns the head that it went by.
uint32_t skip_stale(udebug_remote_buf& ring) {
    const ring_memory& memory = ring.memory;
    // The count bounds the loop, so that a fast writer, or a header full of nonsense, cannot hold
    // the reader here forever.
    for (uint32_t tries = memory.ring_size();; --tries) {
        const uint32_t head = memory.header().head;
        const uint32_t unread = head - ring.position;
        drop(ring, unread - std::min(unread, entries_kept(memory, head)));
        if (ring.position == head || tries == 0)
            return head;

        const uint32_t offset = memory.slot(ring.position).offset;
        memory_barrier();
        // The head is read again after the slot. At a distance of the full ring size the writer
        // may already be filling this slot for its next entry, so the offset just read cannot be
        // relied on.
        const bool slot_reused = memory.header().head - ring.position >= memory.ring_size();
        if (!slot_reused && data_intact(memory, offset))
            return head;
        drop(ring, 1);
    }
}

std::vector<udebug_ring_slot> copy_slots(const ring_memory& memory, uint32_t first, uint32_t count) {
    std::vector<udebug_ring_slot> slots(count);
    for (udebug_ring_slot& slot : slots)
        slot = memory.slot(first++);
    return slots;
}

// Drops the copied entries, from number `first` on, that the writer may have touched during the copy.
void drop_overwritten(udebug_remote_buf& ring, uint32_t first, std::vector<udebug_ring_slot>& slots) {
    memory_barrier();
    skip_stale(ring);
    // The position may have moved beyond the copied entries, so the number lost is limited to what
    // was copied. The loop then tests the copied offsets, as the slots themselves may have been
    // reused.
    size_t lost = std::min<size_t>(ring.position - first, slots.size());
    for (; lost < slots.size() && !data_intact(ring.memory, slots[lost].offset); ++lost)
        drop(ring, 1);
    slots.erase(slots.begin(), slots.begin() + static_cast<ptrdiff_t>(lost));
}

} // namespace

udebug_remote_buf::~udebug_remote_buf() {
    udebug_remote_buf_unmap(*this);
}

int udebug_remote_buf_map(udebug_context& context, udebug_remote_buf& ring, uint32_t id) {
    if (ring)
        return -1;
    collector_link link{context};
    auto memory = link.fetch_ring(id);
    // An id that is already mapped makes emplace fail. The ring is then still untouched, and the
    // fetched memory is released on return.
    if (!memory || !link.remote_rings().emplace(id, &ring).second)
        return -1;
    ring.memory = std::move(*memory);
    ring.context = &context;
    ring.id = id;
    return 0;
}

// Can be called on a ring that is not mapped: without a context there is nothing to take out, and
// the fields are merely reset.
void udebug_remote_buf_unmap(udebug_remote_buf& ring) {
    if (udebug_context* context = std::exchange(ring.context, nullptr))
        collector_link{*context}.remote_rings().erase(ring.id);
    ring.memory = {};
    ring.id = ring.position = ring.dropped = 0;
    ring.polled = false;
    ring.pcap_interface = udebug_remote_buf::no_interface;
}

udebug_remote_buf* udebug_remote_buf_get(udebug_context& context, uint32_t id) {
    const auto& rings = collector_link{context}.remote_rings();
    const auto found = rings.find(id);
    return found == rings.end() ? nullptr : found->second;
}

int udebug_remote_buf_set_poll(udebug_remote_buf& ring, bool on) {
    if (!ring.context)
        return -1;
    if (ring.polled == on)
        return 0;
    collector_link link{*ring.context};
    if (on && !link.obtain_poll_handle())
        return -1;
    // Set only after the poll handle has been obtained, so a failure leaves the ring as it was,
    // and before `arm`, which is given the ring.
    ring.polled = on;
    link.arm(ring);
    return 0;
}

void udebug_remote_buf_set_flags(udebug_remote_buf& ring, uint64_t clear, uint64_t set) {
    if (!ring)
        return;
    udebug_ring_header& header = ring.memory.header();
    // Clearing comes first, so a bit in both masks ends up set. Each step is atomic by itself and
    // keeps bits that other readers change, but the writer can see the states in between.
    header.flags_low &= ~static_cast<uint32_t>(clear);
    header.flags_high &= ~static_cast<uint32_t>(clear >> 32);
    header.flags_low |= static_cast<uint32_t>(set);
    header.flags_high |= static_cast<uint32_t>(set >> 32);
}

void udebug_remote_buf_set_start_offset(udebug_remote_buf& ring, uint32_t count) {
    if (!ring)
        return;
    const uint32_t head = ring.memory.header().head;
    ring.position = head - std::min(count, entries_kept(ring.memory, head));
    ring.dropped = 0;
}

void udebug_remote_buf_set_start_time(udebug_remote_buf& ring, uint64_t timestamp) {
    if (!ring)
        return;
    // A binary search, which relies on timestamps that do not decrease. For entries 10 to 13 with
    // times 1 to 4 and a timestamp of 2, it tries 12, then 11, and stops at position 12. Halving
    // the distance rather than the sum keeps it right across the wrap.
    uint32_t end = skip_stale(ring);
    while (ring.position != end) {
        const uint32_t middle = ring.position + (end - ring.position) / 2;
        if (ring.memory.slot(middle).timestamp <= timestamp)
            ring.position = middle + 1;
        else
            end = middle;
    }
    ring.dropped = 0;
}

std::optional<udebug_snapshot> udebug_remote_buf_snapshot(udebug_remote_buf& ring) {
    if (!ring)
        return std::nullopt;
    const ring_memory& memory = ring.memory;
    const uint32_t head = skip_stale(ring);
    const uint32_t first = ring.position;
    if (first == head)
        return std::nullopt;

    udebug_snapshot snapshot{
        .slots = copy_slots(memory, first, head - first),
        .format = udebug_format{memory.header().format.load()},
        .sub_format = memory.header().sub_format,
        .ring_id = ring.id,
    };
    const uint32_t start = snapshot.slots.front().offset;
    // Computed from the copied slots, which the writer can no longer change, so the length checked
    // below is the length used.
    const uint32_t length = snapshot.slots.back().offset + snapshot.slots.back().length - start;
    if (length > memory.data_size()) {
        // Either the writer overtook us just now, which is no fault, or the slots are nonsense.
        skip_stale(ring);
        if (ring.position == first)
            std::fprintf(stderr, "Invalid data size: %x > %x, %x > %x\n", length, memory.data_size(), head - first,
                         memory.ring_size());
        return std::nullopt;
    }
    const byte_view data = memory.data(start).first(length);
    snapshot.data.assign(data.begin(), data.end());

    drop_overwritten(ring, first, snapshot.slots);
    // The losses stay counted in the ring and are reported with the next snapshot.
    if (snapshot.slots.empty())
        return std::nullopt;
    // Offsets become relative to the copied data, which still begins at the first entry copied,
    // even if that one was dropped since.
    for (udebug_ring_slot& slot : snapshot.slots)
        slot.offset -= start;
    snapshot.dropped = std::exchange(ring.dropped, 0);
    ring.position = head;
    return snapshot;
}

} // namespace vx
