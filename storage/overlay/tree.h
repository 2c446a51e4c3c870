// Walks over the files of an overlay's writable layer. Links are never followed.
#pragma once

#include "core/delegate.h"
#include "core/export.h"

#include <string>

namespace vx {

// Visits every directory below `dir`, the deepest first, and then `dir` itself.
VX_EXPORT void foreachdir(const std::string& dir, function_ref<void(const std::string&)> visit);

enum class backup_archive : uint8_t { remove, keep };

// Empties a data volume, apart from its state and the directory that its file-system check expects.
VX_EXPORT void overlay_delete(const std::string& dir, backup_archive archive);

// Earlier generations of the overlay recorded a deleted file as a link. This deletes from the live root what the links
// in one directory stand for: /overlay/etc/x stands for /etc/x.
VX_EXPORT void handle_whiteout(const std::string& dir);

// Removes the present generation's records of deleted files from one directory.
void remove_whiteout_devices(const std::string& dir);

} // namespace vx
