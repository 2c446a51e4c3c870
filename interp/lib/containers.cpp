// Functions on arrays and objects, some of which take strings too.
#include "interp/lib/functions.h"
#include "interp/value/compare.h"
#include "interp/value/object.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

bool is_mutable_array(uc_vm& vm, const uc_value& value) {
    return value.is_array() && uc_check_mutable(vm, value);
}

const uc_value& last_added(const uc_args& args) {
    return args.size() > 1 ? args[args.size() - 1] : uc_null;
}

uc_value find_index(const uc_value& haystack, const uc_value& needle, bool last) {
    if (haystack.is_string()) {
        const std::string_view text = uc_text(haystack);
        const size_t found = last ? text.rfind(ucv_string_get(needle)) : text.find(ucv_string_get(needle));
        return needle.is_string() && found != std::string_view::npos ? ucv_uint64_new(found) : ucv_int64_new(-1);
    }
    if (!haystack.is_array())
        return {};

    const auto items = ucv_array_items(haystack);
    for (size_t step = 0; step < items.size(); step++) {
        if (const size_t index = last ? items.size() - 1 - step : step; uc_is_same_element(items[index], needle))
            return ucv_uint64_new(index);
    }
    return ucv_int64_new(-1);
}

// Calls args[1] for each element of args[0]; `use` puts what it wants of the element and the answer into the result.
template <class Use>
uc_value collect(uc_vm& vm, const uc_args& args, Use use) {
    const uc_value& array = args[0];
    if (!array.is_array() || !args[1].is_callable())
        return {};

    uc_value result = ucv_array_new(vm);
    for (size_t index = 0, length = ucv_array_length(array); index < length; index++) {
        const uc_value item = ucv_array_get(array, index);
        const auto answer = uc_call(vm, args[1], {item, ucv_uint64_new(index), array});
        if (!answer)
            return {};
        use(result, item, *answer);
    }
    return result;
}

// A string that two values other than strings share exactly when they are the same element.
uc_value identity_of(const uc_value& value) {
    const uc_number number = uc_number::of(value);
    uint64_t bits = value.is_number() ? number.bits() : value.word();
    if (value.is_double() && (number.is_nan() || number.to_double() == 0))
        bits = number.is_nan() ? UINT64_MAX : 0;

    const std::array<uint64_t, 2> identity{std::to_underlying(value.type()) * 2U + number.is_negative_integer(), bits};
    return ucv_string_new(text_of(object_bytes(identity)));
}

uc_value list_members(uc_vm& vm, const uc_value& object, uc_value uc_entry::* part) {
    if (!object.is_object())
        return {};
    uc_value array = ucv_array_new_length(vm, ucv_object_length(object));
    for (const uc_entry& entry : uc_object_cursor(object))
        ucv_array_push(array, entry.*part);
    return array;
}

} // namespace

uc_value lib_length(uc_vm&, const uc_args& args) {
    if (args[0].is_array())
        return ucv_uint64_new(ucv_array_length(args[0]));
    if (args[0].is_object())
        return ucv_uint64_new(ucv_object_length(args[0]));
    return args[0].is_string() ? ucv_uint64_new(ucv_string_length(args[0])) : uc_null;
}

uc_value lib_index(uc_vm&, const uc_args& args) {
    return find_index(args[0], args[1], false);
}

uc_value lib_rindex(uc_vm&, const uc_args& args) {
    return find_index(args[0], args[1], true);
}

uc_value lib_reverse(uc_vm& vm, const uc_args& args) {
    if (args[0].is_string())
        return ucv_string_new(std::string(uc_text(args[0]).rbegin(), uc_text(args[0]).rend()));
    if (!args[0].is_array())
        return {};
    uc_value array = ucv_array_new(vm, ucv_array_items(args[0]));
    std::ranges::reverse(uc_as<uc_array>(array).items);
    return array;
}

uc_value lib_push(uc_vm& vm, const uc_args& args) {
    if (!is_mutable_array(vm, args[0]))
        return {};
    for (const uc_value& item : args.from(1))
        ucv_array_push(args[0], item);
    return last_added(args);
}

uc_value lib_unshift(uc_vm& vm, const uc_args& args) {
    return is_mutable_array(vm, args[0]) && ucv_array_insert(args[0], 0, args.from(1)) ? last_added(args) : uc_null;
}

uc_value lib_pop(uc_vm& vm, const uc_args& args) {
    return is_mutable_array(vm, args[0]) ? ucv_array_pop(args[0]) : uc_null;
}

uc_value lib_shift(uc_vm& vm, const uc_args& args) {
    return is_mutable_array(vm, args[0]) ? ucv_array_shift(args[0]) : uc_null;
}

uc_value lib_slice(uc_vm& vm, const uc_args& args) {
    if (!args[0].is_array())
        return {};
    const auto items = ucv_array_items(args[0]);
    const size_t end = uc_clamp_end(args[2], items.size());
    return ucv_array_new(vm, items.first(end).subspan(std::min(uc_clamp_position(args[1], items.size()), end)));
}

uc_value lib_splice(uc_vm& vm, const uc_args& args) {
    const uc_value& array = args[0];
    if (!is_mutable_array(vm, array))
        return {};
    const size_t start = uc_clamp_position(args[1], ucv_array_length(array));
    ucv_array_delete(array, start, uc_clamp_end(args[2], ucv_array_length(array) - start));
    ucv_array_insert(array, start, args.from(3));
    return array;
}

uc_value lib_filter(uc_vm& vm, const uc_args& args) {
    return collect(vm, args, [](const uc_value& result, const uc_value& item, const uc_value& answer) {
        if (ucv_is_truish(answer))
            ucv_array_push(result, item);
    });
}

uc_value lib_map(uc_vm& vm, const uc_args& args) {
    return collect(vm, args, [](const uc_value& result, const uc_value&, const uc_value& answer) {
        ucv_array_push(result, answer);
    });
}

uc_value lib_uniq(uc_vm& vm, const uc_args& args) {
    if (!args[0].is_array())
        return {};
    uc_value result = ucv_array_new(vm);
    uc_object strings;
    uc_object others;
    for (const uc_value& item : ucv_array_items(args[0])) {
        uc_object& seen = item.is_string() ? strings : others;
        const size_t count = seen.size();
        seen.put(item.is_string() ? item : identity_of(item), {});
        if (seen.size() > count)
            ucv_array_push(result, item);
    }
    return result;
}

uc_value lib_exists(uc_vm& vm, const uc_args& args) {
    return ucv_boolean_new(args[0].is_object() && uc_as<uc_object>(args[0]).find(ucv_to_string_value(&vm, args[1])));
}

uc_value lib_keys(uc_vm& vm, const uc_args& args) {
    return list_members(vm, args[0], &uc_entry::key);
}

uc_value lib_values(uc_vm& vm, const uc_args& args) {
    return list_members(vm, args[0], &uc_entry::value);
}

uc_value lib_proto(uc_vm& vm, const uc_args& args) {
    if (args.size() < 2)
        return ucv_prototype_get(args[0]);
    if (!uc_check_mutable(vm, args[0]))
        return {};
    if (!ucv_prototype_set(args[0], args[1]))
        return uc_raise(vm, uc_exception_type::type, "Passed value is neither a prototype, resource or object");
    return args[0];
}

} // namespace vx
