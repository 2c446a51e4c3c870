#include "sysservices/modules/module_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx::kmodloader;
    format_info(parse_module_file({data, size}, "input").value_or(parse_info_entries(vx::text_of({data, size}))));
    return 0;
}
