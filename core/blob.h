// The binary record that bus messages, configuration tables and converted JSON are made of.
//
//     header, 32 bits big-endian:   named flag (1) | id (7) | length with the header, without padding (24)
//     payload                       a value, or a sequence of records
//     padding                       zeros up to a multiple of 4
//
// Records are built in a blob_buf and read in place through blob_attr. This is the plain layer, whose children are
// told apart by id; core/blobmsg.h adds names and value types.
#pragma once

#include "core/bytes.h"
#include "core/export.h"
#include "core/owner.h"
#include "core/text.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>

namespace vx {

inline constexpr size_t blob_header_size = 4;
inline constexpr size_t blob_alignment = 4;
inline constexpr size_t blob_max_length = 0xffffff;
inline constexpr uint32_t blob_extended_flag = 0x80000000;

class blob_range;

// A view of one record, or of none; pass it by value. It can only be made from bytes that hold the whole record, so
// nothing read through it lies outside them. Every accessor is safe on an absent view and yields zero or nothing.
class blob_attr {
public:
    constexpr blob_attr() = default;

    // The record that `bytes` begins with; absent when its length is impossible or does not fit.
    [[nodiscard]] static blob_attr from_bytes(byte_view bytes) {
        const size_t length = byte_reader{bytes}.u32() & blob_max_length;
        return length >= blob_header_size && length <= bytes.size() ? blob_attr{bytes.data()} : blob_attr{};
    }

    explicit operator bool() const { return data_ != nullptr; }

    [[nodiscard]] unsigned id() const { return (header() >> 24) & 0x7f; }
    [[nodiscard]] bool extended() const { return (header() & blob_extended_flag) != 0; }
    [[nodiscard]] size_t raw_length() const { return header() & blob_max_length; }
    [[nodiscard]] size_t padded_length() const { return align_up(raw_length(), blob_alignment); }

    // Header and payload, without the padding.
    [[nodiscard]] byte_view bytes() const { return {data_, raw_length()}; }
    [[nodiscard]] byte_view payload() const { return data_ ? bytes().subspan(blob_header_size) : byte_view{}; }

    // The payload as a sequence of records. For a named record use blobmsg_children.
    [[nodiscard]] blob_range children() const;

private:
    explicit blob_attr(const uint8_t* data) : data_{data} {}
    [[nodiscard]] uint32_t header() const { return data_ ? byte_reader{{data_, blob_header_size}}.u32() : 0; }

    const uint8_t* data_ = nullptr;
};

// The records in a run of bytes. One that does not fit, with its padding, ends the walk.
class blob_range {
public:
    class iterator {
    public:
        using value_type = blob_attr;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        explicit iterator(byte_view rest) : current_{blob_attr::from_bytes(rest)} {
            if (current_.padded_length() <= rest.size())
                rest_ = rest.subspan(current_.padded_length());
            else
                current_ = {};
        }

        blob_attr operator*() const { return current_; }
        iterator& operator++() { return *this = iterator{rest_}; }
        iterator operator++(int) { return std::exchange(*this, iterator{rest_}); }
        bool operator==(const iterator& other) const {
            return current_.bytes().data() == other.current_.bytes().data();
        }

    private:
        blob_attr current_;
        byte_view rest_;
    };

    blob_range() = default;
    explicit blob_range(byte_view bytes) : bytes_{bytes} {}

    [[nodiscard]] iterator begin() const { return iterator{bytes_}; }
    [[nodiscard]] iterator end() const { return {}; }
    [[nodiscard]] bool empty() const { return begin() == end(); }
    [[nodiscard]] byte_view bytes() const { return bytes_; }

private:
    byte_view bytes_;
};

inline blob_range blob_attr::children() const {
    return blob_range{payload()};
}

// Two absent records are equal.
[[nodiscard]] VX_EXPORT bool blob_attr_equal(blob_attr a, blob_attr b);

// A copy of a record, or of none, that outlives the message it came in. Moving it leaves its views valid.
class VX_EXPORT owned_blob {
public:
    owned_blob() = default;
    explicit owned_blob(blob_attr record);

    [[nodiscard]] blob_attr get() const { return blob_attr::from_bytes(bytes_); }
    operator blob_attr() const { return get(); }
    explicit operator bool() const { return !bytes_.empty(); }
    bool operator==(const owned_blob&) const = default;

private:
    byte_vector bytes_;
};

[[nodiscard]] inline owned_blob blob_memdup(blob_attr record) {
    return owned_blob{record};
}

// --- Reading ---

enum blob_data_type : uint8_t {
    BLOB_ATTR_UNSPEC,
    BLOB_ATTR_NESTED,
    BLOB_ATTR_BINARY,
    BLOB_ATTR_STRING,
    BLOB_ATTR_INT8,
    BLOB_ATTR_INT16,
    BLOB_ATTR_INT32,
    BLOB_ATTR_INT64,
    BLOB_ATTR_DOUBLE,
    BLOB_ATTR_UNCHECKED,
};

// Whether the payload has the length, and for a string the final NUL, that its type requires.
[[nodiscard]] VX_EXPORT bool blob_check_type(byte_view payload, blob_data_type type);

struct blob_attr_rule {
    blob_data_type type = BLOB_ATTR_UNSPEC;
    size_t min_length = 0; // of the record with its header; 0 sets no limit
    size_t max_length = 0;
    bool (*validate)(const blob_attr_rule&, blob_attr) = nullptr;
};

// Puts each child that satisfies the rule for its id into the slot of that id; the last of an id wins. Returns the
// number of slots filled.
VX_EXPORT int blob_parse(blob_attr container, std::span<blob_attr> slots, std::span<const blob_attr_rule> rules = {});

// The same for a container that has yet to be found in received bytes.
VX_EXPORT int blob_parse_untrusted(byte_view received, std::span<blob_attr> slots,
                                   std::span<const blob_attr_rule> rules = {});

// clang-format off
[[nodiscard]] inline uint8_t blob_get_u8(blob_attr record) { return byte_reader{record.payload()}.u8(); }
[[nodiscard]] inline uint16_t blob_get_u16(blob_attr record) { return byte_reader{record.payload()}.u16(); }
[[nodiscard]] inline uint32_t blob_get_u32(blob_attr record) { return byte_reader{record.payload()}.u32(); }
[[nodiscard]] inline uint64_t blob_get_u64(blob_attr record) { return byte_reader{record.payload()}.u64(); }
// clang-format on

// The text in a run of bytes that ends with a NUL; empty when it does not.
[[nodiscard]] inline zstring_view terminated_text(byte_view bytes) {
    return !bytes.empty() && bytes.back() == 0 ? zstring_view{text_of(bytes).data()} : zstring_view{};
}

[[nodiscard]] inline zstring_view blob_get_string(blob_attr record) {
    return terminated_text(record.payload());
}

// --- Building ---

// Identifies an open nested record; false when it could not be opened.
struct blob_cookie {
    static constexpr uint32_t bias = 0x01234567;

    uint32_t value = 0; // the offset of the enclosing container, plus the bias
    explicit operator bool() const { return value != 0; }
};

// Builds one root record of at most 16 MiB. What does not fit is refused, the buffer stays valid with everything added
// before, and overflowed() remembers it; so a builder may add all its fields and ask once.
//
// Adding may move the memory: views into the buffer are good only until then, and cannot be added to it.
class VX_EXPORT blob_buf {
public:
    blob_buf() = default;
    explicit blob_buf(unsigned root_id) { reset(root_id); }

    // The root record. Nested records that are still open are not part of it yet.
    [[nodiscard]] blob_attr head() const;
    // The root record with its padding, as it goes on the wire.
    [[nodiscard]] byte_view bytes() const;
    [[nodiscard]] bool overflowed() const { return overflowed_; }

    // What the functions below are made of.
    void reset(unsigned root_id);
    // Makes room for `extra` more bytes, and returns the room.
    [[nodiscard]] std::optional<byte_span> reserve(size_t extra);
    // Counts the first `length` bytes of the room as children of the open container.
    void commit(size_t length);
    // Makes the record that was written into the room the open container.
    [[nodiscard]] blob_cookie open();
    void close(blob_cookie cookie);
    // All the room there is after the last record.
    [[nodiscard]] byte_span room();

private:
    [[nodiscard]] size_t length_at(size_t offset) const;
    [[nodiscard]] size_t used() const;
    void extend(size_t offset, size_t extra);

    byte_vector memory_;
    size_t container_ = 0; // the offset of the open container
    bool overflowed_ = false;
};

// Empties the buffer for the next message and keeps its memory. A new buffer is empty already.
inline void blob_buf_init(blob_buf& buf, unsigned root_id = 0) {
    buf.reset(root_id);
}

inline void blob_buf_free(blob_buf& buf) {
    buf = {};
}

inline bool blob_buf_grow(blob_buf& buf, size_t extra) {
    return buf.reserve(extra).has_value();
}

// The header word of a record whose payload has that length.
[[nodiscard]] constexpr uint32_t blob_header(unsigned id, size_t payload_length) {
    return static_cast<uint32_t>((id & 0x7f) << 24 | (blob_header_size + payload_length));
}

// Writes the length into the header that `record` begins with, keeping the flag and the id.
VX_EXPORT void blob_set_raw_len(byte_span record, size_t length);
// Zeroes the padding of the record that `record` begins with.
VX_EXPORT void blob_fill_pad(byte_span record);

// Appends a record and returns its payload for the caller to fill.
VX_EXPORT std::optional<byte_span> blob_new(blob_buf& buf, unsigned id, size_t payload_length);

// These return false when the record does not fit.
VX_EXPORT bool blob_put(blob_buf& buf, unsigned id, byte_view payload);
VX_EXPORT bool blob_put_string(blob_buf& buf, unsigned id, std::string_view text);
// Appends bytes that are whole records already; fewer than a header's are refused.
VX_EXPORT bool blob_put_raw(blob_buf& buf, byte_view records);

template <std::unsigned_integral T>
bool blob_put_number(blob_buf& buf, unsigned id, T value) {
    return blob_put(buf, id, object_bytes(to_endian(value, std::endian::big)));
}

// clang-format off
inline bool blob_put_u8(blob_buf& buf, unsigned id, uint8_t value) { return blob_put_number(buf, id, value); }
inline bool blob_put_u16(blob_buf& buf, unsigned id, uint16_t value) { return blob_put_number(buf, id, value); }
inline bool blob_put_u32(blob_buf& buf, unsigned id, uint32_t value) { return blob_put_number(buf, id, value); }
inline bool blob_put_u64(blob_buf& buf, unsigned id, uint64_t value) { return blob_put_number(buf, id, value); }
// clang-format on

[[nodiscard]] VX_EXPORT blob_cookie blob_nest_start(blob_buf& buf, unsigned id);

// Closes the innermost open record. Does nothing for one that could not be opened.
inline void blob_nest_end(blob_buf& buf, blob_cookie cookie) {
    buf.close(cookie);
}

// Keeps a nested record open for a scope.
class [[nodiscard]] blob_nest : pinned {
public:
    blob_nest(blob_buf& buf, blob_cookie cookie) : buf_{buf}, cookie_{cookie} {}
    ~blob_nest() { blob_nest_end(buf_, cookie_); }

    explicit operator bool() const { return static_cast<bool>(cookie_); }

private:
    blob_buf& buf_;
    blob_cookie cookie_;
};

} // namespace vx
