/*
 * The message is written before abort, which runs no destructors or exit handlers.
 */
#include "core/check.h"

#include <cstdio>
#include <cstdlib>

namespace vx {

void check_failed(const char* condition, const char* function) {
    std::fprintf(stderr, "%s: Assertion failed: %s\n", function, condition);
    std::abort();
}

} // namespace vx
