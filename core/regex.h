// A compiled POSIX regular expression.
#pragma once

#include "core/text.h"

#include <memory>
#include <optional>
#include <regex.h>

namespace vx {

class posix_regex {
public:
    // `flags` are regcomp's. Nothing when the expression is invalid.
    [[nodiscard]] static std::optional<posix_regex> compile(zstring_view expression, int flags) {
        auto compiled = std::make_unique<regex_t>();
        if (regcomp(compiled.get(), expression.c_str(), flags | REG_NOSUB) != 0)
            return std::nullopt;
        return posix_regex{compiled.release()};
    }

    // Whether it matches anywhere in the text.
    [[nodiscard]] bool matches(std::string_view text) const {
        return regexec(compiled_.get(), std::string{text}.c_str(), 0, nullptr, 0) == 0;
    }

private:
    struct release {
        void operator()(regex_t* compiled) const {
            regfree(compiled);
            std::default_delete<regex_t>{}(compiled);
        }
    };

    explicit posix_regex(regex_t* compiled) : compiled_{compiled} {}

    std::unique_ptr<regex_t, release> compiled_;
};

} // namespace vx
