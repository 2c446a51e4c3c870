// The numbers of a block are in the machine's byte order, which the section header tells its reader.
#include "debugring/pcap.h"

namespace vx {
namespace {

constexpr size_t word_size = 4;

enum class block_type : uint32_t { section_header = 0x0a0d0d0a, interface_description = 1, enhanced_packet = 6 };
constexpr size_t block_length_offset = 4;

constexpr uint32_t byte_order_magic = 0x1a2b3c4d;
constexpr uint16_t major_version = 1;
constexpr uint16_t minor_version = 0;
constexpr int64_t unknown_section_length = -1;
constexpr uint32_t snap_length = 65535;
constexpr uint16_t link_type_user0 = 147;

constexpr size_t captured_length_offset = 20;
constexpr size_t wire_length_offset = 24;
constexpr size_t packet_data_offset = 28;

constexpr uint16_t option_end = 0;
constexpr uint16_t option_hardware = 2;
constexpr uint16_t option_operating_system = 3;
constexpr uint16_t option_application = 4;
constexpr uint16_t option_interface_name = 2;
constexpr uint16_t option_interface_description = 3;
constexpr uint16_t option_time_resolution = 9;

// With room for the largest block, so that what is appended stays in place.
byte_writer& open_block(pcap_context& context, block_type type) {
    // Whatever block was built before is discarded here, finished or not.
    context.block.truncate(0);
    context.block.reserve(pcap_max_block);
    // The zeros hold the place of the block's length, which close_block fills in.
    return context.block.object(type).zeros(word_size);
}

// Pads the block, then writes its length both at the end and into the place kept near the start. A
// block that is too long is emptied, so that pcap_block_get has nothing to hand out.
int close_block(byte_writer& block) {
    // The word added is the closing length itself, which is not appended yet. A packet with 5
    // bytes of data has 33 bytes here, is padded to 36 and gets the length 40.
    const size_t length = block.align(word_size).size() + word_size;
    if (length > pcap_max_block) {
        block.truncate(0);
        return -1;
    }
    block.object(static_cast<uint32_t>(length));
    block.patch(block_length_offset, static_cast<uint32_t>(length), std::endian::native);
    return 0;
}

// A length beyond 16 bits would be narrowed here, but a text that long also makes the block exceed
// its limit, and close_block rejects it.
byte_writer& add_option_header(byte_writer& block, uint16_t code, size_t length) {
    return block.object(code).object(static_cast<uint16_t>(length));
}

// The length of a text counts its NUL and its padding.
void add_text_option(byte_writer& block, uint16_t code, std::string_view text) {
    // "eth0" needs 5 bytes with its NUL and takes up 8.
    if (!text.empty())
        add_option_header(block, code, align_up(text.size() + 1, word_size)).text(text).u8(0).align(word_size);
}

// For packets the writer's sub-format is the link type, cut to 16 bits. The format comes from
// shared memory and may hold any number, hence the default.
uint16_t link_type_of(const udebug_ring_header& header) {
    switch (udebug_format{header.format.load()}) {
    case udebug_format::packet:
        return static_cast<uint16_t>(header.sub_format);
    case udebug_format::text:
        return link_type_user0;
    default:
        return 0;
    }
}

} // namespace

int pcap_init(pcap_context& context, const pcap_section_info& info) {
    byte_writer& block = open_block(context, block_type::section_header);
    block.object(byte_order_magic).object(major_version).object(minor_version).object(unknown_section_length);
    add_text_option(block, option_hardware, info.hardware);
    add_text_option(block, option_operating_system, info.operating_system);
    add_text_option(block, option_application, info.application);
    add_option_header(block, option_end, 0);
    return close_block(block);
}

int pcap_interface_init(pcap_context& context, uint32_t& interface, const pcap_interface_info& info) {
    byte_writer& block = open_block(context, block_type::interface_description);
    // The alignment fills the two bytes between the link type and the snap length.
    block.object(info.link_type).align(word_size).object(snap_length);
    add_text_option(block, option_interface_name, info.name);
    add_text_option(block, option_interface_description, info.description);
    // The value is a single byte, so the length is 1 and three bytes of padding follow.
    add_option_header(block, option_time_resolution, 1).u8(info.time_resolution).align(word_size);
    add_option_header(block, option_end, 0);
    if (close_block(block) < 0)
        return -1;
    // The number is taken only when the block has been built, so a failure leaves no gap. Readers
    // of the file count the interface blocks, so these must be written out in the order they were
    // numbered.
    interface = context.next_interface++;
    return 0;
}

int pcap_interface_rbuf_init(pcap_context& context, udebug_remote_buf& ring, std::string_view name,
                             std::string_view description) {
    if (!ring)
        return -1;
    // The time resolution keeps its default of 6 decimal places, which matches the microseconds of
    // the ring's timestamps.
    const pcap_interface_info info{
        .name = name,
        .description = description,
        .link_type = link_type_of(ring.memory.header()),
    };
    return pcap_interface_init(context, ring.pcap_interface, info);
}

void pcap_packet_init(pcap_context& context, uint32_t interface, uint64_t timestamp) {
    byte_writer& block = open_block(context, block_type::enhanced_packet);
    // The high half of the timestamp goes first, whatever the machine's byte order.
    block.object(interface).object(static_cast<uint32_t>(timestamp >> 32)).object(static_cast<uint32_t>(timestamp));
    // Keeps room for the captured and the wire length, which are known only in pcap_packet_done.
    block.zeros(packet_data_offset - captured_length_offset);
    context.wire_length = 0;
}

byte_span pcap_packet_append(pcap_context& context, size_t length) {
    // The closing length needs the last word. An empty packet holds 28 bytes, which leaves 65504:
    // appending 70000 places 65504 and still adds 70000 to the wire length. The limit is a
    // multiple of four, so the padding cannot push a full packet over it.
    const size_t room = pcap_max_block - word_size - context.block.size();
    context.wire_length += static_cast<uint32_t>(length);
    return context.block.room(std::min(length, room));
}

byte_span pcap_packet_append(pcap_context& context, byte_view data) {
    const byte_span placed = pcap_packet_append(context, data.size());
    // Only the part that found room is copied; `placed` may be shorter than `data`, or empty.
    std::ranges::copy(data.first(placed.size()), placed.begin());
    return placed;
}

void pcap_packet_done(pcap_context& context) {
    byte_writer& block = context.block;
    // Must come before close_block, whose padding and closing length would otherwise be counted as
    // captured data.
    block.patch(captured_length_offset, static_cast<uint32_t>(block.size() - packet_data_offset), std::endian::native);
    block.patch(wire_length_offset, context.wire_length, std::endian::native);
    close_block(block);
}

int pcap_snapshot_packet_init(pcap_context& context, udebug_context& rings, const udebug_iter& entry) {
    const udebug_remote_buf* ring = udebug_remote_buf_get(rings, entry.snapshot->ring_id);
    // The ring is looked up by id, since a snapshot can outlive the mapping it was taken from.
    if (!ring || entry.snapshot->format > udebug_format::blobmsg)
        return -1;
    pcap_packet_init(context, ring->pcap_interface, entry.timestamp);
    if (entry.snapshot->format != udebug_format::blobmsg)
        pcap_packet_append(context, entry.data);
    pcap_packet_done(context);
    return 0;
}

bool pcap_block_write_file(const pcap_context& context, std::FILE* file) {
    const byte_view block = pcap_block_get(context);
    // An empty block means that building it failed, and nothing is written. Passing the block as
    // one item makes a short write count as 0.
    return !block.empty() && std::fwrite(block.data(), block.size(), 1, file) == 1 && std::fflush(file) == 0;
}

} // namespace vx
