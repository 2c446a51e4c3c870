#include "core/json_script.h"

#include "core/files.h"
#include "core/regex.h"

#include <algorithm>

namespace vx {
namespace {

// Blocks, conditions and includes inside one another. JSON text cannot nest half as deep, but a bus message can.
constexpr unsigned max_depth = 128;

// The values of a condition; any negative one is an error.
constexpr int condition_error = -1;
constexpr int condition_false = 0;
constexpr int condition_true = 1;

enum class flow : uint8_t { next, end_of_part };

bool is_string(blob_attr record) {
    return blobmsg_type_of(record) == BLOBMSG_TYPE_STRING;
}

bool is_array(blob_attr record) {
    return blobmsg_type_of(record) == BLOBMSG_TYPE_ARRAY;
}

blob_attr first_element(blob_attr array) {
    return *blobmsg_children(array).begin();
}

// The elements of a statement or condition after its name.
blob_range operands_of(blob_attr array) {
    return blob_range{blobmsg_data(array).subspan(first_element(array).padded_length())};
}

// The operands that have these types, in order; elements of other types in between are skipped.
template <blobmsg_type... Types>
auto pick_operands(blob_attr array) {
    static constexpr blobmsg_policy_entry policy[] = {{.type = Types}...};
    std::array<blob_attr, sizeof...(Types)> slots;
    blobmsg_parse_array(policy, slots, operands_of(array).bytes());
    return slots;
}

bool same_text(zstring_view value, zstring_view text) {
    return std::string_view{value} == text;
}

bool matches_pattern(zstring_view value, zstring_view pattern) {
    const auto compiled = posix_regex::compile(pattern, REG_EXTENDED);
    return compiled && compiled->matches(value);
}

struct expansion {
    std::string text;
    bool terminated = true;
};

expansion expand(const json_script_engine& engine, blob_attr variables, std::string_view pattern) {
    expansion result;
    while (true) {
        const auto [literal, reference] = split_once(pattern, '%');
        result.text += literal;
        if (!reference)
            return result;

        const auto [name, rest] = split_once(*reference, '%');
        if (!rest) {
            result.terminated = false;
            return result;
        }
        result.text += name.empty() ? "%" : json_script_find_var(engine, variables, name).value_or("");
        pattern = *rest;
    }
}

const json_script_file* load(json_script_engine& engine, zstring_view name) {
    if (const json_script_file* cached = kvlist_get(engine.cache, name))
        return cached;
    auto loaded = engine.handle_file ? engine.handle_file(name) : std::nullopt;
    return loaded ? &engine.cache.emplace(name, std::move(*loaded)).first->second : nullptr;
}

// One run of a script, and of those that it includes, against one set of variables.
class script_run {
public:
    script_run(json_script_engine& engine, blob_attr variables) : engine_{engine}, variables_{variables} {}

    void run_script(const json_script_file& script) {
        running_.push_back(&script);
        for (const owned_blob& part : script.parts)
            run_block(part);
        running_.pop_back();
    }

private:
    // --- Statements ---

    flow run_block(blob_attr block) {
        if (engine_.abort)
            return flow::end_of_part;
        if (!is_array(block)) {
            report_type(block);
            return flow::next;
        }
        if (!descend(block))
            return flow::next;
        const scope_exit ascend{[this] { --depth_; }};

        if (is_string(first_element(block)))
            return run_statement(block);
        for (const blob_attr element : blobmsg_children(block)) {
            if (run_block(element) == flow::end_of_part)
                return flow::end_of_part;
        }
        return flow::next;
    }

    flow run_statement(blob_attr statement) {
        const zstring_view name = blobmsg_get_string(first_element(statement));
        if (name == "if")
            return run_if(statement);
        if (name == "case")
            return run_case(statement);
        if (name == "return")
            return flow::end_of_part;

        if (name == "include")
            run_include(statement);
        else
            run_command(name, statement);
        return flow::next;
    }

    flow run_if(blob_attr statement) {
        const auto [condition, then_block, else_block] =
            pick_operands<BLOBMSG_TYPE_ARRAY, BLOBMSG_TYPE_ARRAY, BLOBMSG_TYPE_ARRAY>(statement);
        if (!then_block)
            return flow::next;
        const int value = evaluate(condition);
        if (value > condition_false)
            return run_block(then_block);
        return value == condition_false && else_block ? run_block(else_block) : flow::next;
    }

    flow run_case(blob_attr statement) {
        const auto [name, branches] = pick_operands<BLOBMSG_TYPE_STRING, BLOBMSG_TYPE_TABLE>(statement);
        const auto value = branches ? variable(blobmsg_get_string(name)) : std::nullopt;
        if (!value)
            return flow::next;
        for (const blob_attr branch : blobmsg_children(branches)) {
            if (same_text(blobmsg_name(branch), *value))
                return run_block(branch);
        }
        return flow::next;
    }

    void run_include(blob_attr statement) {
        const auto [name] = pick_operands<BLOBMSG_TYPE_STRING>(statement);
        const json_script_file* script = name ? load(engine_, blobmsg_get_string(name)) : nullptr;
        if (!script)
            return;
        if (std::ranges::contains(running_, script))
            report("Recursive include", statement);
        else
            run_script(*script);
    }

    void run_command(zstring_view name, blob_attr statement) {
        // Borrowed, because the command may start another run on this engine while it holds its arguments.
        blob_buf arguments = std::exchange(engine_.scratch, {});
        if (expand_arguments(statement, arguments))
            engine_.handle_command(name, first_element(arguments.head()), variables_);
        else
            report("Unterminated variable reference in string", statement);
        engine_.scratch = std::move(arguments);
    }

    bool expand_arguments(blob_attr statement, blob_buf& out) const {
        blob_buf_init(out);
        const auto array = blobmsg_array(out);
        return std::ranges::all_of(operands_of(statement), [&](blob_attr operand) {
            if (is_string(operand))
                return json_script_eval_string(engine_, variables_, out, {}, blobmsg_get_string(operand)) == 0;
            return blobmsg_add_blob(out, operand) == 0;
        });
    }

    // --- Conditions ---

    int evaluate(blob_attr condition) {
        if (!is_array(condition) || !is_string(first_element(condition)))
            return report_type(condition);
        if (!descend(condition))
            return condition_error;
        const scope_exit ascend{[this] { --depth_; }};

        const zstring_view name = blobmsg_get_string(first_element(condition));
        if (name == "eq")
            return compare(condition, same_text);
        if (name == "regex")
            return compare(condition, matches_pattern);
        if (name == "has")
            return has_variable(condition);
        if (name == "and")
            return evaluate_while(condition_true, condition);
        if (name == "or")
            return evaluate_while(condition_false, condition);
        if (name == "not")
            return negate(condition);
        if (name == "isdir")
            return names_directory(condition);
        if (engine_.handle_condition)
            return engine_.handle_condition(name, condition, variables_);
        return report("Unknown expression type", condition);
    }

    int compare(blob_attr condition, bool (*matches)(zstring_view value, zstring_view operand)) const {
        const auto [name, candidates] = pick_operands<BLOBMSG_TYPE_STRING, BLOBMSG_TYPE_UNSPEC>(condition);
        if (!candidates)
            return condition_error;
        const auto value = variable(blobmsg_get_string(name));
        if (!value)
            return condition_false;
        return any_string(candidates, [&](zstring_view candidate) { return matches(*value, candidate); });
    }

    int has_variable(blob_attr condition) const {
        const auto [names] = pick_operands<BLOBMSG_TYPE_UNSPEC>(condition);
        if (!names)
            return condition_error;
        return any_string(names, [this](zstring_view name) { return variable(name).has_value(); });
    }

    // Whether a string, or any string of an array, passes the test.
    int any_string(blob_attr strings, function_ref<bool(zstring_view)> test) const {
        if (is_string(strings))
            return test(blobmsg_get_string(strings));
        if (!is_array(strings))
            return report_type(strings);
        for (const blob_attr element : blobmsg_children(strings)) {
            if (!is_string(element))
                return report_type(element);
            if (test(blobmsg_get_string(element)))
                return condition_true;
        }
        return condition_false;
    }

    // The first value among the operands that differs from `neutral`.
    int evaluate_while(int neutral, blob_attr condition) {
        for (const blob_attr operand : operands_of(condition)) {
            if (const int value = evaluate(operand); value != neutral)
                return value;
        }
        return neutral;
    }

    int negate(blob_attr condition) {
        const auto [operand] = pick_operands<BLOBMSG_TYPE_ARRAY>(condition);
        const int value = operand ? evaluate(operand) : condition_error;
        return value < condition_false ? value : value == condition_false;
    }

    int names_directory(blob_attr condition) const {
        const auto [pattern] = pick_operands<BLOBMSG_TYPE_STRING>(condition);
        const expansion path = expand(engine_, variables_, blobmsg_get_string(pattern));
        return pattern && path.terminated ? is_directory(path.text) : condition_error;
    }

    // --- Shared ---

    std::optional<std::string> variable(std::string_view name) const {
        return json_script_find_var(engine_, variables_, name);
    }

    bool descend(blob_attr into) {
        if (depth_ == max_depth) {
            report("Script nested too deeply", into);
            return false;
        }
        ++depth_;
        return true;
    }

    int report(zstring_view message, blob_attr offender) const {
        if (engine_.handle_error)
            engine_.handle_error(message, offender);
        return condition_error;
    }

    int report_type(blob_attr offender) const { return report("Unexpected element type", offender); }

    json_script_engine& engine_;
    blob_attr variables_;
    std::vector<const json_script_file*> running_; // the include stack
    unsigned depth_ = 0;
};

} // namespace

void json_script_run_file(json_script_engine& engine, const json_script_file& script, blob_attr variables) {
    VX_CHECK(engine.handle_command);
    engine.abort = false;
    script_run{engine, variables}.run_script(script);
}

void json_script_run(json_script_engine& engine, zstring_view name, blob_attr variables) {
    if (const json_script_file* script = load(engine, name))
        json_script_run_file(engine, *script, variables);
}

std::optional<std::string> json_script_find_var(const json_script_engine& engine, blob_attr variables,
                                                std::string_view name) {
    if (const blob_attr member = blobmsg_find(variables, name, BLOBMSG_TYPE_STRING))
        return std::string{blobmsg_get_string(member)};
    return engine.handle_variable ? engine.handle_variable(name, variables) : std::nullopt;
}

int json_script_eval_string(const json_script_engine& engine, blob_attr variables, blob_buf& out, std::string_view name,
                            std::string_view pattern) {
    const expansion result = expand(engine, variables, pattern);
    return blobmsg_add_string(out, name, result.text) == 0 && result.terminated ? 0 : -1;
}

} // namespace vx
