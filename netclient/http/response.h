// Reading an HTTP response, in pieces of any size. Nothing here does input or output.
#pragma once

#include "core/blobmsg.h"
#include "core/export.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

struct VX_EXPORT http_head {
    static constexpr int malformed_status = 400;

    int status = 0;
    bool malformed = false;
    owned_blob headers; // a table of strings under lower-case names

    // The first header of that lower-case name.
    [[nodiscard]] std::optional<zstring_view> header(std::string_view name) const;
    // Whether a header of that name has the word in its comma-separated list.
    [[nodiscard]] bool lists(std::string_view name, std::string_view word) const;
    // Nothing when it is absent, or overruled by chunks.
    [[nodiscard]] std::optional<uint64_t> content_length() const;
};

// Collects a head. Interim (1xx) heads are passed over.
class VX_EXPORT http_head_reader {
public:
    static constexpr size_t max_size = size_t{64} * 1024;

    // Takes what belongs to the head off the front of `input`, and gives the head once it is whole.
    [[nodiscard]] std::optional<http_head> feed(std::string_view& input);

private:
    std::string text_;
    size_t total_size_ = 0;
};

// Tells a body's own bytes from the framing around them, and knows where the body ends.
class VX_EXPORT http_body_framing {
public:
    // No body.
    http_body_framing() = default;
    explicit http_body_framing(const http_head& head);

    // Takes the framing off the front of `input`, and returns the body's bytes that follow. They stay in `input`.
    [[nodiscard]] std::string_view peek(std::string_view& input);
    // So many of those bytes were taken.
    void advance(size_t count);

    [[nodiscard]] bool complete() const { return state_ == state::trailer || finished(); }
    // Complete, and the next byte belongs to the next response.
    [[nodiscard]] bool finished() const { return state_ == state::finished; }
    [[nodiscard]] bool broken() const { return state_ == state::broken; }
    [[nodiscard]] bool ends_at_close() const { return state_ == state::until_close; }

private:
    enum class state : uint8_t { until_close, counted, chunk_size, chunk, chunk_end, trailer, finished, broken };

    void on_line(std::string_view line);

    state state_ = state::finished;
    uint64_t remaining_ = 0; // of the content length or the chunk
    std::string line_;
};

} // namespace vx
