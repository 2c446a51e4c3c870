// The same bytes as each of the texts that PID 1 reads.

#include "core/ulog.h"
#include "init/common/machine.h"
#include "init/common/upgrade.h"
#include "init/varoz/boot/inittab_format.h"
#include "init/varoz/hotplug/environment.h"
#include "init/varoz/hotplug/uevent.h"
#include "init/varoz/system/board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    using namespace vx::init;

    // Malformed input is the normal case here, and logging each complaint would slow the run.
    ulog_threshold(LOG_EMERG);
    // The length comes from the input, so null bytes inside it survive; the uevent and hand-over
    // formats are divided by them.
    const std::string text{text_of({data, size})};
    std::ignore = parse_inittab(text);
    std::ignore = parse_uevent(text);
    std::ignore = parse_handover_file(text);
    std::ignore = kernel_arguments(text, "console");
    std::ignore = processor_name(text);
    std::ignore = root_file_system_type(text);

    blob_buf release;
    add_release(release, text);
    hotplug_event_environment environment;
    // The whole input serves as a single entry, a list of length one.
    add_caller_variables(environment, {&text, 1});
    return 0;
}
