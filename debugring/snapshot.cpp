/*
 * Merges several snapshots into one walk by time: each step compares the entries at the snapshots'
 * next_index, makes the oldest current and moves that index on. The position is kept in the
 * snapshots, so two walks over the same ones disturb each other.
 */
#include "debugring/snapshot.h"

#include <optional>

namespace vx {
namespace {

std::optional<size_t> index_of_oldest(std::span<const udebug_snapshot> snapshots) {
    std::optional<size_t> oldest;
    uint64_t oldest_time = UINT64_MAX;
    for (size_t i = 0; i < snapshots.size(); ++i) {
        const udebug_snapshot& snapshot = snapshots[i];
        // With <= an entry stamped UINT64_MAX is still found.
        if (snapshot.next_index < snapshot.slots.size() &&
            snapshot.slots[snapshot.next_index].timestamp <= oldest_time) {
            oldest = i;
            oldest_time = snapshot.slots[snapshot.next_index].timestamp;
        }
    }
    return oldest;
}

} // namespace

bool udebug_snapshot_get_entry(const udebug_snapshot& snapshot, udebug_iter& iter, size_t index) {
    iter.data = {};
    if (index >= snapshot.slots.size())
        return false;
    const udebug_ring_slot slot = snapshot.slots[index];
    byte_reader data{snapshot.data};
    data.skip(slot.offset);
    iter.data = data.bytes(slot.length);
    iter.snapshot = &snapshot;
    iter.timestamp = slot.timestamp;
    return data.ok();
}

void udebug_iter_start(udebug_iter& iter, std::span<udebug_snapshot> snapshots) {
    iter = {.snapshots = snapshots};
    for (udebug_snapshot& snapshot : snapshots)
        snapshot.next_index = 0;
}

bool udebug_iter_next(udebug_iter& iter) {
    while (const auto oldest = index_of_oldest(iter.snapshots)) {
        udebug_snapshot& snapshot = iter.snapshots[*oldest];
        iter.snapshot_index = *oldest;
        // The index moves on even when the entry is refused, so a bad slot is skipped and cannot
        // hold up the loop.
        if (udebug_snapshot_get_entry(snapshot, iter, snapshot.next_index++))
            return true;
    }
    return false;
}

} // namespace vx
