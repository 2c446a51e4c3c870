// libsetlbf.so: preloaded into services whose standard output is logged, so that each line arrives when it is written.

#include <cstdio>

namespace {

[[gnu::constructor]] void unbuffer_standard_output() {
    std::setbuf(stdout, nullptr);
}

} // namespace
