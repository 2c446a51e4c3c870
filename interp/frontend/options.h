// The command line of zeder, davi and zoz.
#pragma once

#include <optional>

#include "core/options.h"
#include "interp/compile.h"

namespace vx::zeder {

struct options {
    uc_parse_config config;
    bool help = false;
    bool trace = false;
    uint16_t gc_interval = 0;

    std::optional<zstring_view> expression;
    bool print_result = false;
    std::vector<zstring_view> operands;
    // -D, -F, -U and -l, which need the VM and apply in this order.
    std::vector<scanned_option> globals;

    bool compile = false;
    bool strip = false;
    std::optional<std::string> interpreter = "/usr/bin/env zeder";
    zstring_view output = "./uc.out";
};

// Empty after a mistake, which has been reported.
std::optional<options> parse_options(int argc, char** argv);

void print_usage(std::string_view program);

} // namespace vx::zeder
