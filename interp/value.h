// Script values.
//
// A uc_value is one machine word that owns what it refers to: copying it takes a reference, destroying it gives
// the reference up. Null, booleans, small integers and strings of up to two bytes live in the word itself.
//
// Parameters taken by value are stored; results returned by const reference are borrowed, and last until their
// container changes. An accessor given a value of the wrong type returns null, 0 or false. Every handle that C++
// code holds is a root for the cycle collector, so nothing is ever freed under a native function.
#pragma once

#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/export.h"

namespace vx {

struct uc_vm;
struct uc_object;

enum class uc_type : uint8_t {
    null,
    integer,
    boolean,
    string,
    double_,
    array,
    object,
    regexp,
    cfunction,
    closure,
    upvalue,
    resource,
    program,
    source,
};

// Writes "Out of memory" to standard error and aborts.
[[noreturn]] VX_EXPORT void uc_out_of_memory();

// What every heap value starts with.
struct uc_heap {
    static constexpr uint32_t type_mask = 0x0f;
    static constexpr uint32_t mark_bit = 0x10; // being visited; a second visit is a cycle
    static constexpr uint32_t flag_bit = 0x20; // integer: unsigned; array, object: immutable; resource: extended
    static constexpr uint32_t one_reference = 0x40;

    explicit uc_heap(uc_type type) : header(std::to_underlying(type) | one_reference) {}

    uc_type type() const { return static_cast<uc_type>(header & type_mask); }
    uint32_t references() const { return header / one_reference; }
    bool marked() const { return header & mark_bit; }
    bool flagged() const { return header & flag_bit; }
    void set(uint32_t bit, bool on) { header = on ? header | bit : header & ~bit; }

    uint32_t header;
};

// Called by uc_value when the last reference has gone.
VX_EXPORT void ucv_free(uc_heap* heap);

class uc_value {
public:
    // The two low bits of the word.
    static constexpr uintptr_t tag_mask = 3;
    static constexpr uintptr_t tag_heap = 0;
    static constexpr uintptr_t tag_integer = 1; // bit 2 is the sign, the rest the magnitude
    static constexpr uintptr_t tag_boolean = 2; // bit 2 is the truth
    static constexpr uintptr_t tag_string = 3;  // bits 2 to 7 are the length, bytes 1 and 2 the text
    static constexpr uintptr_t sign_bit = 4;
    static constexpr unsigned magnitude_shift = 3;
    static constexpr uintptr_t max_magnitude = UINTPTR_MAX >> magnitude_shift;
    static constexpr size_t max_short_string = 2;

    constexpr uc_value() = default;
    [[gnu::always_inline]] uc_value(const uc_value& other) : word_(other.word_) { acquire(); }
    [[gnu::always_inline]] uc_value(uc_value&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
    [[gnu::always_inline]] constexpr ~uc_value() { release(); }

    [[gnu::always_inline]] uc_value& operator=(uc_value other) noexcept {
        std::swap(word_, other.word_);
        return *this;
    }

    uc_type type() const {
        switch (word_ & tag_mask) {
        case tag_integer:
            return uc_type::integer;
        case tag_boolean:
            return uc_type::boolean;
        case tag_string:
            return uc_type::string;
        default:
            return word_ ? heap()->type() : uc_type::null;
        }
    }

    bool is_null() const { return word_ == 0; }
    bool is_boolean() const { return (word_ & tag_mask) == tag_boolean; }
    bool is_integer() const { return (word_ & tag_mask) == tag_integer || holds(uc_type::integer); }
    bool is_double() const { return holds(uc_type::double_); }
    bool is_number() const { return is_integer() || is_double(); }
    bool is_string() const { return (word_ & tag_mask) == tag_string || holds(uc_type::string); }
    bool is_array() const { return holds(uc_type::array); }
    bool is_object() const { return holds(uc_type::object); }
    bool is_regexp() const { return holds(uc_type::regexp); }
    bool is_resource() const { return holds(uc_type::resource); }
    bool is_callable() const { return holds(uc_type::closure) || holds(uc_type::cfunction); }

    // Whether both are the very same value, as opposed to equal ones.
    bool is(const uc_value& other) const { return word_ == other.word_; }

    // The representation, for the interpreter's own use.
    static uc_value from_word(uintptr_t word) { return uc_value(word); }
    static uc_value adopt(uc_heap* heap) { return uc_value(reinterpret_cast<uintptr_t>(heap)); }
    static uc_value share(uc_heap* heap) {
        uc_value value = adopt(heap);
        value.acquire();
        return value;
    }
    uintptr_t word() const { return word_; }
    uc_heap* heap() const { return std::bit_cast<uc_heap*>(word_); }
    uc_heap* detach() { return std::bit_cast<uc_heap*>(std::exchange(word_, 0)); }
    constexpr bool is_heap() const { return (word_ & tag_mask) == tag_heap && word_ != 0; }
    bool holds(uc_type type) const { return is_heap() && heap()->type() == type; }

private:
    explicit uc_value(uintptr_t word) : word_(word) {}

    [[gnu::always_inline]] void acquire() const {
        if (is_heap() && __builtin_add_overflow(heap()->header, uc_heap::one_reference, &heap()->header))
            uc_out_of_memory();
    }

    [[gnu::always_inline]] constexpr void release() const {
        if (is_heap() && (heap()->header -= uc_heap::one_reference) < uc_heap::one_reference)
            ucv_free(heap());
    }

    uintptr_t word_ = 0;
};

inline constexpr uc_value uc_null;

inline uc_value ucv_get(const uc_value& value) {
    return value;
}
inline void ucv_put(uc_value& value) {
    value = {};
}
inline uc_type ucv_type(const uc_value& value) {
    return value.type();
}
VX_EXPORT const char* ucv_typename(const uc_value& value);

// Booleans and numbers. The getters accept integers and doubles; they clear errno, then set it to ERANGE when the
// result was clamped or rounded, or to EINVAL for any other type.

inline uc_value ucv_boolean_new(bool truth) {
    return uc_value::from_word(uintptr_t{truth} << 2 | uc_value::tag_boolean);
}
inline bool ucv_boolean_get(const uc_value& value) {
    return value.is(ucv_boolean_new(true));
}

VX_EXPORT uc_value ucv_int64_new(int64_t number);
VX_EXPORT uc_value ucv_uint64_new(uint64_t number);
VX_EXPORT uc_value ucv_double_new(double number);
VX_EXPORT int64_t ucv_int64_get(const uc_value& value);
VX_EXPORT uint64_t ucv_uint64_get(const uc_value& value);
VX_EXPORT double ucv_double_get(const uc_value& value);

// Whether this is an integer above the signed range.
inline bool ucv_is_unsigned(const uc_value& value) {
    return value.holds(uc_type::integer) && value.heap()->flagged();
}

// Strings are bytes and may contain NUL. The text of a short string lies in the handle itself, so a view is only
// valid while that very handle stays where it is, and cannot be taken from a temporary.

VX_EXPORT uc_value ucv_string_new(std::string_view text);
inline uc_value ucv_string_new_length(const char* bytes, size_t length) {
    return ucv_string_new({bytes, length});
}
// A string of zero bytes that the caller fills through `text` before anything else sees it.
VX_EXPORT uc_value ucv_string_alloc(char*& text, size_t length);
// A NUL follows the view. Empty for other types.
VX_EXPORT std::string_view ucv_string_get(const uc_value& value);
std::string_view ucv_string_get(const uc_value&&) = delete;
// The text for a C interface: nullptr unless this is a string without an embedded NUL.
VX_EXPORT const char* ucv_string_cstr(const uc_value& value);
const char* ucv_string_cstr(const uc_value&&) = delete;
inline size_t ucv_string_length(const uc_value& value) {
    return ucv_string_get(value).size();
}

// Builds text in memory that becomes the string without a copy.
class VX_EXPORT uc_stringbuf {
public:
    uc_stringbuf() = default;
    // Continues `string`, in place if nothing else refers to it. `expected` is how many bytes are about to be added.
    explicit uc_stringbuf(uc_value string, size_t expected = 0);

    void append(std::string_view bytes);
    void append(char byte, size_t count = 1);
    void append_utf8(uint32_t code_point);
    [[gnu::format(printf, 2, 3)]] void printf(const char* format, ...);
    [[gnu::format(printf, 2, 0)]] void vprintf(const char* format, va_list arguments);
    std::string_view view() const { return ucv_string_get(string_); }
    uc_value finish() { return std::exchange(string_, ucv_string_new({})); }

private:
    char* extend(size_t count);

    uc_value string_ = uc_value::from_word(uc_value::tag_string);
};

inline uc_stringbuf ucv_stringbuf_new() {
    return {};
}
inline void ucv_stringbuf_append(uc_stringbuf& buffer, std::string_view bytes) {
    buffer.append(bytes);
}
inline uc_value ucv_stringbuf_finish(uc_stringbuf& buffer) {
    return buffer.finish();
}

// A comparison for sorting, answering below, at or above zero. It need not be consistent and may change the container.
using uc_array_order = int (*)(const uc_value& a, const uc_value& b);
using uc_array_order_r = int (*)(const uc_value& a, const uc_value& b, void* context);

// Arrays. Containers made without a VM are never collected as part of a cycle. Changes to an immutable one fail.

VX_EXPORT uc_value ucv_array_new();
VX_EXPORT uc_value ucv_array_new(uc_vm& vm, std::span<const uc_value> items = {});
VX_EXPORT uc_value ucv_array_new_length(uc_vm& vm, size_t capacity);
VX_EXPORT size_t ucv_array_length(const uc_value& array);
// Valid until the array changes: a loop that calls script code goes by index instead.
VX_EXPORT std::span<const uc_value> ucv_array_items(const uc_value& array);
VX_EXPORT const uc_value& ucv_array_get(const uc_value& array, size_t index);
VX_EXPORT bool ucv_array_set(const uc_value& array, size_t index, uc_value item);
VX_EXPORT bool ucv_array_push(const uc_value& array, uc_value item);
VX_EXPORT bool ucv_array_unshift(const uc_value& array, uc_value item);
VX_EXPORT bool ucv_array_insert(const uc_value& array, size_t index, std::span<const uc_value> items);
VX_EXPORT uc_value ucv_array_pop(const uc_value& array);
VX_EXPORT uc_value ucv_array_shift(const uc_value& array);
VX_EXPORT bool ucv_array_delete(const uc_value& array, size_t index, size_t count);
VX_EXPORT void ucv_array_sort(const uc_value& array, uc_array_order order);
VX_EXPORT void ucv_array_sort_r(const uc_value& array, uc_array_order_r order, void* context);

// Objects, which keep their keys in the order of first insertion.

struct uc_entry {
    uc_value key; // always a string
    uc_value value;
};

using uc_object_order = int (*)(const uc_entry& a, const uc_entry& b);
using uc_object_order_r = int (*)(const uc_entry& a, const uc_entry& b, void* context);

VX_EXPORT uc_value ucv_object_new();
VX_EXPORT uc_value ucv_object_new(uc_vm& vm);
VX_EXPORT size_t ucv_object_length(const uc_value& object);
VX_EXPORT const uc_value& ucv_object_get(const uc_value& object, std::string_view key, bool* found = nullptr);
VX_EXPORT bool ucv_object_add(const uc_value& object, std::string_view key, uc_value value);
VX_EXPORT bool ucv_object_delete(const uc_value& object, std::string_view key);
VX_EXPORT void ucv_object_sort(const uc_value& object, uc_object_order order);
VX_EXPORT void ucv_object_sort_r(const uc_value& object, uc_object_order_r order, void* context);

// A walk over an object that survives any change made to it meanwhile:
//
//     for (const auto& [key, value] : uc_object_cursor(object))
class VX_EXPORT uc_object_cursor {
public:
    explicit uc_object_cursor(uc_value object);
    uc_object_cursor(const uc_object_cursor&) = delete;
    uc_object_cursor& operator=(const uc_object_cursor&) = delete;
    ~uc_object_cursor();

    // Moves to the next entry; false at the end.
    bool next();
    const uc_entry& entry() const { return entry_; }

    struct iterator {
        uc_object_cursor* cursor;
        bool valid;

        const uc_entry& operator*() const { return cursor->entry(); }
        void operator++() { valid = cursor->next(); }
        bool operator==(std::default_sentinel_t) const { return !valid; }
    };
    iterator begin() { return {this, next()}; }
    std::default_sentinel_t end() const { return {}; }

private:
    friend uc_object;

    uc_value object_;
    uc_entry entry_;
    size_t position_ = 0;
    uc_object_cursor* sibling_ = nullptr;
};

// What arrays and objects have in common.

VX_EXPORT bool ucv_is_immutable(const uc_value& value);
VX_EXPORT void ucv_set_immutable(const uc_value& container);
VX_EXPORT const uc_value& ucv_prototype_get(const uc_value& value);
// Refuses anything but an object as the prototype, and a chain that would lead back to `container`.
VX_EXPORT bool ucv_prototype_set(const uc_value& container, uc_value prototype);
// Looks in an object itself, then along the prototype chain of an object, array or resource.
VX_EXPORT const uc_value& ucv_property_get(const uc_value& value, std::string_view key);
// container[key], as a script means it.
VX_EXPORT uc_value ucv_key_get(uc_vm& vm, const uc_value& container, const uc_value& key);
VX_EXPORT bool ucv_key_set(uc_vm& vm, const uc_value& container, const uc_value& key, uc_value value);
VX_EXPORT bool ucv_key_delete(uc_vm& vm, const uc_value& container, const uc_value& key);

// Native functions.

// The arguments and the `this` of a native call. They stay where they are until the function returns.
class uc_args {
public:
    uc_args(std::span<const uc_value> values, const uc_value& self) : values_(values), self_(&self) {}

    size_t size() const { return values_.size(); }
    // A missing argument is null.
    const uc_value& operator[](size_t index) const { return index < size() ? values_[index] : uc_null; }
    std::span<const uc_value> from(size_t first) const { return values_.subspan(first < size() ? first : size()); }
    const uc_value& self() const { return *self_; }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

private:
    std::span<const uc_value> values_;
    const uc_value* self_;
};

using uc_cfn_ptr = uc_value (*)(uc_vm& vm, const uc_args& args);

VX_EXPORT uc_value ucv_cfunction_new(std::string_view name, uc_cfn_ptr function);

// A POSIX extended regular expression, or the regex library's complaint.
VX_EXPORT std::expected<uc_value, std::string> ucv_regexp_new(std::string_view source, bool icase, bool newline,
                                                              bool global);
// Whether the expression matches anywhere in the text.
VX_EXPORT bool ucv_regexp_matches(const uc_value& regexp, const char* text);

// Conversion and comparison.

enum class uc_order : int8_t { less = -1, equal = 0, greater = 1, unordered = 2 };
enum class uc_relation : uint8_t { eq = 36, ne, lt, le, gt, ge }; // numbered as the instructions are

VX_EXPORT bool ucv_is_truish(const uc_value& value);
// An integer or a double; NaN when the value has no numeric meaning.
VX_EXPORT uc_value ucv_to_number(const uc_value& value);
// Deep equality: containers are compared member by member.
VX_EXPORT bool ucv_is_equal(const uc_value& a, const uc_value& b);
// The `===` of scripts.
VX_EXPORT bool ucv_is_strictly_equal(const uc_value& a, const uc_value& b);
VX_EXPORT bool ucv_compare(uc_relation relation, const uc_value& a, const uc_value& b, uc_order* delta = nullptr);

// Rendering. With a VM, a "tostring" function in a value's prototype is called, and may leave an exception pending.

inline constexpr char uc_plain_text = 0;
inline constexpr char uc_compact_json = 1; // any other indent character selects indented JSON

VX_EXPORT void ucv_to_stringbuf_formatted(uc_vm* vm, uc_stringbuf& buffer, const uc_value& value, size_t depth = 0,
                                          char indent = uc_plain_text, size_t indent_size = 0);
// The plain text as a string value; a string is returned as it is.
VX_EXPORT uc_value ucv_to_string_value(uc_vm* vm, const uc_value& value);
VX_EXPORT std::string ucv_to_string(uc_vm* vm, const uc_value& value);
VX_EXPORT std::string ucv_to_jsonstring_formatted(uc_vm* vm, const uc_value& value, char indent = uc_compact_json,
                                                  size_t indent_size = 0);

// Frees the cycles that nothing refers to any more; returns the number of tracked values that went.
VX_EXPORT size_t ucv_gc(uc_vm& vm);

} // namespace vx
