// Where downloads go: all of them to the file or stream that -O names, or each to a file named after its URL.
#pragma once

#include "core/result.h"
#include "core/unique_fd.h"
#include "netclient/download/settings.h"

namespace vx::download {

class output {
public:
    explicit output(const settings& options) : options_{options} {}

    void select(const zavuvoz_url& url);
    [[nodiscard]] const std::string& name() const { return name_; }

    // How much of this download the file holds from an earlier attempt.
    [[nodiscard]] uint64_t resumable_size() const;

    // Gets ready for a body that begins at `offset`. Says what is wrong when it fails.
    [[nodiscard]] bool open(uint64_t offset);
    [[nodiscard]] int fd() const { return is_stdout() ? STDOUT_FILENO : file_.get(); }

private:
    [[nodiscard]] bool is_stdout() const { return options_.output == "-"; }

    const settings& options_;
    std::string name_;
    unique_fd file_;
};

} // namespace vx::download
