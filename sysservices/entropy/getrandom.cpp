// getrandom: random bytes for scripts. It waits until the kernel's pool is ready.
#include "core/files.h"

#include <cstdio>
#include <sys/random.h>

namespace {

constexpr size_t block_size = 256; // the kernel never cuts a request of this size short

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return fail(vx::strprintf("Usage: %s <nb>\n => return <nb> bytes from getrandom()", argv[0]));
    if (isatty(STDOUT_FILENO))
        return fail("Not outputting random to a tty");
    uint64_t remaining = vx::parse_number<uint64_t>(argv[1]).value_or(0);
    if (remaining == 0)
        return fail("Invalid <nb> param (must be > 0)");

    std::array<uint8_t, block_size> block;
    while (remaining > 0) {
        const ssize_t count =
            getrandom(block.data(), static_cast<size_t>(std::min<uint64_t>(remaining, block_size)), 0);
        if (count < 0)
            return fail(vx::strprintf("getrandom() failed: %m"));
        if (!vx::write_all(STDOUT_FILENO, vx::byte_view{block}.first(static_cast<size_t>(count))))
            return fail(vx::strprintf("write() failed: %m"));
        remaining -= static_cast<uint64_t>(count);
    }
    return 0;
}
