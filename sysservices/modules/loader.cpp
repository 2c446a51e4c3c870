#include "sysservices/modules/loader.h"

#include "core/ulog.h"

namespace vx::kmodloader {
namespace {

using enum module_state;

bool is_in_kernel(const kernel_module& module) {
    return module.state == loaded || module.state == builtin;
}

} // namespace

void loader::read_list(std::string_view file_name, std::string_view text) {
    const bool in_order = file_name < ":";
    for (const auto line : split_words(text, "\n")) {
        const auto [name, options] = split_once(trim(line), ' ');
        auto* module = known_.find(module_name(name));
        if (!module || is_in_kernel(*module) || module->state == blacklisted)
            continue;
        module->add_options(options.value_or(""));
        module->state = probe;
        if (in_order)
            load_marked(false);
    }
}

std::vector<std::string> loader::unavailable_dependencies(const kernel_module& module) const {
    auto names = module.dependencies;
    std::erase_if(names, [&](const std::string& name) {
        const auto* dependency = known_.find(name);
        return dependency && is_in_kernel(*dependency);
    });
    return names;
}

void loader::mark_dependencies(const kernel_module& module) {
    for (const auto& name : module.dependencies) {
        auto* dependency = known_.find(name);
        if (!dependency) {
            ulog(LOG_ERR, "failed to find dependency %s\n", name.c_str());
        } else if (!is_in_kernel(*dependency) && dependency->state != probe) {
            dependency->state = probe;
            mark_dependencies(*dependency);
        }
    }
}

loader::tally loader::load_round(bool retry) {
    tally count;
    for (auto& [key, module] : known_.modules()) {
        if (module.state != probe)
            continue;
        if ((retry || !module.failed) && unavailable_dependencies(module).empty()) {
            module.failed = !insert_(module);
            if (!module.failed) {
                module.state = loaded;
                ++count.loaded;
                continue;
            }
        }
        ++(module.failed ? count.failed : count.skipped);
    }
    return count;
}

unsigned loader::load_marked(bool allow_retry) {
    for (const auto& [key, module] : known_.modules()) {
        if (module.state == probe)
            mark_dependencies(module);
    }

    bool retry = false;
    for (bool first = true;; first = false) {
        const tally count = load_round(retry);
        retry = allow_retry && count.failed > 0 && (count.loaded > 0 ? count.skipped == 0 : !retry && !first);
        if (count.loaded == 0 && !retry)
            return count.failed + count.skipped;
    }
}

} // namespace vx::kmodloader
