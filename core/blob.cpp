/*
 * Checks, parses and builds records made of a header, which holds an id and a length, and a padded
 * payload. Parsing sorts a container's children into slots by id. Building goes through the
 * buffer: reserve finds room behind the open container, the caller writes there, and commit adds
 * the length to that container, while open and close step into a nested one and back. Growing may
 * move the memory, so a reserved span is good only until the next reserve.
 */
#include "core/blob.h"

#include <algorithm>
#include <array>

namespace vx {

namespace {

constexpr size_t growth_step = 256;
// The most that a root record can hold, in whole padded records.
constexpr size_t buffer_limit = blob_max_length & ~(blob_alignment - 1);

// The root of a buffer that has no memory yet.
constexpr std::array<uint8_t, blob_header_size> empty_root{0, 0, 0, blob_header_size};

// The length limits count the header, and a max_length of 0 means no upper limit. The rule's own
// validate runs last, so it sees only records that passed the other tests.
bool satisfies(blob_attr record, const blob_attr_rule& rule) {
    return (rule.type >= BLOB_ATTR_UNCHECKED || blob_check_type(record.payload(), rule.type)) &&
           record.raw_length() >= rule.min_length && (rule.max_length == 0 || record.raw_length() <= rule.max_length) &&
           (!rule.validate || rule.validate(rule, record));
}

} // namespace

bool blob_attr_equal(blob_attr a, blob_attr b) {
    return std::ranges::equal(a.bytes(), b.bytes());
}

owned_blob::owned_blob(blob_attr record) : bytes_(record.padded_length()) {
    std::ranges::copy(record.bytes(), bytes_.begin());
}

// --- Reading ---

bool blob_check_type(byte_view payload, blob_data_type type) {
    switch (type) {
    case BLOB_ATTR_UNSPEC:
    case BLOB_ATTR_NESTED:
    case BLOB_ATTR_BINARY:
        return true;
    case BLOB_ATTR_STRING:
        // Even an empty string has its NUL, so an empty payload is not a string.
        return !payload.empty() && payload.back() == 0;
    case BLOB_ATTR_INT8:
        return payload.size() == sizeof(uint8_t);
    case BLOB_ATTR_INT16:
        return payload.size() == sizeof(uint16_t);
    case BLOB_ATTR_INT32:
        return payload.size() == sizeof(uint32_t);
    case BLOB_ATTR_INT64:
        return payload.size() == sizeof(uint64_t);
    case BLOB_ATTR_DOUBLE:
        return payload.size() >= sizeof(double);
    default:
        return false;
    }
}

int blob_parse(blob_attr container, std::span<blob_attr> slots, std::span<const blob_attr_rule> rules) {
    std::ranges::fill(slots, blob_attr{});

    int filled = 0;
    for (const blob_attr child : container.children()) {
        const unsigned id = child.id();
        // An id without a slot is skipped, while one that has a slot but no rule is taken
        // unchecked.
        if (id >= slots.size() || (id < rules.size() && !satisfies(child, rules[id])))
            continue;
        // The last accepted record with an id wins, but a slot counts once: ids 1, 1 and 3 give 2.
        if (!std::exchange(slots[id], child))
            ++filled;
    }
    return filled;
}

int blob_parse_untrusted(byte_view received, std::span<blob_attr> slots, std::span<const blob_attr_rule> rules) {
    return blob_parse(blob_attr::from_bytes(received), slots, rules);
}

// --- The buffer ---
// The open container is always the last record, so the free room begins where it ends. Its length is added to the
// container around it when it is closed.

blob_attr blob_buf::head() const {
    return blob_attr::from_bytes(memory_.empty() ? byte_view{empty_root} : byte_view{memory_});
}

byte_view blob_buf::bytes() const {
    // The root's length grows only when a nested container is closed, so the contents of one still
    // open are not included here.
    return memory_.empty() ? byte_view{empty_root} : byte_view{memory_}.first(head().padded_length());
}

void blob_buf::reset(unsigned root_id) {
    // Memory from earlier use is kept with its old bytes; only the root header is written anew.
    if (memory_.empty())
        memory_.resize(growth_step);
    store(memory_, 0, blob_header(root_id, 0));
    container_ = 0;
    overflowed_ = false;
}

size_t blob_buf::length_at(size_t offset) const {
    return byte_reader{byte_view{memory_}.subspan(offset)}.u32() & blob_max_length;
}

size_t blob_buf::used() const {
    return container_ + align_up(length_at(container_), blob_alignment);
}

void blob_buf::extend(size_t offset, size_t extra) {
    // The old length is rounded up first, because the added record starts on an aligned offset.
    blob_set_raw_len(byte_span{memory_}.subspan(offset), align_up(length_at(offset), blob_alignment) + extra);
}

byte_span blob_buf::room() {
    return byte_span{memory_}.subspan(used());
}

std::optional<byte_span> blob_buf::reserve(size_t extra) {
    if (memory_.empty())
        reset(0);
    // Subtracting avoids a sum that could wrap for a huge request.
    if (extra > buffer_limit - used()) {
        overflowed_ = true;
        return std::nullopt;
    }
    if (extra > room().size())
        memory_.resize(std::min(align_up(used() + extra, growth_step), buffer_limit));
    return room().first(extra);
}

void blob_buf::commit(size_t length) {
    VX_CHECK(length <= room().size());
    extend(container_, length);
}

blob_cookie blob_buf::open() {
    // The new container begins at used(), where its header was stored but not committed. The
    // cookie keeps the enclosing offset, and the bias sets the root's offset 0 apart from an empty
    // cookie.
    return {static_cast<uint32_t>(std::exchange(container_, used())) + blob_cookie::bias};
}

void blob_buf::close(blob_cookie cookie) {
    // A nest that could not be started has an empty cookie, and closing it does nothing.
    if (!cookie)
        return;
    const size_t enclosing = cookie.value - blob_cookie::bias;
    // Containers are closed from the innermost outwards. Closing one twice fails here, since its
    // enclosing offset is then no longer below the open one.
    VX_CHECK(enclosing < container_);
    // An enclosing length of 12 and a nested one of 20 make 32.
    extend(enclosing, align_up(length_at(container_), blob_alignment));
    container_ = enclosing;
}

// --- Building ---

void blob_set_raw_len(byte_span record, size_t length) {
    VX_CHECK(length <= blob_max_length);
    // The id shares this word with the length, so the bits above the length are kept.
    store(record, 0, static_cast<uint32_t>((byte_reader{record}.u32() & ~blob_max_length) | length));
}

void blob_fill_pad(byte_span record) {
    const blob_attr header = blob_attr::from_bytes(record);
    // The lengths come from the header, which must be written first. Reused memory would otherwise
    // leave old bytes in the padding.
    std::ranges::fill(record.first(header.padded_length()).subspan(header.raw_length()), 0);
}

std::optional<byte_span> blob_new(blob_buf& buf, unsigned id, size_t payload_length) {
    // Capping the payload keeps the sum from wrapping. A capped length still exceeds the buffer
    // limit, so reserve refuses it and the uncapped value is never used below.
    const size_t length = blob_header_size + std::min(payload_length, blob_max_length);
    const auto record = buf.reserve(align_up(length, blob_alignment));
    if (!record)
        return std::nullopt;

    store(*record, 0, blob_header(id, payload_length));
    blob_fill_pad(*record);
    buf.commit(record->size());
    // The payload is not cleared and may show old bytes until the caller fills all of it.
    return record->subspan(blob_header_size, payload_length);
}

bool blob_put(blob_buf& buf, unsigned id, byte_view payload) {
    // The payload must not lie in this buffer, whose memory may move before the copy.
    const auto target = blob_new(buf, id, payload.size());
    if (target)
        std::ranges::copy(payload, target->begin());
    return target.has_value();
}

bool blob_put_string(blob_buf& buf, unsigned id, std::string_view text) {
    // The extra byte is the NUL that blob_check_type expects.
    const auto target = blob_new(buf, id, text.size() + 1);
    if (target)
        *std::ranges::copy(bytes_of(text), target->begin()).out = 0;
    return target.has_value();
}

bool blob_put_raw(blob_buf& buf, byte_view records) {
    // Input too short for one header is refused without marking the buffer as overflowed.
    if (records.size() < blob_header_size)
        return false;

    // The last record may come without its padding, which a walk needs.
    const auto target = buf.reserve(align_up(records.size(), blob_alignment));
    if (!target)
        return false;
    std::ranges::fill(std::ranges::copy(records, target->begin()).out, target->end(), 0);
    buf.commit(target->size());
    return true;
}

blob_cookie blob_nest_start(blob_buf& buf, unsigned id) {
    const auto record = buf.reserve(blob_header_size);
    if (!record)
        return {};
    // The header is left uncommitted, since open takes the end of the committed data as the start
    // of the new container; close adds its length later.
    store(*record, 0, blob_header(id, 0));
    return buf.open();
}

} // namespace vx
