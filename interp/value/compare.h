// The kinds of sameness that only the interpreter itself needs.
#pragma once

#include "interp/value.h"

namespace vx {

// Strict equality, except that NaN finds NaN: how `in`, index() and uniq() recognise an element.
bool uc_is_same_element(const uc_value& a, const uc_value& b);

constexpr bool uc_satisfies(uc_relation relation, uc_order order) {
    switch (relation) {
    case uc_relation::eq:
        return order == uc_order::equal;
    case uc_relation::ne:
        return order != uc_order::equal;
    case uc_relation::lt:
        return order == uc_order::less;
    case uc_relation::le:
        return order == uc_order::less || order == uc_order::equal;
    case uc_relation::gt:
        return order == uc_order::greater;
    case uc_relation::ge:
        return order == uc_order::greater || order == uc_order::equal;
    }
    return false;
}

} // namespace vx
