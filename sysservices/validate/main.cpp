// validate_data: checks a value, or the options of a configuration section, against type expressions.
//
// For a section it prints shell assignments, which an init script evaluates as root. So standard output carries
// nothing else, and a value appears there unquoted only if it is one plain number.
#include "config/uci.h"
#include "core/text.h"
#include "sysservices/validate/types.h"

#include <cstdio>

namespace vx::validate_data {
namespace {

constexpr int status_failed = 255;

using arguments = std::span<const char* const>;

// name:type[:default]
struct rule {
    std::string name;
    std::string type;
    std::string fallback;
};

text_halves split_at_unescaped_colon(std::string_view text) {
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == ':' && (at == 0 || text[at - 1] != '\\'))
            return {text.substr(0, at), text.substr(at + 1)};
    }
    return {text, std::nullopt};
}

std::optional<rule> parse_rule(std::string_view text) {
    const auto [name, rest] = split_at_unescaped_colon(text);
    if (!rest)
        return std::nullopt;
    const auto [type, fallback] = split_at_unescaped_colon(*rest);
    return rule{std::string{name}, std::string{type}, std::string{fallback.value_or("")}};
}

std::string shell_word(std::string_view value, value_kind kind) {
    if (const auto truth = parse_boolean_word(value); truth && kind == value_kind::boolean)
        return *truth ? "1" : "0";
    if (kind == value_kind::number && value.find_first_not_of("0123456789abcdefABCDEFxX.+-") == value.npos)
        return std::string{value};
    return shell_quote(value, quote_in_double_quotes);
}

// Prints the assignment for one option, and logs what became of it.
class option_check {
public:
    option_check(const rule& checked, std::string path) : rule_{checked}, path_{std::move(path)} {
        if (!type_)
            std::fprintf(stderr, "%s\n", type_.error());
    }

    bool run(const uci_config_option* option) const {
        if (!option || std::ranges::all_of(option->values, &std::string::empty))
            return use_default();
        return option->is_list() ? check_list(option->values) : check_string(option->string());
    }

private:
    value_kind kind_of(std::string_view value) const { return type_ ? check_value(*type_, value) : value_kind::none; }

    // Nothing if the value is invalid.
    std::optional<std::string> judge(const std::string& value, const std::string& index = {}) const {
        const auto kind = kind_of(value);
        std::fprintf(stderr, "%s%s=%s validates as %s with %s\n", path_.c_str(), index.c_str(), value.c_str(),
                     rule_.type.c_str(), kind == value_kind::none ? "false" : "true");
        return kind == value_kind::none ? std::nullopt : std::optional{shell_word(value, kind)};
    }

    void assign(const std::optional<std::string>& word) const {
        if (word)
            std::printf("%s=%s; ", rule_.name.c_str(), word->c_str());
        else
            std::printf("unset -v %s; ", rule_.name.c_str());
    }

    bool check_string(const std::string& value) const {
        const auto word = judge(value);
        assign(word);
        return word.has_value();
    }

    // Invalid items are left out, and only the last one decides the outcome.
    bool check_list(const std::vector<std::string>& items) const {
        std::vector<std::string> words;
        words.reserve(items.size());
        for (const auto& item : items)
            words.push_back(judge(item, strprintf("[%zu]", words.size())).value_or(""));
        assign(join(words, "\\ "));
        return !words.back().empty();
    }

    bool use_default() const {
        const auto& value = rule_.fallback;
        assign(value.empty() ? std::nullopt : std::optional{shell_word(value, kind_of(value))});
        std::fprintf(stderr, "%s is unset and defaults to %s %s\n", path_.c_str(), rule_.type.c_str(), value.c_str());
        return true;
    }

    const rule& rule_;
    std::string path_;
    std::expected<type_term, const char*> type_ = parse_type_expression(rule_.type);
};

int check_section(const char* package, const char* section, arguments rules) {
    uci_session config;
    if (!uci_load(config, package))
        return status_failed;

    bool valid = true;
    for (const char* text : rules) {
        const auto checked = parse_rule(text);
        if (!checked) {
            std::fprintf(stderr, "%s is not a valid option\n", text);
            valid = false;
            continue;
        }
        uci_path_ref ref{.package = package, .section = section, .option = checked->name};
        uci_lookup_ptr(config, ref);
        valid &= option_check{*checked, concat(package, ".", section, ".", checked->name)}.run(ref.found.option);
    }
    return valid ? 0 : status_failed;
}

std::string double_quoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (std::string_view{"\"\\$`"}.contains(c))
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// Prints the shell commands that add the rules to a service's definition.
int describe_rules(const char* package, const char* section_type, arguments rules) {
    const auto add_string = [](std::string_view name, std::string_view value) {
        std::printf("json_add_string %s %s; ", double_quoted(name).c_str(), double_quoted(value).c_str());
    };

    std::printf("json_add_object; ");
    add_string("package", package);
    add_string("type", section_type);
    std::printf("json_add_object \"data\"; ");
    for (const char* text : rules) {
        if (const auto described = parse_rule(text); described && !described->type.empty())
            add_string(described->name, described->type);
    }
    std::printf("json_close_object; json_close_object; ");
    return 0;
}

int check_one_value(const char* type, const char* value) {
    const bool valid = dt_parse(type, value) != 0;
    std::fprintf(stderr, "%s - %s = %s\n", type, value, valid ? "true" : "false");
    return valid ? 0 : 1;
}

int run(const char* program, arguments args) {
    if (args.size() == 2)
        return check_one_value(args[0], args[1]);
    if (args.size() >= 4) {
        const auto rules = args.subspan(3);
        return *args[2] ? check_section(args[0], args[2], rules) : describe_rules(args[0], args[1], rules);
    }
    std::fprintf(stderr,
                 "%s <datatype> <value>\t- validate a value against a type\n"
                 "%s <package> <section_type> <section_name> 'option:datatype:default' 'option:datatype:default' ...\n",
                 program, program);
    return status_failed;
}

} // namespace
} // namespace vx::validate_data

int main(int argc, char** argv) {
    return vx::validate_data::run(argv[0], {argv + 1, argv + argc});
}
