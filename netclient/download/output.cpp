#include "netclient/download/output.h"

#include "core/files.h"

#include <sys/stat.h>

namespace vx::download {

void output::select(const zavuvoz_url& url) {
    if (!options_.output)
        file_.reset();
    name_ = options_.output.value_or(zavuvoz_get_url_filename(url.location, "index.html"));
}

uint64_t output::resumable_size() const {
    struct stat status{};
    if (!options_.resume || is_stdout() || file_ || stat(name_.c_str(), &status) < 0 || !S_ISREG(status.st_mode))
        return 0;
    return static_cast<uint64_t>(status.st_size);
}

bool output::open(uint64_t offset) {
    if (is_stdout()) {
        options_.say("Writing to stdout\n");
        return true;
    }
    options_.say("Writing to '%s'\n", name_.c_str());
    if (file_)
        return true;

    // A file that the user has not named is never overwritten unasked.
    const int existing = offset > 0 ? 0 : options_.output || options_.resume ? O_TRUNC : O_EXCL;
    auto file = open_file(name_, O_WRONLY | O_CREAT | existing);
    if (!file) {
        options_.say("Cannot open output file: %s\n", strerror(file.error()));
        return false;
    }
    if (offset > 0 && lseek(file->get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        options_.say("Failed to seek %llu bytes in output file\n", static_cast<unsigned long long>(offset));
        return false;
    }
    file_ = std::move(*file);
    return true;
}

} // namespace vx::download
