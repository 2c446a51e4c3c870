// No change file may lead to a package that cannot be read once it is committed.
#include "config/change_file.h"
#include "config/package_file.h"
#include "core/bytes.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vx::uci_session session;
    vx::uci_config_package package("p");
    parse_package(session, "config t a; option o 1; list l 2; list l 3; config u b; config t", package);
    replay_changes(vx::text_of({data, size}), package, true);

    std::string committed;
    uci_export(session, committed, &package, false);
    vx::uci_config_package reread("p");
    if (parse_package(session, committed, reread) != vx::uci_error_code::ok ||
        reread.sections().size() != package.sections().size())
        std::abort();
    return 0;
}
