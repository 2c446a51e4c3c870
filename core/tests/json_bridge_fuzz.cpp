#include "core/blobmsg_json.h"

// Whatever JSON is accepted becomes sound records, which print.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vx::blob_buf buf;
    if (!vx::blobmsg_add_json_from_string(buf, std::string{vx::text_of({data, size})}))
        return 0;
    for (const vx::blob_attr member : vx::blobmsg_children(buf.head()))
        VX_CHECK(vx::blobmsg_check_attr(member, false));
    VX_CHECK(vx::blobmsg_format_json(buf.head()).has_value());
    return 0;
}
