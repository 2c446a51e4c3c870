// Where rirudar puts entries: on standard output, into a file that it rotates, or to a remote server.
#pragma once

#include "sysservices/logreader/settings.h"

#include <memory>

namespace vx::rirudar {

class output {
public:
    virtual ~output() = default;
    // False if it cannot go on.
    virtual bool write(const log_entry& entry) = 0;
};

// Null if the file cannot be opened, which has then been reported.
std::unique_ptr<output> open_output(const settings& options);

} // namespace vx::rirudar
