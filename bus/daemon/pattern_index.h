// Patterns for names, as event listeners and access lists use them: a name, or the beginning of names and a "*".
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vx::ravad {

struct name_pattern {
    std::string_view text; // without the "*"
    bool is_prefix = false;

    [[nodiscard]] static name_pattern parse(std::string_view written) {
        if (written.ends_with('*'))
            return {written.substr(0, written.size() - 1), true};
        return {written};
    }

    // Whether every name that `other` matches is matched by this pattern too.
    [[nodiscard]] bool covers(const name_pattern& other) const {
        return is_prefix ? other.text.starts_with(text) : !other.is_prefix && other.text == text;
    }
};

template <typename T>
class pattern_index {
    struct entry {
        bool is_prefix;
        T value;
    };
    using tree = std::multimap<std::string, entry, std::less<>>;

public:
    using handle = tree::iterator;

    handle add(const name_pattern& pattern, T value) {
        return entries_.emplace(pattern.text, entry{pattern.is_prefix, std::move(value)});
    }

    void erase(handle position) { entries_.erase(position); }
    void clear() { entries_.clear(); }

    // Visits the values whose patterns cover `wanted`, in the order of the patterns.
    template <typename Visitor>
    void for_each_covering(const name_pattern& wanted, Visitor visit) const {
        // Whatever covers a text is a beginning of it, and so sorts no later.
        const auto end = entries_.upper_bound(wanted.text);
        for (auto at = entries_.begin(); at != end; ++at) {
            if (name_pattern{at->first, at->second.is_prefix}.covers(wanted))
                visit(at->second.value);
        }
    }

private:
    tree entries_;
};

} // namespace vx::ravad
