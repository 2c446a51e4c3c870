// Command-line options, scanned without global state. Scanning stops at the first operand, so that a negative number
// or another program's options further on are left alone.
//
//     option_scanner options{argc, argv, "s:v"};
//     while (const auto option = options.next()) {
//         switch (option->key) {
//         case 's': socket_path = option->argument; break;
//         case 'v': ++verbosity; break;
//         default: return usage();
//         }
//     }
//     for (zstring_view operand : options.operands()) ...
#pragma once

#include "core/export.h"
#include "core/text.h"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vx {

struct long_option {
    std::string_view name; // without the dashes; a unique beginning of it is accepted too
    int key;               // a short option's letter, or a number above 255
    bool takes_argument = false;
};

struct scanned_option {
    // The key of an unknown option, or of one that lacks its argument. The scanner has said so on standard error.
    static constexpr int invalid = '?';

    int key;
    zstring_view argument{};
};

class VX_EXPORT option_scanner {
public:
    // `letters` names the short options; ":" after one gives it an argument, "::" an optional one that must be
    // attached.
    option_scanner(int argc, const char* const* argv, std::string_view letters,
                   std::span<const long_option> long_options = {});

    // For tools whose options may also follow their operands.
    void allow_options_after_operands() { mixed_ = true; }
    void suppress_messages() { quiet_ = true; }

    [[nodiscard]] std::optional<scanned_option> next();

    // Complete once next() has returned nothing.
    [[nodiscard]] std::span<const zstring_view> operands() const { return operands_; }

private:
    scanned_option next_short();
    scanned_option next_long(zstring_view word);
    scanned_option with_next_word(int key, std::string_view name);
    scanned_option refuse(const char* reason, std::string_view name) const;
    zstring_view take_word();

    const char* program_;
    std::span<const char* const> words_;
    std::string_view letters_;
    std::span<const long_option> long_options_;
    zstring_view cluster_; // what is left of a word such as "-abc"
    std::vector<zstring_view> operands_;
    bool mixed_ = false;
    bool quiet_ = false;
};

} // namespace vx
