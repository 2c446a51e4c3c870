#include "netclient/query/document.h"
#include "netclient/query/output.h"
#include "netclient/query/pattern.h"

using namespace vx::verirededu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto document = parse_document(R"({"a": [1, "x", null, {"b": true}], "b": 1.5})", false);

    // Repetition can make the C library's regcomp take any amount of time and memory; that is not ours to find.
    const auto text = vx::text_of({data, size});
    if (text.contains('{') || std::ranges::count(text, '+') > 4)
        return 0;
    if (const auto parsed = parse_pattern(text))
        export_values("X", select_values(*parsed, document->get()), "/ ");
    return 0;
}
