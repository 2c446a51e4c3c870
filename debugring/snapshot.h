// Private copies of ring entries, and a walk through several of them in time order.
//
//     udebug_iter entry;
//     udebug_iter_start(entry, snapshots);
//     while (udebug_iter_next(entry))
//         show(entry.timestamp, entry.data);
#pragma once

#include "core/bytes.h"
#include "core/export.h"
#include "debugring/memory.h"

#include <span>
#include <vector>

namespace vx {

struct udebug_snapshot {
    std::vector<udebug_ring_slot> slots; // their offsets are into `data`
    byte_vector data;
    uint32_t dropped = 0; // entries lost between the previous snapshot and this one
    udebug_format format{};
    uint32_t sub_format = 0;
    uint32_t ring_id = 0;
    size_t next_index = 0; // how far a walk has come
};

struct udebug_iter {
    std::span<udebug_snapshot> snapshots;

    // The current entry.
    const udebug_snapshot* snapshot = nullptr;
    size_t snapshot_index = 0;
    uint64_t timestamp = 0;
    byte_view data;
};

// Makes an entry the current one. False, and no data, when there is none or its slot points outside the snapshot.
VX_EXPORT bool udebug_snapshot_get_entry(const udebug_snapshot& snapshot, udebug_iter& iter, size_t index);

VX_EXPORT void udebug_iter_start(udebug_iter& iter, std::span<udebug_snapshot> snapshots);
// Moves to the oldest entry not yet seen; of two that are equally old, the later snapshot's comes first.
[[nodiscard]] VX_EXPORT bool udebug_iter_next(udebug_iter& iter);

} // namespace vx
