// The `find` operations of the shipped drivers.
#pragma once

#include "storage/volumes/volume.h"

namespace vx {

// The parts of a FIT image, which the kernel offers as block devices.
std::unique_ptr<volume> find_fit_volume(std::string_view name);

// A disk partition with that name.
std::unique_ptr<volume> find_partname_volume(std::string_view name);

std::unique_ptr<volume> find_ubi_volume(std::string_view name);

// A partition of raw flash with that label.
std::unique_ptr<volume> find_mtd_volume(std::string_view name);

// The data volume as the space behind the read-only root file system, in the same partition.
std::unique_ptr<volume> find_rootdisk_volume(std::string_view name);

} // namespace vx
