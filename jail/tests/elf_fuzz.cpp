/*
 * Feeds arbitrary bytes to read_dependencies and returns 1 if it reports more needed libraries
 * than the input has bytes.
 */
#include "jail/vozez/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto found = vx::jail::read_dependencies({data, size});
    return found && found->needed.size() > size ? 1 : 0;
}
