#include "sysservices/validate/expression.h"

#include "core/text.h"
#include "sysservices/validate/types.h"

#include <cctype>
#include <cstdio>

namespace vx {
namespace {

constexpr unsigned max_terms = 31;

constexpr const char* too_long = "Syntax error, expression too long";
constexpr const char* unterminated = "Syntax error, unterminated string";
constexpr const char* unexpected_end = "Syntax error, unexpected EOF";
constexpr const char* unknown_function = "Syntax error, unrecognized function";
constexpr const char* junk_after_label = "Syntax error, expected '(' or EOF after function label";
constexpr const char* junk_after_literal = "Syntax error, expected ',' after literal";

class parser {
public:
    using result = std::expected<type_term, const char*>;

    explicit parser(std::string_view text) : text_{text} {}

    // The terms up to the end of the text, or up to the closing parenthesis, as the arguments of a type.
    result apply(const data_type* type, bool nested) {
        type_term call{type};
        do {
            auto argument = term();
            if (!argument)
                return argument;
            skip_blanks();
            if (!rest_.empty() && !rest_.starts_with(',') && !(nested && rest_.starts_with(')')))
                return std::unexpected{std::holds_alternative<const data_type*>(argument->head) ? junk_after_label
                                                                                                : junk_after_literal};
            call.arguments.push_back(std::move(*argument));
        } while (consume_prefix(rest_, ","));

        if (nested && !consume_prefix(rest_, ")"))
            return std::unexpected{unexpected_end};
        return call;
    }

private:
    result term() {
        skip_blanks();
        if (rest_.empty() || rest_.starts_with(')'))
            return std::unexpected{unexpected_end};
        if (++terms_ > max_terms)
            return std::unexpected{too_long};
        if (rest_.starts_with('"') || rest_.starts_with('\''))
            return string_literal();

        char* end = nullptr;
        const double number = std::strtod(rest_.data(), &end); // NOLINT(*-stringview-data-usage): ends with text_
        if (end == rest_.data())
            return named_type();
        rest_.remove_prefix(static_cast<size_t>(end - rest_.data()));
        return type_term{number};
    }

    result string_literal() {
        const auto quote = rest_.substr(0, 1);
        rest_.remove_prefix(1);

        std::string literal;
        while (!consume_prefix(rest_, quote)) {
            consume_prefix(rest_, "\\");
            if (rest_.empty())
                return std::unexpected{unterminated};
            literal += rest_.front();
            rest_.remove_prefix(1);
        }
        return type_term{std::move(literal)};
    }

    result named_type() {
        const auto in_label = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
        const std::string_view label{rest_.begin(), std::ranges::find_if_not(rest_, in_label)};
        rest_.remove_prefix(label.size());

        const data_type* type = find_data_type(label);
        if (!type)
            return std::unexpected{unknown_function};
        return consume_prefix(rest_, "(") ? apply(type, true) : type_term{type};
    }

    void skip_blanks() { rest_.remove_prefix(std::min(rest_.find_first_not_of(whitespace), rest_.size())); }

    const std::string text_;
    std::string_view rest_ = text_;
    unsigned terms_ = 0;
};

} // namespace

std::expected<type_term, const char*> parse_type_expression(std::string_view text) {
    return parser{text}.apply(find_data_type("or"), false);
}

value_kind check_value(const type_term& expression, std::string_view value) {
    evaluation state;
    return !value.empty() && state.matches(expression, value) ? state.kind : value_kind::none;
}

int dt_parse(const char* expression, const char* value) {
    const auto parsed = parse_type_expression(expression);
    if (!parsed)
        std::puts(parsed.error());
    return parsed ? std::to_underlying(check_value(*parsed, value)) : 0;
}

} // namespace vx
