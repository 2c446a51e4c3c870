// Prototypes, and member access by the rules of scripts.
#include <cerrno>
#include <optional>

#include "interp/value/number.h"
#include "interp/value/object.h"

namespace vx {
namespace {

// Base 0 reads `0x10` as 16 and `010` as 8. The text must be used up to its end: an empty one,
// `1a` and a number beyond 64 bits are no index.
std::optional<int64_t> parse_index(const uc_value& key) {
    const char* text = ucv_string_cstr(key);
    if (!text)
        return {};
    char* end = nullptr;
    errno = 0;
    const int64_t index = std::strtoll(text, &end, 0);
    return end != text && !*end && !errno ? std::optional(index) : std::nullopt;
}

std::optional<int64_t> to_index(const uc_value& key) {
    if (key.is_string())
        return parse_index(key);
    if (!key.is_number())
        return {};
    const int64_t index = uc_to_int64(key);
    // A double counts as an index only when it is whole: 2.0 gives 2, while 2.5 truncates to 2,
    // differs and is refused, as is NaN.
    if (key.is_double() && static_cast<double>(index) != uc_as<uc_double>(key).number)
        return {};
    return index;
}

// Negative indices count from the end. Empty for one that lies before the start.
std::optional<size_t> to_position(const uc_value& array, int64_t index) {
    // With three elements, -1 becomes 2 and -4 becomes -1, which is refused.
    if (index < 0)
        index += static_cast<int64_t>(ucv_array_length(array));
    if (index < 0)
        return {};
    return static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(index), SIZE_MAX));
}

} // namespace

bool ucv_is_immutable(const uc_value& value) {
    const uc_container* container = uc_if_container(value);
    return container && container->immutable();
}

void ucv_set_immutable(const uc_value& container) {
    if (uc_container* target = uc_if_container(container))
        target->set(uc_heap::flag_bit, true);
}

const uc_value& ucv_prototype_get(const uc_value& value) {
    if (const uc_container* container = uc_if_container(value))
        return container->prototype;
    if (const auto* resource = uc_if<uc_resource>(value); resource && resource->resource_type)
        return resource->resource_type->prototype;
    return uc_null;
}

bool ucv_prototype_set(const uc_value& container, uc_value prototype) {
    uc_container* target = uc_if_container(container);
    if (!target || !prototype.is_object())
        return false;
    // Lookups follow prototypes until they end, so a cycle could keep uc_find_property() running
    // forever. If b already inherits from a, making b the prototype of a is refused, and so is
    // making a its own prototype.
    for (const uc_value* link = &prototype; !link->is_null(); link = &ucv_prototype_get(*link)) {
        if (link->is(container))
            return false;
    }
    target->prototype = std::move(prototype);
    return true;
}

const uc_value& ucv_property_get(const uc_value& value, std::string_view key) {
    const uc_member* member = uc_find_property(value, key);
    return member ? uc_dereference(member->value) : uc_null;
}

uc_value ucv_key_get(uc_vm& vm, const uc_value& container, const uc_value& key) {
    // An index that lies before the start becomes SIZE_MAX, a position past the end, and does not
    // turn into a property lookup. A key that is no index, such as 1.5, is looked up by name in
    // the array's prototypes.
    if (const auto index = container.is_array() ? to_index(key) : std::nullopt)
        return ucv_array_get(container, to_position(container, *index).value_or(SIZE_MAX));

    const uc_member* member = uc_find_property(container, ucv_to_string_value(&vm, key));
    return member ? uc_dereference(member->value) : uc_null;
}

bool ucv_key_set(uc_vm& vm, const uc_value& container, const uc_value& key, uc_value value) {
    if (container.is_array()) {
        // Unlike reading, writing to an array with a key that is no index fails instead of
        // reaching for a property.
        const auto position = to_index(key).and_then([&](int64_t index) { return to_position(container, index); });
        return position && ucv_array_set(container, *position, std::move(value));
    }
    if (!container.is_object() || ucv_is_immutable(container))
        return false;
    // Writing goes to the object itself, even when a prototype has the key.
    uc_as<uc_object>(container).put(ucv_to_string_value(&vm, key), std::move(value));
    return true;
}

bool ucv_key_delete(uc_vm& vm, const uc_value& container, const uc_value& key) {
    const uc_value name = ucv_to_string_value(&vm, key);
    return ucv_object_delete(container, uc_text(name));
}

} // namespace vx
