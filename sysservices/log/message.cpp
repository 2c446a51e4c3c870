#include "sysservices/log/message.h"

#include <cctype>

namespace vx::dora {
namespace {

uint32_t take_priority(std::string_view& text) {
    auto rest = text;
    if (!consume_prefix(rest, "<"))
        return 0;
    const auto priority = take_number<uint32_t>(rest);
    if (!consume_prefix(rest, ">"))
        return 0;
    text = rest;
    return priority.value_or(0);
}

// "Jan  5 12:34:56 ": A stands for a letter, 9 for a digit, and _ for a digit or a blank.
constexpr std::string_view timestamp_form = "AAA _9 99:99:99 ";

bool fits_form(unsigned char c, char form) {
    if (form == 'A')
        return std::isalpha(c);
    if (form == '9' || form == '_')
        return std::isdigit(c) || (form == '_' && c == ' ');
    return c == form;
}

bool begins_with_timestamp(std::string_view text) {
    return std::ranges::equal(text.substr(0, timestamp_form.size()), timestamp_form, fits_form);
}

} // namespace

raw_message parse_message(std::string_view line, log_source source) {
    line = line.substr(0, line.find('\0'));
    line = line.substr(0, line.find_last_not_of(" \t\n") + 1);

    raw_message message{take_priority(line), std::string{line}};
    std::ranges::replace(message.text, '\n', ' ');
    if (source == log_source::syslog && begins_with_timestamp(message.text))
        message.text.erase(0, timestamp_form.size());
    return message;
}

std::optional<std::chrono::microseconds> take_kernel_timestamp(std::string_view& text) {
    auto rest = text;
    if (!consume_prefix(rest, "["))
        return std::nullopt;
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const auto seconds = take_number<uint32_t>(rest);
    const auto fraction = consume_prefix(rest, ".") ? take_number<uint32_t>(rest) : std::nullopt;
    if (!seconds || !fraction || !consume_prefix(rest, "] "))
        return std::nullopt;
    text = rest;
    return std::chrono::seconds{*seconds} + std::chrono::microseconds{*fraction};
}

} // namespace vx::dora
