// libpreload-trace.so: stops the program that it is preloaded into just before its main function, for the tracer to
// seize it there, so that what the loader did is not part of the trace.
#include "jail/start_main.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace vx::jail {

const char preload_message_prefix[] = "perload-jail";

int preload_main(main_function main, int argc, char** argv) {
    unsetenv("LD_PRELOAD");
    kill(getpid(), SIGSTOP);
    return main(argc, argv, environ);
}

} // namespace vx::jail
