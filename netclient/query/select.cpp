// Matching a parsed pattern against a document.
#include "core/json.h"
#include "netclient/query/pattern.h"

#include <span>
#include <variant>

namespace vx::verirededu {
namespace {

using enum token_kind;
using scalar = std::variant<bool, int64_t, std::string_view>;

// A member or an element that a selector is asked about.
struct candidate {
    json_object* value;
    // Set for an object's member and empty for an array's element; holds tells the two apart by
    // it.
    std::optional<std::string_view> name{};
    int64_t index = 0;
    int64_t array_length = 0;
};

bool stand_in_relation(token_kind relation, const scalar& left, const scalar& right) {
    switch (relation) {
    case equal:
        return left == right;
    case not_equal:
        return left != right;
    case greater:
        return left > right;
    case greater_equal:
        return left >= right;
    case less:
        return left < right;
    // Stands for less_equal, the one comparison left: the parser makes only these six, and holds
    // deals with "~" itself.
    default:
        return left <= right;
    }
}

class matcher {
public:
    explicit matcher(json_object* document) : document_{document} {}

    // Follows a path and returns every value at its end. A path without steps returns its starting
    // point, so "@" alone selects the whole document.
    std::vector<json_object*> follow(const node& path, json_object* from) const {
        std::vector<json_object*> results;
        descend(path.operands, path.kind == root ? document_ : from, results);
        return results;
    }

private:
    void descend(std::span<const node> steps, json_object* value, std::vector<json_object*>& results) const;
    bool holds(const node& selector, const candidate& subject) const;
    std::optional<scalar> evaluate(const node& operand, json_object* from) const;

    json_object* document_;
};

// Goes depth first, offering each child to the first step and taking the rest of the steps down
// into those that pass. The results therefore come in document order, as pointers borrowed from
// the document.
void matcher::descend(std::span<const node> steps, json_object* value, std::vector<json_object*>& results) const {
    if (steps.empty()) {
        results.push_back(value);
        return;
    }
    const auto offer = [&](const candidate& child) {
        if (holds(steps.front(), child))
            descend(steps.subspan(1), child.value, results);
    };

    // A value that is neither object nor array has no children, so steps left over select nothing
    // from it.
    if (json_object_is_type(value, json_type_object)) {
        json_object_object_foreach(value, name, member) offer({member, name});
    } else if (json_object_is_type(value, json_type_array)) {
        const size_t length = json_object_array_length(value);
        for (size_t i = 0; i < length; ++i)
            offer({json_object_array_get_idx(value, i), {}, static_cast<int64_t>(i), static_cast<int64_t>(length)});
    }
}

bool matcher::holds(const node& selector, const candidate& subject) const {
    const auto part_holds = [&](const node& part) { return holds(part, subject); };

    switch (selector.kind) {
    case wildcard:
        return true;
    case boolean:
        return selector.number != 0;
    case string:
        // An element has no name, and an empty optional differs from every string, so names never
        // select elements.
        return subject.name == selector.text;
    case number:
        // A negative index counts from the end: in an array of 3, the element at 2 also answers to
        // 2 - 3 = -1.
        return !subject.name &&
               (selector.number == subject.index || selector.number == subject.index - subject.array_length);
    case root:
    case current:
        // A path on its own asks only whether it leads anywhere: [@.up] also holds where "up" is
        // false or null.
        return !follow(selector, subject.value).empty();
    case logical_and:
        return std::ranges::all_of(selector.operands, part_holds);
    case logical_or:
        return std::ranges::any_of(selector.operands, part_holds);
    case logical_not:
        return !part_holds(selector.operands[0]);
    default:
        break;
    }

    const auto left = evaluate(selector.operands[0], subject.value);
    // Without a comparable value no relation holds, not even "!=": [@.a!=1] passes over elements
    // that have no "a", while [!@.a=1] selects them.
    if (!left)
        return false;
    if (selector.kind != matches) {
        const auto right = evaluate(selector.operands[1], subject.value);
        // Values of different types never compare, so the number 1 and the string "1" are neither
        // equal nor unequal. The index check also keeps the variant from ordering values by their
        // type.
        return right && left->index() == right->index() && stand_in_relation(selector.kind, *left, *right);
    }
    // An integer is matched by its decimal text, so ~/^1/ holds for 10; a boolean matches no
    // expression.
    if (const auto* integer = std::get_if<int64_t>(&*left))
        return selector.expression->matches(std::to_string(*integer));
    const auto* text = std::get_if<std::string_view>(&*left);
    return text && selector.expression->matches(*text);
}

// Reduces an operand to a scalar. Strings are views into the pattern or the document, which both
// have to outlive the comparison.
std::optional<scalar> matcher::evaluate(const node& operand, json_object* from) const {
    if (operand.kind == boolean)
        return operand.number != 0;
    if (operand.kind == number)
        return operand.number;
    if (operand.kind == string)
        return std::string_view{operand.text};

    const auto values = follow(operand, from);
    // If a path selects several values only the first counts, even when a later one would meet the
    // condition.
    json_object* first = values.empty() ? nullptr : values.front();
    switch (json_object_get_type(first)) {
    case json_type_boolean:
        return json_object_get_boolean(first) != 0;
    case json_type_int:
        return json_object_get_int64(first);
    case json_type_string:
        return std::string_view{json_object_get_string(first), static_cast<size_t>(json_object_get_string_len(first))};
    // Doubles, arrays, objects, null and a path that leads nowhere all end here, as nothing to
    // compare.
    default:
        return std::nullopt;
    }
}

} // namespace

std::vector<json_object*> select_values(const pattern& query, json_object* document) {
    // At the top level "$" and "@" start from the same place; they differ only inside a condition,
    // where "@" is the child being tested.
    return matcher{document}.follow(query.path, document);
}

} // namespace vx::verirededu
