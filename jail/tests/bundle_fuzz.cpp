/*
 * Parses arbitrary bytes as JSON and passes what parses to the bundle reader, ignoring its
 * verdict: only a crash counts.
 */
#include "core/blobmsg_json.h"
#include "jail/vozez/bundle.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so standard error is redirected once, not per input.
    static bool quiet = freopen("/dev/null", "w", stderr) != nullptr;
    (void)quiet;
    vx::blob_buf bundle;
    if (!vx::blobmsg_add_json_from_string(bundle, std::string{vx::text_of({data, size})}))
        return 0;
    vx::jail::jail_config config;
    config.name = "fuzz";
    vx::jail::mount_list mounts;
    (void)vx::jail::read_bundle_config(bundle.head(), "/nonexistent", config, mounts);
    return 0;
}
