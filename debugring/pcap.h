// Exporting rings as pcapng. Each function builds one block, which the caller writes out before building the next: a
// section header first, then an interface for each ring, then the packets.
#pragma once

#include "core/bytes.h"
#include "core/export.h"
#include "debugring/reader.h"

#include <cstdio>
#include <string_view>

namespace vx {

inline constexpr size_t pcap_max_block = 65536;

struct pcap_context {
    byte_writer block;
    uint32_t next_interface = 0;
    uint32_t wire_length = 0; // of the packet being built, counting what was cut off
};

// In these two, an empty text is left out.
struct pcap_section_info {
    std::string_view hardware;
    std::string_view operating_system;
    std::string_view application;
};

struct pcap_interface_info {
    std::string_view name;
    std::string_view description;
    uint8_t time_resolution = 6; // decimal places of a second
    uint16_t link_type = 0;
};

// These three return 0, or -1 and no block when the texts do not fit into one.
VX_EXPORT int pcap_init(pcap_context& context, const pcap_section_info& info);
VX_EXPORT int pcap_interface_init(pcap_context& context, uint32_t& interface, const pcap_interface_info& info);
// With the link type that suits the ring, which remembers its interface number.
VX_EXPORT int pcap_interface_rbuf_init(pcap_context& context, udebug_remote_buf& ring, std::string_view name,
                                       std::string_view description = {});

// A packet is cut where its block is full. Appending returns where the bytes went, which stays in place until the
// packet is done; the second form leaves them zeroed, for the caller to fill.
VX_EXPORT void pcap_packet_init(pcap_context& context, uint32_t interface, uint64_t timestamp);
VX_EXPORT byte_span pcap_packet_append(pcap_context& context, byte_view data);
VX_EXPORT byte_span pcap_packet_append(pcap_context& context, size_t length);
VX_EXPORT void pcap_packet_done(pcap_context& context);

// The whole block for an iterator's current entry. -1 when its ring is not mapped, or has an unknown format.
VX_EXPORT int pcap_snapshot_packet_init(pcap_context& context, udebug_context& rings, const udebug_iter& entry);

[[nodiscard]] inline byte_view pcap_block_get(const pcap_context& context) {
    return context.block.view();
}

// Writes the block in one piece and flushes it.
[[nodiscard]] VX_EXPORT bool pcap_block_write_file(const pcap_context& context, std::FILE* file);

} // namespace vx
