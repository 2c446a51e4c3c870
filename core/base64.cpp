/*
 * Converts between bytes and base64 text by pushing units of one width into a bit queue and
 * popping the other: eight bits in and six out to encode, the reverse to decode. The overloads for
 * the caller's memory build the whole result first and copy it only if it fits, so a failure
 * leaves the target untouched.
 */
#include "core/base64.h"

#include "core/text.h"

namespace vx {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pad = '=';
constexpr unsigned digit_bits = 6;
constexpr unsigned byte_bits = 8;
constexpr size_t group_size = 4;

// Regroups a stream of bits.
class bit_queue {
public:
    [[nodiscard]] unsigned size() const { return size_; }

    void push(unsigned value, unsigned width) {
        // Bits already popped are not cleared; they move up and drop off the top, and pop masks
        // them out. Both directions hold at most 12 pending bits.
        bits_ = bits_ << width | value;
        size_ += width;
    }

    uint8_t pop(unsigned width) {
        size_ -= width;
        return static_cast<uint8_t>((bits_ >> size_) & ((1U << width) - 1));
    }

private:
    unsigned bits_ = 0;
    unsigned size_ = 0;
};

} // namespace

std::string b64_encode(byte_view data) {
    std::string text;
    bit_queue bits;
    for (const uint8_t byte : data) {
        bits.push(byte, byte_bits);
        while (bits.size() >= digit_bits)
            text += alphabet[bits.pop(digit_bits)];
    }
    // The byte 0xff gives the digit for 63 and leaves the bits 11. Four zeros make them 110000, or
    // 48, and the text becomes "/w==".
    if (bits.size() > 0) {
        bits.push(0, digit_bits - bits.size());
        text += alphabet[bits.pop(digit_bits)];
    }
    text.resize(align_up(text.size(), group_size), pad);
    return text;
}

std::optional<byte_vector> b64_decode(std::string_view text) {
    byte_vector data;
    bit_queue bits;
    unsigned padding = 0;
    for (const char character : text) {
        if (character == pad) {
            ++padding;
        } else if (!whitespace.contains(character)) {
            const size_t digit = alphabet.find(character);
            if (digit == std::string_view::npos || padding > 0)
                return std::nullopt;
            bits.push(static_cast<unsigned>(digit), digit_bits);
            if (bits.size() >= byte_bits)
                data.push_back(bits.pop(byte_bits));
        }
    }

    // A last group of three digits leaves two bits and needs one pad; one of two digits leaves four and needs two.
    const unsigned left_over = bits.size();
    // A lone digit leaves six bits and must be refused by itself, since "A===" would pass the
    // other two tests. Nonzero leftover bits are refused too, so "/x==" does not decode to the
    // same byte as "/w==".
    if (left_over == digit_bits || padding != left_over / 2 || bits.pop(left_over) != 0)
        return std::nullopt;
    return data;
}

int b64_encode(byte_view data, std::span<char> target) {
    VX_CHECK(!target.empty());
    const std::string text = b64_encode(data);
    // Equality fails as well, because the NUL needs a place: four digits take five characters.
    if (text.size() >= target.size())
        return -1;
    *std::ranges::copy(text, target.begin()).out = '\0';
    return static_cast<int>(text.size());
}

int b64_decode(std::string_view text, byte_span target) {
    VX_CHECK(!target.empty());
    const auto data = b64_decode(text);
    if (!data || data->size() > target.size())
        return -1;
    // Data that fills the target exactly gets no NUL, so callers must go by the returned length.
    if (const auto end = std::ranges::copy(*data, target.begin()).out; end != target.end())
        *end = 0;
    return static_cast<int>(data->size());
}

} // namespace vx
