// What the preload libraries need to run code of their own between the loader and a program's main function: the C
// library's start routine, which they define in place of its own and which calls the real one with another main.
#pragma once

extern "C" {

using main_function = int (*)(int argc, char** argv, char** envp);
using start_function = int (*)(main_function main, int argc, char** argv, void (*init)(), void (*fini)(),
                               void (*rtld_fini)(), void* stack_end);
}
