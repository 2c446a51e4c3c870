// Type expressions, such as list(or(port, "any")), and whether a value satisfies one. This is /lib/libvalidate.so.
#pragma once

#include "core/export.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vx {

// What a value was accepted as. `none` says that it was not.
enum class value_kind : uint8_t { none, boolean, number, string };

struct data_type;

struct type_term {
    std::variant<double, std::string, const data_type*> head; // a literal, or a named type
    std::vector<type_term> arguments{};
};

// Commas at the top level separate alternatives. The error is the line to print.
VX_EXPORT std::expected<type_term, const char*> parse_type_expression(std::string_view text);

// The kind is that of the last simple check that succeeded. The empty value satisfies nothing.
VX_EXPORT value_kind check_value(const type_term& expression, std::string_view value);

// Both in one: returns the kind as a number, and prints a syntax error on standard output.
extern "C" VX_EXPORT int dt_parse(const char* expression, const char* value);

} // namespace vx
