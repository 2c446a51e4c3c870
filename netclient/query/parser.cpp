// Recursive descent. The parser notes each kind of token that it tries at a position, so a syntax error can list
// exactly what would have been accepted there. After the first error it sees no more tokens, and unwinds.
#include "netclient/query/pattern.h"

#include <bitset>

namespace vx::verirededu {
namespace {

using enum token_kind;

// Bounds the recursion of the parser, and with it the depth of the tree that matching walks later.
constexpr unsigned max_nesting = 100;

class parser {
public:
    // Loads the first token, since every rule looks at next_ before it takes anything.
    explicit parser(std::string_view text) : lexer_{text} { advance(); }

    std::expected<pattern, syntax_error> parse();

private:
    std::optional<node> accept_path();
    node selector_list();
    node alternative() { return chain(logical_or, &parser::conjunction); }
    node conjunction() { return chain(logical_and, &parser::test); }
    // Parses one or more parts with the joiner between them. The layers call each other from the
    // loosest joiner to the tightest: comma, "||", "&&", then a single test.
    node chain(token_kind joiner, node (parser::*part)());
    node test();
    node comparison();
    node operand();
    node regex_match(node subject);

    std::optional<token> accept(token_kind kind);
    token expect(token_kind kind);
    void advance();
    void fail(std::string message, size_t position);
    void fail_expecting();

    lexer lexer_;
    token next_;
    // Belongs to the position of next_: accept adds to it, and advance clears it.
    std::bitset<token_kind_count> tried_;
    std::optional<syntax_error> error_;
    unsigned nesting_ = 0;
};

void parser::fail(std::string message, size_t position) {
    // The first error stays; those that follow while the rules unwind are only its consequences.
    if (!error_)
        error_ = syntax_error{std::move(message), position};
}

void parser::fail_expecting() {
    std::vector<std::string_view> names;
    // Goes through the kinds in enum order. An empty pattern gives "Expecting Label or '$' or
    // '@'".
    for (size_t kind = 0; kind < tried_.size(); ++kind) {
        if (tried_[kind])
            names.push_back(token_name(static_cast<token_kind>(kind)));
    }
    fail("Expecting " + join(names, " or "), next_.position);
}

void parser::advance() {
    tried_.reset();
    if (auto scanned = lexer_.next())
        next_ = std::move(*scanned);
    else
        fail(scanned.error().message, scanned.error().position);
}

std::optional<token> parser::accept(token_kind kind) {
    // Noted before the comparison, so that a kind that did not fit is listed too.
    tried_.set(static_cast<size_t>(kind));
    // Once there is an error nothing is accepted, which ends every loop and recursion that waits
    // for a token.
    if (error_ || next_.kind != kind)
        return std::nullopt;
    token accepted = std::exchange(next_, {});
    advance();
    return accepted;
}

token parser::expect(token_kind kind) {
    auto accepted = accept(kind);
    if (!accepted)
        fail_expecting();
    // A failure gives an empty token, so callers can carry on without a check; parse reports the
    // error at the end.
    return std::move(accepted).value_or(token{});
}

std::expected<pattern, syntax_error> parser::parse() {
    std::string export_name;
    if (auto name = accept(label)) {
        export_name = std::move(name->text);
        expect(equal);
    }
    auto path = accept_path();
    if (path)
        expect(end);
    else
        fail_expecting();

    // Has to come before the path is used: a missing path has always recorded an error.
    if (error_)
        return std::unexpected{*error_};
    return pattern{export_name, std::move(*path)};
}

std::optional<node> parser::accept_path() {
    // The kind is read before accept moves on; it tells a path from the document's root from one
    // that starts at the current value.
    node path{next_.kind};
    if (!accept(root) && !accept(current))
        return std::nullopt;
    for (;;) {
        if (accept(dot)) {
            // A name after a dot becomes the same node as a quoted name in brackets, so @.a and
            // @["a"] select alike.
            path.operands.push_back(accept(wildcard) ? node{wildcard} : node{string, expect(label).text});
        } else if (accept(open_bracket)) {
            path.operands.push_back(selector_list());
            expect(close_bracket);
        } else {
            return path;
        }
    }
}

node parser::selector_list() {
    return chain(comma, &parser::alternative);
}

node parser::chain(token_kind joiner, node (parser::*part)()) {
    // A comma means "or": ['target','mask'] takes each member that has either name, in the
    // document's order and not the list's.
    node joined{joiner == comma ? logical_or : joiner};
    do
        joined.operands.push_back((this->*part)());
    while (accept(joiner));
    // A single part is returned bare, so [0] is just a number node.
    return std::move(joined.operands.size() == 1 ? joined.operands.front() : joined);
}

node parser::test() {
    // Brackets, parentheses and "!" all come back through here, so one counter covers every kind
    // of nesting. The 101st level fails, and as nothing is accepted after that, the recursion
    // ends.
    if (++nesting_ > max_nesting)
        fail("Expression nested too deeply", next_.position);

    node result;
    if (accept(logical_not)) {
        result.kind = logical_not;
        // Negates the whole comparison after it: !@.a=1 means not (@.a=1).
        result.operands.push_back(test());
    } else if (accept(open_parenthesis)) {
        result = selector_list();
        expect(close_parenthesis);
    } else if (accept(wildcard)) {
        result.kind = wildcard;
    } else {
        result = comparison();
    }
    --nesting_;
    return result;
}

node parser::comparison() {
    node left = operand();
    for (const auto relation : {equal, not_equal, greater, greater_equal, less, less_equal}) {
        if (accept(relation)) {
            node compared{relation};
            compared.operands.push_back(std::move(left));
            compared.operands.push_back(operand());
            return compared;
        }
    }
    // An operand without a relation is returned as it is and serves as a selector itself: an
    // index, a name or a path that has to exist. Relations do not chain, so 1<2<3 is a syntax
    // error.
    return accept(matches) ? regex_match(std::move(left)) : std::move(left);
}

node parser::regex_match(node subject) {
    const token source = expect(regex);
    node match{.kind = matches, .expression = posix_regex::compile(source.text, static_cast<int>(source.number))};
    // Points at the start of the expression. If the regex token itself was missing, expect has
    // already recorded that error and this one is dropped.
    if (!match.expression)
        fail("Invalid regular expression", source.position);
    match.operands.push_back(std::move(subject));
    return match;
}

node parser::operand() {
    if (auto path = accept_path())
        return std::move(*path);
    for (const auto kind : {boolean, number, string}) {
        if (auto literal = accept(kind))
            return {kind, std::move(literal->text), literal->number};
    }
    fail_expecting();
    return {};
}

} // namespace

std::expected<pattern, syntax_error> parse_pattern(std::string_view text) {
    return parser{text}.parse();
}

} // namespace vx::verirededu
