#include "core/blobmsg_json.h"
#include "core/json_script.h"

// The input is a table, as JSON or as a record. Its members are both the variables and the scripts; "main" is run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    // How long the C library takes over a pattern is not our concern.
    const std::string text{text_of({data, size})};
    if (text.contains("regex"))
        return -1;

    blob_buf json;
    const blob_attr table =
        blobmsg_add_json_from_string(json, text) ? json.head() : blob_attr::from_bytes({data, size});

    json_script_engine engine;
    engine.handle_command = [](zstring_view, blob_attr arguments, blob_attr) {
        VX_CHECK(blobmsg_type_of(arguments) == BLOBMSG_TYPE_ARRAY);
    };
    engine.handle_error = [](zstring_view, blob_attr offender) { (void)blobmsg_format_json(offender); };
    engine.handle_file = [&](zstring_view name) { return json_script_file_from_blobmsg(blobmsg_find(table, name)); };
    json_script_run(engine, "main", table);
    return 0;
}
