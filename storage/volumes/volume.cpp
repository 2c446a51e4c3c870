/*
 * Keeps one list of drivers in descending priority and asks them in turn, so the first that finds
 * the name decides.
 */
#include "storage/volumes/volume.h"

#include "storage/volumes/drivers.h"

#include <algorithm>
#include <vector>

namespace vx {
namespace {

// By descending priority.
std::vector<driver>& drivers() {
    // Built on first use, so that a driver can be registered even during static initialisation.
    static std::vector<driver> registered{
        {.name = "fit", .priority = 30, .find = find_fit_volume},
        {.name = "partname", .priority = 25, .find = find_partname_volume},
        {.name = "ubi", .priority = 20, .find = find_ubi_volume},
        {.name = "mtd", .priority = 10, .find = find_mtd_volume},
        {.name = "rootdisk", .priority = 0, .find = find_rootdisk_volume},
    };
    return registered;
}

} // namespace

void volume_register_driver(const driver& added) {
    // Equal priorities keep their order of registration: a driver added with 20 lands behind "ubi"
    // and before "mtd".
    const auto place = std::ranges::upper_bound(drivers(), added.priority, std::greater{}, &driver::priority);
    drivers().insert(place, added);
}

std::unique_ptr<volume> volume_find(std::string_view name) {
    for (const driver& candidate : drivers()) {
        if (auto found = candidate.find(name))
            return found;
    }
    return nullptr;
}

} // namespace vx
