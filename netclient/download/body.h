// The body of a POST: a text, or a file that is read a block at a time as the connection takes it, so that no file is
// ever held whole.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "core/unique_fd.h"

#include <array>
#include <string>
#include <string_view>

namespace vx::download {

class request_body {
public:
    static constexpr size_t block_size = 1024;

    explicit request_body(std::string text) : text_{std::move(text)} {}
    explicit request_body(unique_fd file) : file_{std::move(file)} {}

    // Back to the start, for another request. A pipe cannot go back, and goes on from where it is.
    void rewind();
    // The next block; empty at the end.
    [[nodiscard]] sys_result<std::string_view> next();

private:
    std::string text_;
    unique_fd file_;
    size_t offset_ = 0;
    std::array<uint8_t, block_size> block_{};
};

} // namespace vx::download
