// A package or change file, open and under its flock: shared for readers, exclusive for writers.
//
// Commit replaces a package file by renaming, so a lock that had to be waited for may be on a file that is gone.
// Opening starts over until the lock is on the file that the path names. Locks are always taken in one order,
// the package file before its change files, and last until the object is destroyed.
#pragma once

#include "config/error.h"
#include "core/unique_fd.h"

#include <optional>
#include <string>
#include <sys/stat.h>

namespace vx {

class locked_file {
public:
    static uci_result<locked_file> for_reading(const std::string& path);
    // Without a mode to create it with, a missing file is not_found.
    static uci_result<locked_file> for_writing(const std::string& path, std::optional<mode_t> create_mode = {});

    uci_result<std::string> read() const;
    // Adds whole lines, or nothing at all.
    uci_error_code append_lines(std::string lines) const;
    // Overwrites the file in place. A shorter content needs no free space.
    uci_error_code rewrite(std::string_view content) const;
    // Puts a new file with the same mode in this one's place, durably. After a failure everything is as it was
    // before the file was opened.
    uci_error_code replace(std::string_view content) const;

private:
    static uci_result<locked_file> open(const std::string& path, bool writing, std::optional<mode_t> create_mode);

    unique_fd fd_;
    std::string path_;
    struct stat status_{};
    bool created_ = false;
};

} // namespace vx
