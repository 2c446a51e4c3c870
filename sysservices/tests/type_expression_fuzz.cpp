// The input is an expression, a line end, and a value.
#include "core/text.h"
#include "sysservices/validate/expression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [text, value] = vx::split_once(vx::text_of({data, size}), '\n');
    // These two would fuzz the C library, and read whatever files the input names.
    if (text.contains("regex") || text.contains("uci("))
        return 0;
    if (const auto expression = vx::parse_type_expression(text))
        vx::check_value(*expression, value.value_or("1"));
    return 0;
}
