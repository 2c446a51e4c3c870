// The layout of heap values. Only the interpreter library sees these.
#pragma once

#include <regex.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "interp/resource.h"
#include "interp/value.h"

namespace vx {

struct uc_function;

// Memory for a T and `extra` bytes behind it. The reference count owns it from here on; ucv_free gives it back.
template <class T, class... Args>
T* uc_heap_new(size_t extra, Args&&... args) {
    void* memory = extra <= PTRDIFF_MAX - sizeof(T) ? std::malloc(sizeof(T) + extra) : nullptr;
    if (!memory)
        uc_out_of_memory();
    return std::construct_at(static_cast<T*>(memory), std::forward<Args>(args)...);
}

template <class T, class... Args>
uc_value uc_make(Args&&... args) {
    return uc_value::adopt(uc_heap_new<T>(0, std::forward<Args>(args)...));
}

// For a value that is known to hold a T.
template <class T>
T& uc_as(const uc_value& value) {
    return *static_cast<T*>(value.heap());
}

template <class T>
T* uc_if(const uc_value& value) {
    return value.holds(T::tag) ? &uc_as<T>(value) : nullptr;
}

struct uc_integer : uc_heap {
    static constexpr uc_type tag = uc_type::integer;

    uc_integer(uint64_t pattern, bool is_unsigned) : uc_heap(tag), bits(pattern) { set(flag_bit, is_unsigned); }

    uint64_t bits;
};

struct uc_double : uc_heap {
    static constexpr uc_type tag = uc_type::double_;

    explicit uc_double(double value) : uc_heap(tag), number(value) {}

    double number;
};

// The bytes and a NUL follow.
struct uc_string : uc_heap {
    static constexpr uc_type tag = uc_type::string;

    explicit uc_string(uint32_t room) : uc_heap(tag), capacity(room) {}

    char* text() { return reinterpret_cast<char*>(this + 1); }

    uint32_t length = 0;
    uint32_t capacity;
    uint32_t hash = 0; // 0 until the string is used as a key
};

// ucv_string_get for a value that is known to be a string.
inline std::string_view uc_text(const uc_value& string) {
    if (string.is_heap())
        return {uc_as<uc_string>(string).text(), uc_as<uc_string>(string).length};
    static_assert(std::endian::native == std::endian::little, "the tag must be the first byte of the word");
    return {reinterpret_cast<const char*>(&string) + 1, (string.word() & 0xff) >> 2};
}

// A value that can refer to others, and so be part of a cycle.
struct uc_node : uc_heap {
    using uc_heap::uc_heap;

    bool tracked() const { return previous != nullptr; }
    void unlink() {
        previous->next = next;
        next->previous = previous;
        previous = next = nullptr;
    }

    uint32_t outside_references = 0; // the collector's scratch space
    uc_node* previous = nullptr;
    uc_node* next = nullptr;
};

inline bool uc_is_node(uc_type type) {
    return type == uc_type::array || type == uc_type::object || type == uc_type::closure || type == uc_type::upvalue ||
           type == uc_type::resource;
}

struct uc_container : uc_node {
    using uc_node::uc_node;

    bool immutable() const { return flagged(); }

    uc_value prototype;
};

inline uc_container* uc_if_container(const uc_value& value) {
    return value.is_array() || value.is_object() ? &uc_as<uc_container>(value) : nullptr;
}

struct uc_array : uc_container {
    static constexpr uc_type tag = uc_type::array;

    uc_array() : uc_container(tag) {}

    void reserve(size_t length);

    std::vector<uc_value> items;
};

// A variable that closures share: a stack slot while its function runs, its own copy afterwards.
struct uc_upvalue : uc_node {
    static constexpr uc_type tag = uc_type::upvalue;

    explicit uc_upvalue(uc_value* slot = nullptr) : uc_node(tag), location(slot ? slot : &value) {}

    bool open() const { return location != &value; }
    void close(uc_value last) {
        value = std::move(last);
        location = &value;
        closed = true;
    }

    uc_value* location;
    uc_value value;
    bool closed = false; // neither open nor closed: an import that is not bound yet
};

// What a binding stands for: module namespaces hold upvalues, so that their members stay live.
inline const uc_value& uc_dereference(const uc_value& value) {
    return value.holds(uc_type::upvalue) ? *uc_as<uc_upvalue>(value).location : value;
}

// The upvalues follow.
struct uc_closure : uc_node {
    static constexpr uc_type tag = uc_type::closure;

    uc_closure(const uc_function& code, bool is_arrow);
    ~uc_closure() { std::ranges::destroy(upvalues()); }

    std::span<uc_value> upvalues() { return {reinterpret_cast<uc_value*>(this + 1), upvalue_count}; }

    const uc_function* function;
    uc_value program; // keeps the function alive
    uint16_t upvalue_count;
    bool arrow;
};

struct uc_cfunction : uc_heap {
    static constexpr uc_type tag = uc_type::cfunction;

    uc_cfunction(std::string_view label, uc_cfn_ptr callback) : uc_heap(tag), function(callback), name(label) {}

    uc_cfn_ptr function;
    std::string name;
};

struct uc_pattern {
    uc_pattern() = default;
    uc_pattern(const uc_pattern&) = delete;
    ~uc_pattern() {
        if (compiled)
            regfree(&regex);
    }

    regex_t regex{};
    bool compiled = false;
    bool icase = false;
    bool newline = false;
    bool global = false;
    std::string source;
};

// Each evaluation of a literal is a value of its own, but they share the costly compiled pattern.
struct uc_regexp : uc_heap {
    static constexpr uc_type tag = uc_type::regexp;

    explicit uc_regexp(std::shared_ptr<const uc_pattern> shared) : uc_heap(tag), pattern(std::move(shared)) {}

    std::shared_ptr<const uc_pattern> pattern;
};

// The data area of an extended resource follows, then its slots.
struct alignas(std::max_align_t) uc_resource : uc_node {
    static constexpr uc_type tag = uc_type::resource;

    explicit uc_resource(const uc_resource_type* kind) : uc_node(tag), resource_type(kind) {}
    ~uc_resource();

    // Frees the native data, leaving a resource without a type.
    void finalize();

    const uc_resource_type* resource_type;
    void* data = nullptr;
    std::span<uc_value> slots;
    bool persistent = false;
};

// A closure whose upvalues are still null: the caller fills every one.
VX_EXPORT uc_value ucv_closure_new(uc_vm& vm, const uc_function& function, bool arrow);
// An upvalue that refers to a stack slot, or to nothing yet.
VX_EXPORT uc_value ucv_upvalref_new(uc_vm& vm, uc_value* slot);

} // namespace vx
