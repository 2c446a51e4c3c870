#include "interp/value/compare.h"

#include <set>

#include "interp/value/number.h"

namespace vx {
namespace {

uc_order order_of(std::strong_ordering ordering) {
    if (ordering == 0)
        return uc_order::equal;
    return ordering < 0 ? uc_order::less : uc_order::greater;
}

uc_order relate(uc_relation relation, const uc_value& a, const uc_value& b) {
    if ((a.is_null() || b.is_null()) && (relation == uc_relation::eq || relation == uc_relation::ne))
        return order_of(a.word() <=> b.word());
    if (a.is_string() && b.is_string())
        return order_of(uc_text(a) <=> uc_text(b));
    if (a.type() == b.type() && a.type() >= uc_type::array)
        return order_of(a.word() <=> b.word());
    return uc_number::of(a).compare(uc_number::of(b));
}

using value_pair = std::pair<uc_value, uc_value>;

// For two containers of one type: false when their shapes differ, else the members still to compare are queued.
bool pair_members(const uc_value& a, const uc_value& b, std::vector<value_pair>& queue) {
    if (ucv_array_length(a) != ucv_array_length(b) || ucv_object_length(a) != ucv_object_length(b))
        return false;
    for (size_t index = 0; index < ucv_array_length(a); index++)
        queue.emplace_back(ucv_array_get(a, index), ucv_array_get(b, index));
    for (const auto& [key, value] : uc_object_cursor(a)) {
        bool found = false;
        queue.emplace_back(value, ucv_object_get(b, uc_text(key), &found));
        if (!found)
            return false;
    }
    return true;
}

} // namespace

bool ucv_is_truish(const uc_value& value) {
    switch (value.type()) {
    case uc_type::null:
    case uc_type::boolean:
        return ucv_boolean_get(value);
    case uc_type::integer:
        return !value.is(uc_small_new(0));
    case uc_type::string:
        return !uc_text(value).empty();
    case uc_type::double_:
        return std::fabs(uc_as<uc_double>(value).number) > 0;
    default:
        return true;
    }
}

bool ucv_compare(uc_relation relation, const uc_value& a, const uc_value& b, uc_order* delta) {
    const uc_order order = relate(relation, a, b);
    if (delta)
        *delta = order;
    return uc_satisfies(relation, order);
}

bool ucv_is_strictly_equal(const uc_value& a, const uc_value& b) {
    if (a.type() != b.type())
        return false;
    if (a.is_string())
        return uc_text(a) == uc_text(b);
    if (a.is_number())
        return uc_number::of(a).compare(uc_number::of(b)) == uc_order::equal;
    return a.is(b);
}

bool uc_is_same_element(const uc_value& a, const uc_value& b) {
    const auto is_nan = [](const uc_value& value) { return value.is_double() && uc_number::of(value).is_nan(); };
    return ucv_is_strictly_equal(a, b) || (is_nan(a) && is_nan(b));
}

bool ucv_is_equal(const uc_value& a, const uc_value& b) {
    std::vector<value_pair> queue{{a, b}};
    std::set<std::pair<uintptr_t, uintptr_t>> seen; // ends the walk through a cycle

    while (!queue.empty()) {
        const auto [left, right] = std::move(queue.back());
        queue.pop_back();

        if (left.type() != right.type() || !uc_if_container(left)) {
            if (!ucv_is_strictly_equal(left, right))
                return false;
        } else if (seen.emplace(left.word(), right.word()).second && !pair_members(left, right, queue)) {
            return false;
        }
    }
    return true;
}

} // namespace vx
