// Decides which module is inserted when: each after its dependencies, and those that fail once more at the end.
#pragma once

#include "core/delegate.h"
#include "sysservices/modules/catalog.h"

namespace vx::kmodloader {

class loader {
public:
    using insert_function = delegate<bool(const kernel_module&)>;

    loader(catalog& known, insert_function insert) : known_{known}, insert_{insert} {}

    // Marks the modules of a list file for loading. If the file's name begins with a digit, each is loaded at once.
    void read_list(std::string_view file_name, std::string_view text);
    // Loads all that are marked. Returns how many of them are not loaded afterwards.
    unsigned load_marked(bool allow_retry);

    std::vector<std::string> unavailable_dependencies(const kernel_module& module) const;

private:
    struct tally {
        unsigned loaded = 0;
        unsigned failed = 0;
        unsigned skipped = 0;
    };

    void mark_dependencies(const kernel_module& module);
    tally load_round(bool retry);

    catalog& known_;
    insert_function insert_;
};

} // namespace vx::kmodloader
