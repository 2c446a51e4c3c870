#include "init/common/upgrade.h"

#include "core/spawn.h"
#include "core/text.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vx::init {

std::optional<upgrade_request> parse_handover_file(std::string_view contents) {
    const auto fields = split(contents, '\0');
    if (fields.size() <= 3) // the last field is what follows the last NUL
        return std::nullopt;
    return upgrade_request{std::string{fields[0]}, std::string{fields[1]}, std::string{fields[2]}};
}

void exec_upgraded(const upgrade_request& request, watchdog& dog) {
    if (chdir("/") < 0 || chroot(request.prefix.c_str()) < 0) {
        std::fputs("Failed to chroot for upgraded exec.\n", stderr);
        return;
    }

    dog.hand_over();
    exec_command({"/sbin/upgraded", request.image, request.command});

    std::fputs("Failed to exec upgraded.\n", stderr);
    dog.take_back();
    if (chroot(".") < 0) {
        std::fputs("Failed to reset chroot, exiting.\n", stderr);
        _exit(EXIT_FAILURE);
    }
}

} // namespace vx::init
