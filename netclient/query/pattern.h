// Patterns that pick values out of a JSON document, such as NAME=@.interface[@.up=true].device.
#pragma once

#include "core/regex.h"
#include "netclient/query/lexer.h"

#include <vector>

struct json_object;

namespace vx::verirededu {

// A node of the syntax tree, told by the token that made it:
//   root, current                     a path; the operands are its steps, each a selector
//   boolean, number, string           a literal; as a selector, a constant, an index or a member's name
//   wildcard                          the selector that always holds
//   logical_and, _or, _not, equal...  an operator over its operands
//   matches                           one operand, and the expression that it has to match
struct node {
    token_kind kind = token_kind::end;
    std::string text{};
    int64_t number = 0;
    std::vector<node> operands{};
    std::optional<posix_regex> expression{};
};

struct pattern {
    std::string export_name; // empty if there is none
    node path;
};

std::expected<pattern, syntax_error> parse_pattern(std::string_view text);

// The values in document order, borrowed from the document. JSON's null is a null pointer.
std::vector<json_object*> select_values(const pattern& query, json_object* document);

} // namespace vx::verirededu
