// The named types of type expressions.
#pragma once

#include "config/uci.h"
#include "sysservices/validate/expression.h"

namespace vx {

// Null if there is no such type.
const data_type* find_data_type(std::string_view name);

// Checking one value against one expression.
struct evaluation {
    bool matches(const type_term& term, std::string_view value);

    value_kind kind = value_kind::string; // also when no simple check has to succeed, as in not(port)
    uci_session config;
};

// The ten words for true and false, in any case.
VX_EXPORT std::optional<bool> parse_boolean_word(std::string_view word);

} // namespace vx
