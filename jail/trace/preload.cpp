// libpreload-trace.so: stops the program that it is preloaded into just before its main function, for the tracer to
// seize it there, so that what the loader did is not part of the trace.
#include "core/export.h"
#include "jail/seccomp/start_main.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

extern "C" {
namespace {

main_function real_main = nullptr;

int stopped_main(int argc, char** argv, char** /*envp*/) {
    unsetenv("LD_PRELOAD");
    kill(getpid(), SIGSTOP);
    return real_main(argc, argv, environ);
}

int start(const char* name, main_function main, int argc, char** argv, void (*init)(), void (*fini)(),
          void (*rtld_fini)(), void* stack_end) {
    const auto next = reinterpret_cast<start_function>(dlsym(RTLD_NEXT, name));
    if (next == nullptr) {
        fprintf(stderr, "perload-jail: failed to find __libc_start_main %s\n", dlerror());
        return -1;
    }
    real_main = main;
    return next(stopped_main, argc, argv, init, fini, rtld_fini, stack_end);
}

} // namespace

// NOLINTBEGIN(bugprone-reserved-identifier): these stand in for the C library's own
VX_EXPORT int __libc_start_main(main_function main, int argc, char** argv, void (*init)(), void (*fini)(),
                                void (*rtld_fini)(), void* stack_end) {
    return start("__libc_start_main", main, argc, argv, init, fini, rtld_fini, stack_end);
}

VX_EXPORT int __uClibc_main(main_function main, int argc, char** argv, void (*init)(), void (*fini)(),
                            void (*rtld_fini)(), void* stack_end) {
    return start("__uClibc_main", main, argc, argv, init, fini, rtld_fini, stack_end);
}
// NOLINTEND(bugprone-reserved-identifier)
}
