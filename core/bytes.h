// Reading and writing wire formats. All bytes from outside are read through byte_reader, which checks bounds and
// takes care of byte order and alignment. Numbers are big-endian unless the call says otherwise.
#pragma once

#include "core/check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vx {

using byte_view = std::span<const uint8_t>;
using byte_span = std::span<uint8_t>;
using byte_vector = std::vector<uint8_t>;

[[nodiscard]] inline byte_view bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

[[nodiscard]] inline std::string_view text_of(byte_view bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The memory of a plain object, for structures that the kernel's interfaces define.
template <typename T>
    requires std::is_trivially_copyable_v<T>
[[nodiscard]] byte_view object_bytes(const T& object) {
    return {reinterpret_cast<const uint8_t*>(&object), sizeof(object)};
}

// `alignment` is a power of two.
[[nodiscard]] constexpr size_t align_up(size_t size, size_t alignment) {
    return (size + alignment - 1) & ~(alignment - 1);
}

// Converts between the machine's byte order and `order`, in either direction.
template <std::integral T>
[[nodiscard]] constexpr T to_endian(T value, std::endian order) {
    return order == std::endian::native ? value : std::byteswap(value);
}

// Overwrites a number inside a buffer, such as a length that is known only afterwards.
template <std::integral T>
void store(byte_span buffer, size_t offset, T value, std::endian order = std::endian::big) {
    VX_CHECK(offset <= buffer.size() && sizeof(T) <= buffer.size() - offset);
    value = to_endian(value, order);
    std::memcpy(buffer.data() + offset, &value, sizeof(T));
}

// A read past the end yields zeros or an empty view, uses up the input and makes ok() false for good. So a parser
// reads all the fields of a structure and then asks once.
class byte_reader {
public:
    explicit byte_reader(byte_view input) : rest_{input} {}

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] bool empty() const { return rest_.empty(); }
    [[nodiscard]] size_t remaining() const { return rest_.size(); }
    [[nodiscard]] size_t offset() const { return offset_; }
    // The unread bytes, which stay unread.
    [[nodiscard]] byte_view rest() const { return rest_; }

    byte_view bytes(size_t count) {
        if (count > rest_.size()) {
            ok_ = false;
            rest_ = {};
            return {};
        }
        const byte_view taken = rest_.first(count);
        rest_ = rest_.subspan(count);
        offset_ += count;
        return taken;
    }

    std::string_view text(size_t count) { return text_of(bytes(count)); }
    void skip(size_t count) { bytes(count); }

    // Skips the padding up to the next multiple of `alignment`; the input may end inside it.
    void align(size_t alignment) { skip(std::min(align_up(offset_, alignment) - offset_, rest_.size())); }

    // A copy of the next bytes as they are: a byte array, an address, a structure of the kernel's.
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    T object() {
        std::array<uint8_t, sizeof(T)> copy{};
        std::ranges::copy(bytes(sizeof(T)), copy.begin());
        return std::bit_cast<T>(copy);
    }

    template <std::integral T>
    T number(std::endian order = std::endian::big) {
        return to_endian(object<T>(), order);
    }

    uint8_t u8() { return number<uint8_t>(); }
    uint16_t u16() { return number<uint16_t>(); }
    uint32_t u32() { return number<uint32_t>(); }
    uint64_t u64() { return number<uint64_t>(); }

private:
    byte_view rest_;
    size_t offset_ = 0;
    bool ok_ = true;
};

// Builds a message in a buffer of its own. Calls chain: `out.u16(code).u16(length).bytes(value)`.
class byte_writer {
public:
    [[nodiscard]] size_t size() const { return buffer_.size(); }
    [[nodiscard]] byte_view view() const { return buffer_; }
    [[nodiscard]] byte_vector take() { return std::exchange(buffer_, {}); }

    byte_writer& bytes(byte_view data) {
        const size_t start = size();
        zeros(data.size());
        std::ranges::copy(data, buffer_.data() + start);
        return *this;
    }

    byte_writer& zeros(size_t count) {
        buffer_.resize(size() + count);
        return *this;
    }

    // Appends zero bytes and returns them, to be filled in place: they stay put while the size stays within the
    // capacity.
    byte_span room(size_t count) {
        const size_t start = size();
        zeros(count);
        return byte_span{buffer_}.subspan(start);
    }
    void reserve(size_t capacity) { buffer_.reserve(capacity); }

    byte_writer& text(std::string_view data) { return bytes(bytes_of(data)); }
    byte_writer& align(size_t alignment) { return zeros(align_up(size(), alignment) - size()); }

    template <typename T>
    byte_writer& object(const T& value) {
        return bytes(object_bytes(value));
    }

    template <std::integral T>
    byte_writer& number(T value, std::endian order = std::endian::big) {
        return object(to_endian(value, order));
    }

    byte_writer& u8(uint8_t value) { return number(value); }
    byte_writer& u16(uint16_t value) { return number(value); }
    byte_writer& u32(uint32_t value) { return number(value); }
    byte_writer& u64(uint64_t value) { return number(value); }

    // Overwrites a number written earlier.
    template <std::integral T>
    void patch(size_t offset, T value, std::endian order = std::endian::big) {
        store(buffer_, offset, value, order);
    }

    // Takes back everything after the first `length` bytes.
    void truncate(size_t length) { buffer_.resize(std::min(length, size())); }

private:
    byte_vector buffer_;
};

} // namespace vx
