// Debug rings: traces in shared memory that a daemon writes without a system call, and others read while it does.
//
//     udebug_entry_init(ring);
//     udebug_entry_printf(ring, "link %s is up", name);
//     udebug_entry_add(ring);
//
// A ring that is switched off takes all of these and does nothing. There is one writer, and one open entry at a time.
#pragma once

#include "core/bytes.h"
#include "core/export.h"
#include "core/list.h"
#include "debugring/memory.h"

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vx {

class udebug_context;

// Optional content of a ring, which a reader can switch on by name.
struct udebug_buf_flag {
    std::string_view name;
    uint64_t mask;
};

// What the collector is told about a ring. It points to constants of the program's.
struct udebug_buf_info {
    std::string_view name;
    udebug_format format = udebug_format::text;
    uint32_t sub_format = 0;
    std::span<const udebug_buf_flag> flags{};
};

class VX_EXPORT udebug_buf : public list_node<> {
public:
    udebug_buf() = default;
    ~udebug_buf();

    // Whether the ring is switched on.
    explicit operator bool() const { return static_cast<bool>(memory); }

    ring_memory memory;
    udebug_ring_slot entry{}; // the open one, kept where no reader can change it

    // Set by udebug_buf_add.
    udebug_context* context = nullptr;
    udebug_buf_info info;
    uint32_t id = 0;
};

// Switches the ring on, with room for at least so many entries and bytes. Returns 0 or -1.
VX_EXPORT int udebug_buf_init(udebug_buf& ring, size_t entries, size_t size);
// Switches it off, and tells the collector.
VX_EXPORT void udebug_buf_free(udebug_buf& ring);

[[nodiscard]] VX_EXPORT uint64_t udebug_buf_flags(const udebug_buf& ring);

// Microseconds since the epoch.
[[nodiscard]] VX_EXPORT uint64_t udebug_timestamp();

VX_EXPORT void udebug_entry_init_ts(udebug_buf& ring, uint64_t timestamp);

inline void udebug_entry_init(udebug_buf& ring) {
    if (ring)
        udebug_entry_init_ts(ring, udebug_timestamp());
}

// An entry holds up to half of the data area; what would make it longer is refused, and the entry stays as it was.
// These two return where the new bytes lie. Given only a length, the caller fills them.
VX_EXPORT std::optional<byte_span> udebug_entry_append(udebug_buf& ring, byte_view data);
VX_EXPORT std::optional<byte_span> udebug_entry_append(udebug_buf& ring, size_t length);

// These return 0 or -1.
[[gnu::format(printf, 2, 3)]] VX_EXPORT int udebug_entry_printf(udebug_buf& ring, const char* format, ...);
[[gnu::format(printf, 2, 0)]] VX_EXPORT int udebug_entry_vprintf(udebug_buf& ring, const char* format,
                                                                 va_list arguments);

VX_EXPORT void udebug_entry_set_length(udebug_buf& ring, size_t length);
// Takes bytes off the end, and returns the length that remains.
VX_EXPORT uint32_t udebug_entry_trim(udebug_buf& ring, size_t length);

// Commits the entry: readers can see it from now on.
VX_EXPORT void udebug_entry_add(udebug_buf& ring);

// A whole entry, stamped with the present time.
VX_EXPORT void udebug_add_text(udebug_buf& ring, std::string_view text);

// The link type, and so the sub-format, of a ring of netlink messages.
inline constexpr uint32_t udebug_link_type_netlink = 253;

// A whole entry: the message behind a cooked-capture header.
VX_EXPORT void udebug_netlink_msg(udebug_buf& ring, uint16_t protocol, byte_view message);

// Copies every ulog message into the ring, or with null into none. It lasts across the ring's being switched off and
// on.
VX_EXPORT void ulog_udebug(udebug_buf* ring);

} // namespace vx
