// libpreload-seccomp.so: installs the seccomp policy that SECCOMP_FILE names in the program that it is preloaded into,
// just before the program's main function runs. SECCOMP_DEBUG gives the debug level, and SECCOMP_TRACE (from the
// tracer's seccomp mode) compiles a default that kills as one that traps to the tracer.
//
// Once the filter is installed this library makes no further system call: nothing of it is left to free, flush or
// destroy at exit, so that a policy traced from the program's own main function is enough. Its compiler is offered to
// others too, with C linkage.
#include "core/blobmsg_json.h"
#include "core/export.h"
#include "jail/seccomp/policy.h"
#include "jail/start_main.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" {

VX_EXPORT int debug = 0;

// Compiles a policy, the record of its JSON object, into `program`, whose filter has room for
// seccomp_max_instructions. 0, or EINVAL for a policy that cannot be compiled.
VX_EXPORT int parseOCIlinuxseccomp(vx::blob_attr policy, sock_fprog* program) {
    using namespace vx::jail;
    const auto compiled =
        compile_seccomp_policy(policy, {.debug = debug > 0, .trace_kill_default = getenv("SECCOMP_TRACE") != nullptr});
    if (!compiled || compiled->size() > seccomp_max_instructions)
        return EINVAL;
    std::ranges::copy(*compiled, program->filter);
    program->len = static_cast<unsigned short>(compiled->size());
    return 0;
}

// Installs a compiled program in this process. 0, or the errno value of the failure.
VX_EXPORT int applyOCIlinuxseccomp(const sock_fprog* program) {
    return vx::jail::apply_seccomp_program(std::span{program->filter, program->len});
}

VX_EXPORT int install_syscall_filter(const char* program, const char* file) {
    using namespace vx;
    if (debug)
        fprintf(stderr, "jail: %s: setting up syscall filter\n", program);
    // On the stack, so that nothing is left to free once the filter is in place.
    std::array<sock_filter, jail::seccomp_max_instructions> filter;
    sock_fprog compiled{0, filter.data()};
    {
        blob_buf policy;
        if (!blobmsg_add_json_from_file(policy, file)) {
            fprintf(stderr, "jail: %s: failed to load %s\n", program, file);
            return -1;
        }
        if (parseOCIlinuxseccomp(policy.head(), &compiled) != 0) {
            fprintf(stderr, "jail: %s: failed to parse seccomp filter rules %s\n", program, file);
            return -1;
        }
    }
    fflush(stdout);
    return applyOCIlinuxseccomp(&compiled) == 0 ? 0 : -1;
}
}

namespace vx::jail {

const char preload_message_prefix[] = "jail";

int preload_main(main_function main, int argc, char** argv) {
    const char* file = getenv("SECCOMP_FILE");
    if (file == nullptr || *file == '\0') {
        fprintf(stderr, "jail: SECCOMP_FILE not specified\n");
        return -1;
    }
    if (const char* level = getenv("SECCOMP_DEBUG"))
        debug = atoi(level);
    if (install_syscall_filter(argv[0], file) != 0)
        return -1;
    unsetenv("LD_PRELOAD");
    unsetenv("SECCOMP_DEBUG");
    unsetenv("SECCOMP_FILE");
    unsetenv("SECCOMP_TRACE");
    return main(argc, argv, environ);
}

} // namespace vx::jail
