// Searching in strings, for regular expressions, plain text and shell patterns.
#include <fnmatch.h>

#include "interp/lib/functions.h"

namespace vx {
namespace {

// Finds a regexp or a string in a subject, and remembers the latest match.
class matcher {
public:
    matcher(std::string_view subject, const uc_value& pattern)
        : subject_(subject), text_(ucv_string_get(pattern)),
          regexp_(pattern.is_regexp() ? uc_as<uc_regexp>(pattern).pattern.get() : nullptr),
          groups_(regexp_ ? regexp_->regex.re_nsub + 1 : 1) {}

    bool find(size_t from) {
        if (from > subject_.size())
            return false;
        if (regexp_) {
            groups_[0] = {static_cast<regoff_t>(from), static_cast<regoff_t>(subject_.size())};
            const int flags = REG_STARTEND | (from > 0 ? REG_NOTBOL : 0);
            return regexec(&regexp_->regex, subject_.data(), groups_.size(), groups_.data(), flags) == 0;
        }
        const size_t found = subject_.find(text_, from);
        if (found >= subject_.size())
            return false;
        groups_[0] = {static_cast<regoff_t>(found), static_cast<regoff_t>(found + text_.size())};
        return true;
    }

    // The match after this one, if the pattern is of a kind that matches repeatedly.
    bool find_next() { return (!regexp_ || regexp_->global) && find(end() + (start() == end())); }

    size_t start() const { return static_cast<size_t>(groups_[0].rm_so); }
    size_t end() const { return static_cast<size_t>(groups_[0].rm_eo); }
    std::string_view before() const { return subject_.substr(0, start()); }
    std::string_view after() const { return subject_.substr(end()); }

    std::optional<std::string_view> group(size_t index) const {
        if (index >= groups_.size() || groups_[index].rm_so < 0)
            return {};
        const auto [from, to] = groups_[index];
        return subject_.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    }

    // The whole match, then the groups; null for one that took no part.
    uc_value captures(uc_vm& vm) const {
        uc_value array = ucv_array_new_length(vm, groups_.size());
        for (size_t index = 0; index < groups_.size(); index++)
            ucv_array_push(array, group(index).transform(ucv_string_new).value_or(uc_null));
        return array;
    }

private:
    std::string_view subject_;
    std::string_view text_;
    const uc_pattern* regexp_;
    std::vector<regmatch_t> groups_;
};

bool is_pattern(const uc_value& value) {
    return value.is_string() || value.is_regexp();
}

// Absent or negative: no limit.
uint64_t limit_of(const uc_value& value) {
    return value.is_null() ? UINT64_MAX : static_cast<uint64_t>(uc_to_int64(value));
}

std::optional<std::string_view> expand_reference(char letter, const matcher& match) {
    switch (letter) {
    case '$':
        return "$";
    case '&':
        return match.group(0);
    case '`':
        return match.before();
    case '\'':
        return match.after();
    default:
        if (letter < '1' || letter > '9')
            return {};
        return match.group(uc_digit_value(letter)).value_or("");
    }
}

void append_replacement(uc_stringbuf& out, std::string_view replacement, const matcher& match) {
    while (!replacement.empty()) {
        const auto expansion =
            replacement.size() > 1 && replacement[0] == '$' ? expand_reference(replacement[1], match) : std::nullopt;
        const size_t used = expansion ? 2 : std::min(replacement.find('$', 1), replacement.size());
        out.append(expansion.value_or(replacement.substr(0, used)));
        replacement.remove_prefix(used);
    }
}

} // namespace

uc_value lib_regexp(uc_vm& vm, const uc_args& args) {
    if (!args[1].is_null() && !args[1].is_string())
        return uc_vm_raise_exception(vm, uc_exception_type::type, "Given flags argument is not a string");
    const std::string_view flags = ucv_string_get(args[1]);
    if (const size_t unknown = flags.find_first_not_of("gis"); unknown != std::string_view::npos)
        return uc_vm_raise_exception(vm, uc_exception_type::type, "Unrecognized flag character '%c'", flags[unknown]);

    const std::string source = ucv_to_string(&vm, args[0]);
    const auto regexp = ucv_regexp_new(source, flags.contains('i'), flags.contains('s'), flags.contains('g'));
    return regexp ? *regexp : uc_vm_raise_exception(vm, uc_exception_type::syntax, "%s", regexp.error().c_str());
}

uc_value lib_match(uc_vm& vm, const uc_args& args) {
    if (!args[1].is_regexp())
        return {};
    const uc_value subject = ucv_to_string_value(&vm, args[0]);
    matcher match(uc_text(subject), args[1]);
    if (!match.find(0))
        return {};
    if (!uc_as<uc_regexp>(args[1]).pattern->global)
        return match.captures(vm);

    uc_value matches = ucv_array_new(vm);
    do
        ucv_array_push(matches, match.captures(vm));
    while (match.find_next());
    return matches;
}

uc_value lib_replace(uc_vm& vm, const uc_args& args) {
    if (!is_pattern(args[1]))
        return {};
    const uc_value subject = ucv_to_string_value(&vm, args[0]);
    const uc_value replacement = args[2].is_callable() ? args[2] : ucv_to_string_value(&vm, args[2]);

    uc_stringbuf out;
    size_t copied = 0;
    uint64_t allowed = limit_of(args[3]);
    matcher match(uc_text(subject), args[1]);
    for (bool found = match.find(0); found && allowed-- > 0 && !uc_vm_exception_pending(vm);
         found = match.find_next()) {
        out.append(match.before().substr(copied));
        copied = match.end();
        if (replacement.is_string())
            append_replacement(out, uc_text(replacement), match);
        else if (const auto result = uc_call(vm, replacement, ucv_array_items(match.captures(vm))))
            ucv_to_stringbuf_formatted(&vm, out, *result);
    }
    out.append(uc_text(subject).substr(copied));
    return out.finish();
}

uc_value lib_split(uc_vm& vm, const uc_args& args) {
    if (!args[0].is_string() || !is_pattern(args[1]))
        return {};
    const std::string_view subject = uc_text(args[0]);
    const uint64_t limit = limit_of(args[2]);
    uc_value pieces = ucv_array_new(vm);
    if (limit == 0 || (subject.empty() && args[1].is_string() && uc_text(args[1]).empty()))
        return pieces;

    size_t start = 0;
    matcher separator(subject, args[1]);
    while (ucv_array_length(pieces) + 1 < limit && separator.find(start)) {
        // An empty separator only counts between two bytes.
        if ((separator.end() == start && !separator.find(start + 1)) || separator.start() == subject.size())
            break;
        ucv_array_push(pieces, ucv_string_new(separator.before().substr(start)));
        start = separator.end();
    }
    ucv_array_push(pieces, ucv_string_new(subject.substr(start)));
    return pieces;
}

uc_value lib_wildcard(uc_vm& vm, const uc_args& args) {
    const char* pattern = ucv_string_cstr(args[1]);
    if (!pattern)
        return {};
    const uc_value subject = ucv_to_string_value(&vm, args[0]);
    const char* text = ucv_string_cstr(subject);
    return ucv_boolean_new(text && fnmatch(pattern, text, ucv_is_truish(args[2]) ? FNM_CASEFOLD : 0) == 0);
}

} // namespace vx
