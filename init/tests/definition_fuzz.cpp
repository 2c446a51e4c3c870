// An instance's definition as a bus client might send it: parsed, listed and turned into a command line, never run.

#include "core/check.h"
#include "init/varoz/log.h"
#include "init/varoz/service/launch.h"
#include "init/varoz/service/triggers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    using namespace vx::init;

    ulog_threshold(LOG_EMERG);
    blob_buf message;
    blob_put_raw(message, {data, size});
    if (blobmsg_find(message.head(), "file")) // would be read
        return 0;

    const instance_definition definition = parse_instance(message.head(), "fuzz");
    VX_CHECK(parse_instance(message.head(), "fuzz").process == definition.process); // or an update would restart it

    blob_buf listing;
    dump_definition(listing, definition, true);
    std::ignore = wrapped_command(definition.process, {"service", "instance"});

    // Without a running event loop, the commands of triggers are only scheduled.
    trigger_engine triggers;
    const trigger_set added = triggers.add(definition.triggers);
    triggers.raise("a.b", message.head());
    return 0;
}
