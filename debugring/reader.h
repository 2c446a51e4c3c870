// Reading the rings of other processes, which the collector hands out.
//
// The writer never waits for a reader. A snapshot is a copy of the unread entries that were still intact after they had
// been copied; every other entry is counted as dropped, in that snapshot or the next.
#pragma once

#include "core/export.h"
#include "core/owner.h"
#include "debugring/context.h"
#include "debugring/memory.h"
#include "debugring/snapshot.h"

#include <cstdint>
#include <optional>

namespace vx {

class VX_EXPORT udebug_remote_buf : pinned {
public:
    static constexpr uint32_t no_interface = UINT32_MAX;

    udebug_remote_buf() = default;
    ~udebug_remote_buf();

    // Whether it is mapped.
    explicit operator bool() const { return static_cast<bool>(memory); }

    ring_memory memory;
    udebug_context* context = nullptr;
    uint32_t id = 0;
    bool polled = false;

    uint32_t position = 0; // the number of the next entry to read
    uint32_t dropped = 0;  // since the last snapshot
    uint32_t pcap_interface = no_interface;
};

// Returns 0 or -1. The record, and the id, must not be mapped already. The ring stays mapped across reconnects.
VX_EXPORT int udebug_remote_buf_map(udebug_context& context, udebug_remote_buf& ring, uint32_t id);
VX_EXPORT void udebug_remote_buf_unmap(udebug_remote_buf& ring);
[[nodiscard]] VX_EXPORT udebug_remote_buf* udebug_remote_buf_get(udebug_context& context, uint32_t id);

// Whether the context's notify_cb is told of new entries. Returns 0 or -1.
VX_EXPORT int udebug_remote_buf_set_poll(udebug_remote_buf& ring, bool on);

// Changes what the writer sees in udebug_buf_flags.
VX_EXPORT void udebug_remote_buf_set_flags(udebug_remote_buf& ring, uint64_t clear, uint64_t set);

// Makes the last `count` entries the unread ones.
VX_EXPORT void udebug_remote_buf_set_start_offset(udebug_remote_buf& ring, uint32_t count);
// Skips the unread entries up to that time.
VX_EXPORT void udebug_remote_buf_set_start_time(udebug_remote_buf& ring, uint64_t timestamp);

// Nothing when there is no intact entry to read.
[[nodiscard]] VX_EXPORT std::optional<udebug_snapshot> udebug_remote_buf_snapshot(udebug_remote_buf& ring);

} // namespace vx
