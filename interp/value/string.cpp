/*
 * Makes strings in two forms: short ones packed into the value word, longer ones as a heap block
 * of header, bytes and NUL. uc_stringbuf builds on either form and moves a short text to the heap
 * once it no longer fits the word. From then on it grows through extend(), which sets length and
 * NUL first and leaves the new bytes to its caller. Changing a block in place requires that nobody
 * else refers to it, so a shared string is copied first.
 */
#include <cstdarg>
#include <cstring>

#include "core/text.h"
#include "interp/value/heap.h"

namespace vx {
namespace {

// Header, text and NUL together stay within INT32_MAX.
constexpr size_t max_length = INT32_MAX - sizeof(uc_string) - 1;
constexpr size_t min_buffer_capacity = 39; // with the header and the NUL, a whole allocator chunk

// Leaves the text itself unset; the caller has to fill all length bytes.
uc_value allocate(size_t length, size_t capacity) {
    if (capacity > max_length)
        uc_out_of_memory();
    auto* string = uc_heap_new<uc_string>(capacity + 1, static_cast<uint32_t>(capacity));
    string->length = static_cast<uint32_t>(length);
    string->text()[length] = '\0';
    return uc_value::adopt(string);
}

uc_value heap_copy(std::string_view text, size_t capacity) {
    uc_value string = allocate(text.size(), capacity);
    std::ranges::copy(text, uc_as<uc_string>(string).text());
    return string;
}

// The tag takes the low two bits, the length starts at bit 2 and the bytes at bit 8. For "ab" that
// is 2 << 2 with the tag, 'a' shifted by 8 and 'b' by 16. Both parts together must not exceed
// max_short_string.
uc_value short_string(std::string_view head, std::string_view tail = {}) {
    uintptr_t word = (head.size() + tail.size()) << 2 | uc_value::tag_string;
    unsigned shift = 0;
    for (const std::string_view part : {head, tail}) {
        for (const char byte : part)
            word |= uintptr_t{static_cast<uint8_t>(byte)} << (shift += 8);
    }
    return uc_value::from_word(word);
}

// `string` is the only reference to a heap string.
void reallocate(uc_value& string, size_t capacity) {
    // detach() gives up the handle without releasing the block, which realloc may move. The
    // reference count travels with the block, so the new address can be adopted.
    auto* grown = static_cast<uc_string*>(std::realloc(string.detach(), sizeof(uc_string) + capacity + 1));
    if (!grown)
        uc_out_of_memory();
    grown->capacity = static_cast<uint32_t>(capacity);
    string = uc_value::adopt(grown);
}

} // namespace

uc_value ucv_string_new(std::string_view text) {
    return text.size() <= uc_value::max_short_string ? short_string(text) : heap_copy(text, text.size());
}

// Uses the heap even for a short length, because text must keep pointing to the bytes when the
// value is moved.
uc_value ucv_string_alloc(char*& text, size_t length) {
    uc_value string = allocate(length, length);
    text = uc_as<uc_string>(string).text();
    std::memset(text, 0, length);
    return string;
}

std::string_view ucv_string_get(const uc_value& value) {
    return value.is_string() ? uc_text(value) : "";
}

// Text with a NUL inside gives nullptr, as C code would see just its beginning. The pointer is
// borrowed from value.
const char* ucv_string_cstr(const uc_value& value) {
    return value.is_string() && !uc_text(value).contains('\0') ? uc_text(value).data() : nullptr;
}

uc_stringbuf::uc_stringbuf(uc_value string, size_t expected) {
    if (!string.is_string())
        return;
    if (!string.is_heap()) {
        string_ = std::move(string);
    } else if (string.heap()->references() == 1) {
        // The text is about to change, so a hash of the old one must not remain.
        uc_as<uc_string>(string).hash = 0;
        string_ = std::move(string);
    } else {
        string_ = heap_copy(uc_text(string), uc_text(string).size() + std::min(expected, max_length));
    }
}

// Makes the text longer, on the heap, and returns where the new bytes go.
char* uc_stringbuf::extend(size_t count) {
    const size_t length = uc_text(string_).size();
    // Written as a subtraction, since length + count could overflow.
    if (count > max_length - length)
        uc_out_of_memory();
    const size_t needed = length + count;

    // The first heap block has room for at least 39 bytes. After that each growth adds half of
    // what is needed, so 40 bytes reserve 60 and many small appends cost few reallocations.
    if (!string_.is_heap())
        string_ = heap_copy(uc_text(string_), std::max(needed, min_buffer_capacity));
    else if (needed > uc_as<uc_string>(string_).capacity)
        reallocate(string_, std::min(needed + needed / 2, max_length));

    auto& string = uc_as<uc_string>(string_);
    string.length = static_cast<uint32_t>(needed);
    string.text()[needed] = '\0';
    return string.text() + length;
}

// bytes must not point into this buffer, whose block extend() may move.
void uc_stringbuf::append(std::string_view bytes) {
    if (string_.is_heap() || uc_text(string_).size() + bytes.size() > uc_value::max_short_string)
        std::ranges::copy(bytes, extend(bytes.size()));
    else
        string_ = short_string(uc_text(string_), bytes);
}

void uc_stringbuf::append(char byte, size_t count) {
    if (count == 1)
        append({&byte, 1});
    else if (count > 1)
        std::memset(extend(count), byte, count);
}

void uc_stringbuf::append_utf8(uint32_t code_point) {
    std::string bytes;
    vx::append_utf8(bytes, code_point);
    append(bytes);
}

void uc_stringbuf::printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
}

void uc_stringbuf::vprintf(const char* format, va_list arguments) {
    char small[128];
    // The first vsnprintf uses up arguments, so a second pass needs its own copy.
    va_list again;
    va_copy(again, arguments);

    // A formatting error gives a negative length, which counts as empty. Up to 127 characters fit
    // beside the NUL; longer text is formatted again, straight into the buffer.
    const auto length = static_cast<size_t>(std::max(std::vsnprintf(small, sizeof small, format, arguments), 0));
    if (length < sizeof small)
        append({small, length});
    else
        std::vsnprintf(extend(length), length + 1, format, again);
    va_end(again);
}

} // namespace vx
