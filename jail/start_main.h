// The part that both preload libraries share: they run code of their own between the loader and a program's main
// function. Each defines the C library's start routines in place of its own; these call the real ones with another
// main function, which is the library's `preload_main`.
//
// A preload library includes this in one of its files, and defines there the two names declared at the end.
#pragma once

#include "core/export.h"

#include <cstdio>
#include <dlfcn.h>

extern "C" {
using main_function = int (*)(int argc, char** argv, char** envp);
using start_function = int (*)(main_function main, int argc, char** argv, void (*init)(), void (*fini)(),
                               void (*rtld_fini)(), void* stack_end);
}

namespace vx::jail {

// Runs in place of the program's main function, and calls `main`, the program's own, if it is to run.
int preload_main(main_function main, int argc, char** argv);
// Begins the message that says the C library's start routine is not there.
extern const char preload_message_prefix[];

namespace start_main {

inline main_function program_main = nullptr;

inline int replacement_main(int argc, char** argv, char** /*envp*/) {
    return preload_main(program_main, argc, argv);
}

inline int start(const char* name, main_function main, int argc, char** argv, void (*init)(), void (*fini)(),
                 void (*rtld_fini)(), void* stack_end) {
    const auto next = reinterpret_cast<start_function>(dlsym(RTLD_NEXT, name));
    if (next == nullptr) {
        fprintf(stderr, "%s: failed to find __libc_start_main %s\n", preload_message_prefix, dlerror());
        return -1;
    }
    program_main = main;
    return next(replacement_main, argc, argv, init, fini, rtld_fini, stack_end);
}

} // namespace start_main
} // namespace vx::jail

extern "C" {
// These stand in for the C library's own, and are defined here once for each library that includes this.
// NOLINTBEGIN(bugprone-reserved-identifier,misc-definitions-in-headers)
VX_EXPORT int __libc_start_main(main_function main, int argc, char** argv, void (*init)(), void (*fini)(),
                                void (*rtld_fini)(), void* stack_end) {
    return vx::jail::start_main::start("__libc_start_main", main, argc, argv, init, fini, rtld_fini, stack_end);
}

VX_EXPORT int __uClibc_main(main_function main, int argc, char** argv, void (*init)(), void (*fini)(),
                            void (*rtld_fini)(), void* stack_end) {
    return vx::jail::start_main::start("__uClibc_main", main, argc, argv, init, fini, rtld_fini, stack_end);
}
// NOLINTEND(bugprone-reserved-identifier,misc-definitions-in-headers)
}
