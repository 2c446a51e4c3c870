/*
 * Compiles input that parses as JSON as a seccomp policy and returns 1 if the program exceeds
 * seccomp_max_instructions. Messages on stderr are discarded from the first run on.
 */
#include "core/blobmsg_json.h"
#include "jail/seccomp/policy.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = freopen("/dev/null", "w", stderr) != nullptr;
    (void)quiet;
    vx::blob_buf policy;
    if (!vx::blobmsg_add_json_from_string(policy, std::string{vx::text_of({data, size})}))
        return 0;
    const auto program = vx::jail::compile_seccomp_policy(policy.head());
    return program && program->size() > vx::jail::seccomp_max_instructions ? 1 : 0;
}
