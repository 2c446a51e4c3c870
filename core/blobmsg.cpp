/*
 * Encodes and decodes records that carry a name and a value type on top of the plain blob layer.
 * Reading goes through split_record, which separates the name header from the value; the checks
 * and both parsers then compare the value with the type in the record's id. Building takes two
 * steps: begin_record writes the headers into the buffer's spare room, and the record becomes part
 * of the buffer only when finish_record commits it, or open makes it a container. Between those
 * steps the record is found again at the start of the room, so nothing else may be added there.
 */
#include "core/blobmsg.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace vx {

namespace {

constexpr size_t name_offset = sizeof(uint16_t);

// The 1 is for the NUL. The padding puts the value on a multiple of 4: an empty name takes 4
// bytes, and "ports" takes 2 + 5 + 1 = 8.
constexpr size_t name_header_size(size_t name_length) {
    return align_up(name_offset + name_length + 1, blob_alignment);
}

struct named_value {
    std::string_view name; // followed by a NUL
    byte_view value;
};

// Nothing for an absent record, or one whose name header is unsound.
std::optional<named_value> split_record(blob_attr record) {
    if (!record)
        return std::nullopt;
    // Without the flag there is no name header. The literal "" keeps the promise of a NUL after
    // the name, on which blobmsg_name relies.
    if (!record.extended())
        return named_value{"", record.payload()};

    byte_reader reader{record.payload()};
    const std::string_view name = reader.text(reader.u16());
    const bool terminated = reader.u8() == 0;
    reader.skip(name_header_size(name.size()) - reader.offset());
    // The reads above are not tested one by one; ok() covers them together, including the skip
    // over the name's padding.
    if (!reader.ok() || !terminated)
        return std::nullopt;
    return named_value{name, reader.rest()};
}

bool value_fits_type(byte_view value, blobmsg_type type) {
    // Indexed by blobmsg_type, so the order must follow that enum. An id can be as high as 127,
    // hence the bound below; it also rejects BLOBMSG_CAST_INT64, which no record may carry.
    constexpr blob_data_type data_types[] = {
        BLOB_ATTR_BINARY, BLOB_ATTR_NESTED, BLOB_ATTR_NESTED, BLOB_ATTR_STRING, BLOB_ATTR_INT64,
        BLOB_ATTR_INT32,  BLOB_ATTR_INT16,  BLOB_ATTR_INT8,   BLOB_ATTR_DOUBLE,
    };
    return type < std::size(data_types) && blob_check_type(value, data_types[type]);
}

bool has_type(blob_attr record, blobmsg_type wanted) {
    return wanted == BLOBMSG_TYPE_UNSPEC || wanted == blobmsg_type_of(record);
}

bool fits_policy_type(blob_attr record, blobmsg_type wanted) {
    const blobmsg_type type = blobmsg_type_of(record);
    // The range relies on INT64, INT32, INT16 and BOOL being neighbours in the enum.
    return wanted == BLOBMSG_CAST_INT64 ? type >= BLOBMSG_TYPE_INT64 && type <= BLOBMSG_TYPE_BOOL
                                        : has_type(record, wanted);
}

// Writes a record's headers and padding into the buffer's room, without adding it yet. Returns the place for its value.
std::optional<byte_span> begin_record(blob_buf& buf, blobmsg_type type, std::string_view name, size_t value_length) {
    // A name that its length field cannot hold is refused like any other record that is too large.
    const size_t name_size = name.size() <= UINT16_MAX ? name_header_size(name.size()) : blob_max_length;
    // Capping the length keeps the sums from wrapping around, and the capped value is still too
    // large for reserve to accept.
    const size_t payload_length = name_size + std::min(value_length, blob_max_length);
    // Room is taken with the padding, but the header stores the length without it. Name "a" with
    // the text "hi" has a 4-byte name header and a 3-byte value: payload 7, length 11, room 12.
    const auto record = buf.reserve(align_up(blob_header_size + payload_length, blob_alignment));
    if (!record)
        return std::nullopt;

    store(*record, 0, blob_extended_flag | blob_header(type, payload_length));
    const byte_span name_header = record->subspan(blob_header_size, name_size);
    // The zeros become the name's NUL and padding, so this must come before the length and name
    // are written.
    std::ranges::fill(name_header, 0);
    store(name_header, 0, static_cast<uint16_t>(name.size()));
    std::ranges::copy(bytes_of(name), name_header.subspan(name_offset).begin());
    // Finds the padding from the length in the header, which must therefore be stored by now.
    blob_fill_pad(*record);
    return record->subspan(blob_header_size + name_size, value_length);
}

// The record that begin_record has written.
blob_attr begun_record(blob_buf& buf) {
    const blob_attr record = blob_attr::from_bytes(buf.room());
    VX_CHECK(record);
    return record;
}

int finish_record(blob_buf& buf) {
    // Commits the padding too, so that the next record starts aligned.
    buf.commit(begun_record(buf).padded_length());
    return 0;
}

// The value runs to the end of the record, so what remains is the record header plus the name
// header: 11 - 3 = 8 for the name "a" and the text "hi".
size_t value_offset(blob_attr record) {
    return record.raw_length() - blobmsg_data(record).size();
}

std::span<char> as_chars(byte_span bytes) {
    return {reinterpret_cast<char*>(bytes.data()), bytes.size()};
}

// The width of T decides the value's length, so it must be the one that value_fits_type expects
// for the type.
template <std::unsigned_integral T>
int add_number(blob_buf& buf, blobmsg_type type, std::string_view name, T value) {
    return blobmsg_add_field(buf, type, name, object_bytes(to_endian(value, std::endian::big)));
}

} // namespace

// --- Reading ---

zstring_view blobmsg_name(blob_attr record) {
    const auto parts = split_record(record);
    return parts ? parts->name.data() : "";
}

byte_view blobmsg_data(blob_attr record) {
    const auto parts = split_record(record);
    return parts ? parts->value : byte_view{};
}

// Reads exactly as many bytes as the type has, and widens with zeros: a 16-bit 0xfffe gives 65534.
uint64_t blobmsg_cast_u64(blob_attr record) {
    switch (blobmsg_type_of(record)) {
    case BLOBMSG_TYPE_INT64:
        return blobmsg_get_u64(record);
    case BLOBMSG_TYPE_INT32:
        return blobmsg_get_u32(record);
    case BLOBMSG_TYPE_INT16:
        return blobmsg_get_u16(record);
    case BLOBMSG_TYPE_BOOL:
        return blobmsg_get_u8(record);
    default:
        return 0;
    }
}

int64_t blobmsg_cast_s64(blob_attr record) {
    const uint64_t value = blobmsg_cast_u64(record);
    // Narrowing to the original width first brings the sign bit back, so that 16-bit 0xfffe, which
    // arrives here as 65534, becomes -2.
    switch (blobmsg_type_of(record)) {
    case BLOBMSG_TYPE_INT32:
        return static_cast<int32_t>(value);
    case BLOBMSG_TYPE_INT16:
        return static_cast<int16_t>(value);
    case BLOBMSG_TYPE_BOOL:
        return static_cast<int8_t>(value);
    default:
        return static_cast<int64_t>(value);
    }
}

// --- Checking ---

bool blobmsg_check_attr(blob_attr record, bool name_required) {
    const auto parts = split_record(record);
    return parts && !(name_required && parts->name.empty()) && value_fits_type(parts->value, blobmsg_type_of(record));
}

int blobmsg_check_array(blob_attr container, blobmsg_type type) {
    const bool is_table = blobmsg_type_of(container) == BLOBMSG_TYPE_TABLE;
    // The first test turns away BLOBMSG_CAST_INT64, since children are compared with one exact
    // type.
    if (type > BLOBMSG_TYPE_DOUBLE || !blobmsg_check_attr(container, false) ||
        (!is_table && blobmsg_type_of(container) != BLOBMSG_TYPE_ARRAY))
        return -1;

    int count = 0;
    for (const blob_attr child : blobmsg_children(container)) {
        // Members of a table need a name; elements of an array do not.
        if (!has_type(child, type) || !blobmsg_check_attr(child, is_table))
            return -1;
        ++count;
    }
    return count;
}

// --- Parsing ---

int blobmsg_parse(blobmsg_policy policy, std::span<blob_attr> slots, byte_view data) {
    VX_CHECK(slots.size() >= policy.size());
    // Done before any return, so the caller never sees old slots, even after -EINVAL. Slots beyond
    // the policy are cleared as well.
    std::ranges::fill(slots, blob_attr{});
    if (data.empty())
        return -EINVAL;

    for (const blob_attr member : blob_range{data}) {
        // Every member reached is checked, even one that no policy entry asks for.
        const auto parts = split_record(member);
        if (!parts || !value_fits_type(parts->value, blobmsg_type_of(member)))
            return -1;
        if (parts->name.empty())
            continue;
        // The loop goes on after a match, because one name may be listed with several types, or
        // one member may satisfy two entries. A member of the wrong type leaves the slot free for
        // a later one.
        for (size_t i = 0; i < policy.size(); ++i) {
            if (policy[i].name == parts->name && !slots[i] && fits_policy_type(member, policy[i].type))
                slots[i] = member;
        }
    }
    return 0;
}

int blobmsg_parse_array(blobmsg_policy policy, std::span<blob_attr> slots, byte_view data) {
    VX_CHECK(slots.size() >= policy.size());
    std::ranges::fill(slots, blob_attr{});

    size_t next = 0;
    for (const blob_attr element : blob_range{data}) {
        if (next == policy.size())
            break;
        // The slot stays the same while elements are skipped. For the policy INT32, STRING, the
        // elements STRING, INT32, INT32, STRING fill the slots with the second and the fourth.
        // Skipped elements are not checked for soundness.
        if (!has_type(element, policy[next].type))
            continue;
        if (!blobmsg_check_attr(element, false))
            return -1;
        slots[next++] = element;
    }
    return 0;
}

blob_attr blobmsg_find(blob_attr table, std::string_view name, blobmsg_type type) {
    // The result code is dropped: a match found before a malformed member is still returned. An
    // empty name finds nothing, as blobmsg_parse passes over unnamed members.
    return blobmsg_fields({{name, type}}, table).front();
}

std::vector<std::string> blobmsg_get_strings(blob_attr container) {
    std::vector<std::string> texts;
    for (const blob_attr child : blobmsg_children(container)) {
        // Other children are left out without failing the whole list.
        if (has_type(child, BLOBMSG_TYPE_STRING) && blobmsg_check_attr(child, false))
            texts.emplace_back(blobmsg_get_string(child));
    }
    return texts;
}

// --- Building ---

int blobmsg_add_field(blob_buf& buf, blobmsg_type type, std::string_view name, byte_view value) {
    // Reserving may move the buffer's memory, so neither the name nor the value may point into it.
    const auto target = begin_record(buf, type, name, value.size());
    if (!target)
        return -1;
    std::ranges::copy(value, target->begin());
    return finish_record(buf);
}

int blobmsg_add_string(blob_buf& buf, std::string_view name, std::string_view text) {
    // One byte more than the text, for the NUL written after the copy.
    const auto target = begin_record(buf, BLOBMSG_TYPE_STRING, name, text.size() + 1);
    if (!target)
        return -1;
    *std::ranges::copy(bytes_of(text), target->begin()).out = 0;
    return finish_record(buf);
}

int blobmsg_add_bool(blob_buf& buf, std::string_view name, bool value) {
    return add_number<uint8_t>(buf, BLOBMSG_TYPE_BOOL, name, value ? 1 : 0);
}

int blobmsg_add_u16(blob_buf& buf, std::string_view name, uint16_t value) {
    return add_number(buf, BLOBMSG_TYPE_INT16, name, value);
}

int blobmsg_add_u32(blob_buf& buf, std::string_view name, uint32_t value) {
    return add_number(buf, BLOBMSG_TYPE_INT32, name, value);
}

int blobmsg_add_u64(blob_buf& buf, std::string_view name, uint64_t value) {
    return add_number(buf, BLOBMSG_TYPE_INT64, name, value);
}

int blobmsg_add_double(blob_buf& buf, std::string_view name, double value) {
    // The bit pattern is sent as a 64-bit integer, so it gets the same byte order as the other
    // numbers.
    return add_number(buf, BLOBMSG_TYPE_DOUBLE, name, std::bit_cast<uint64_t>(value));
}

int blobmsg_vprintf(blob_buf& buf, std::string_view name, const char* format, va_list arguments) {
    va_list measured;
    // Measuring uses up a va_list, and the original is still needed for the second pass.
    va_copy(measured, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measured);
    va_end(measured);
    if (length < 0)
        return -1;

    const std::span<char> text = blobmsg_alloc_string_buffer(buf, name, static_cast<size_t>(length));
    // A successful buffer has at least the byte for the NUL, so empty can only mean failure.
    if (text.empty())
        return -1;
    std::vsnprintf(text.data(), text.size(), format, arguments);
    blobmsg_add_string_buffer(buf);
    return length;
}

int blobmsg_printf(blob_buf& buf, std::string_view name, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = blobmsg_vprintf(buf, name, format, arguments);
    va_end(arguments);
    return length;
}

std::span<char> blobmsg_alloc_string_buffer(blob_buf& buf, std::string_view name, size_t max_length) {
    // The cap comes before the + 1, which would otherwise turn the largest size_t into 0.
    const auto text = begin_record(buf, BLOBMSG_TYPE_STRING, name, std::min(max_length, blob_max_length) + 1);
    if (!text)
        return {};
    // Makes the string empty if the caller adds it without writing anything.
    text->front() = 0;
    return as_chars(*text);
}

std::span<char> blobmsg_realloc_string_buffer(blob_buf& buf, size_t max_length) {
    const blob_attr reserved = begun_record(buf);
    const size_t offset = value_offset(reserved);
    // Never shrinks the record. With a value offset of 8 and a length of 11, asking for 10
    // characters gives 8 + 10 + 1 = 19. Both numbers are taken before reserve, which may move the
    // memory under `reserved`.
    const size_t length = std::max(reserved.raw_length(), offset + std::min(max_length, blob_max_length) + 1);

    const auto record = buf.reserve(align_up(length, blob_alignment));
    if (!record)
        return {};
    // blobmsg_add_string_buffer learns the size of the room from this header, so it must state the
    // new length.
    blob_set_raw_len(*record, length);
    return as_chars(record->first(length).subspan(offset));
}

void blobmsg_add_string_buffer(blob_buf& buf) {
    const blob_attr reserved = begun_record(buf);
    const size_t offset = value_offset(reserved);

    const byte_span record = buf.room();
    // Ends the text at the last byte of the room at the latest; without a NUL there,
    // blobmsg_get_string would yield an empty string.
    record[reserved.raw_length() - 1] = 0;
    // Cuts the record down to the text up to its first NUL: "hi" in a room for 10 characters
    // shrinks from 19 bytes to 11. The padding has to be zeroed afterwards, as its place depends
    // on the new length.
    blob_set_raw_len(record, offset + blobmsg_get_string(reserved).size() + 1);
    blob_fill_pad(record);
    finish_record(buf);
}

blob_cookie blobmsg_open_nested(blob_buf& buf, std::string_view name, bool array) {
    // Starts with an empty value, which grows as children are added. The false cookie of a failed
    // open makes blob_nest_end do nothing.
    return begin_record(buf, array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE, name, 0) ? buf.open() : blob_cookie{};
}

} // namespace vx
