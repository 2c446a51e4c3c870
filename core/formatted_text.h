// The result of a printf format, for the length of a scope. A short one, as most are, costs no allocation.
#pragma once

#include "core/owner.h"
#include "core/text.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace vx {

class formatted_text : pinned {
public:
    [[gnu::format(printf, 2, 0)]] formatted_text(const char* format, va_list arguments) {
        va_list first_pass;
        va_copy(first_pass, arguments);
        const int length = std::vsnprintf(short_text_.data(), short_text_.size(), format, first_pass);
        va_end(first_pass);

        if (std::cmp_greater_equal(length, short_text_.size())) {
            long_text_ = vstrprintf(format, arguments);
            view_ = long_text_;
        } else if (length > 0) {
            view_ = {short_text_.data(), static_cast<size_t>(length)};
        }
    }

    [[nodiscard]] std::string_view view() const { return view_; }

private:
    std::array<char, 256> short_text_;
    std::string long_text_;
    std::string_view view_ = "";
};

} // namespace vx
