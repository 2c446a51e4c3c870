#include "core/options.h"

#include <cstdio>
#include <utility>

namespace vx {

option_scanner::option_scanner(int argc, const char* const* argv, std::string_view letters,
                               std::span<const long_option> long_options)
    : program_{argc > 0 ? argv[0] : ""}, letters_{letters}, long_options_{long_options} {
    if (argc > 0)
        words_ = {argv + 1, static_cast<size_t>(argc - 1)};
}

std::optional<scanned_option> option_scanner::next() {
    while (cluster_.empty() && !words_.empty()) {
        const zstring_view word = take_word();
        const bool is_operand = word.size() < 2 || word.front() != '-';
        if (is_operand)
            operands_.push_back(word);

        if (word == "--" || (is_operand && !mixed_)) {
            while (!words_.empty())
                operands_.push_back(take_word());
        } else if (word.starts_with("--")) {
            return next_long(word.c_str() + 2);
        } else if (!is_operand) {
            cluster_ = word.c_str() + 1;
        }
    }
    if (cluster_.empty())
        return std::nullopt;
    return next_short();
}

scanned_option option_scanner::next_short() {
    const std::string_view name = cluster_.substr(0, 1);
    const int key = static_cast<uint8_t>(name.front());
    cluster_.remove_prefix(1);

    const size_t position = key == ':' ? std::string_view::npos : letters_.find(name);
    if (position == std::string_view::npos)
        return refuse("unrecognized option", name);

    const std::string_view marks = letters_.substr(position + 1);
    if (!marks.starts_with(':'))
        return {key};
    if (!cluster_.empty() || marks.starts_with("::"))
        return {key, std::exchange(cluster_, {})};
    return with_next_word(key, name);
}

scanned_option option_scanner::next_long(zstring_view word) {
    const auto [name, attached] = split_once(word, '=');

    const long_option* match = nullptr;
    bool ambiguous = false;
    for (const long_option& candidate : long_options_) {
        if (!candidate.name.starts_with(name))
            continue;
        const bool exact = candidate.name == name;
        ambiguous = !exact && (ambiguous || (match && match->key != candidate.key));
        match = &candidate;
        if (exact)
            break;
    }

    if (!match)
        return refuse("unrecognized option", name);
    if (ambiguous)
        return refuse("option is ambiguous", name);
    if (!match->takes_argument)
        return attached ? refuse("option does not take an argument", name) : scanned_option{match->key};
    // The attached value runs to the end of the word, so its NUL follows it.
    return attached ? scanned_option{match->key, attached->data()} : with_next_word(match->key, name);
}

scanned_option option_scanner::with_next_word(int key, std::string_view name) {
    if (words_.empty())
        return refuse("option requires an argument", name);
    return {key, take_word()};
}

scanned_option option_scanner::refuse(const char* reason, std::string_view name) const {
    if (!quiet_)
        std::fprintf(stderr, "%s: %s: %.*s\n", program_, reason, static_cast<int>(name.size()), name.data());
    return {scanned_option::invalid};
}

zstring_view option_scanner::take_word() {
    return std::exchange(words_, words_.subspan(1)).front();
}

} // namespace vx
