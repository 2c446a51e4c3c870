#include "netclient/http/response.h"

#include <algorithm>
#include <limits>

namespace vx {
namespace {

constexpr size_t max_framing_line = 4096;
// As far as a file can grow; a larger chunk would take the framing after it for data.
constexpr uint64_t max_chunk_size = std::numeric_limits<int64_t>::max();
constexpr std::string_view blanks = " \t";

// Moves input into `text` up to the end of a line; true when the line has ended.
bool take_line(std::string_view& input, std::string& text) {
    const size_t end = input.find('\n');
    const size_t length = end == std::string_view::npos ? input.size() : end + 1;
    text += input.substr(0, length);
    input.remove_prefix(length);
    return end != std::string_view::npos;
}

std::vector<std::string> unfolded_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view line : split_words(text, "\n")) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!lines.empty() && !line.empty() && blanks.contains(line.front()))
            lines.back() += concat(' ', trim(line, blanks));
        else if (!line.empty())
            lines.emplace_back(line);
    }
    return lines;
}

http_head malformed_head() {
    return {.status = http_head::malformed_status, .malformed = true};
}

// The second word of the status line.
std::optional<uint16_t> status_of(std::string_view line) {
    const auto words = split_words(line, blanks);
    return words.size() >= 2 ? parse_number<uint16_t>(words[1]) : std::nullopt;
}

// A head whose status line has come, and is no status line. What follows is not worth waiting for.
bool has_broken_status_line(std::string_view text) {
    const std::string_view line = trim(text);
    return text.ends_with('\n') && !line.empty() && !line.contains('\n') && !status_of(line);
}

http_head parse_head(std::string_view text) {
    const auto lines = unfolded_lines(text);
    const auto status = lines.empty() ? std::nullopt : status_of(lines.front());
    if (!status)
        return malformed_head();

    blob_buf headers;
    for (const std::string& line : std::span{lines}.subspan(1)) {
        if (const auto [name, value] = split_once(line, ':'); value)
            blobmsg_add_string(headers, to_lower(name), trim(*value, blanks));
    }

    http_head head{.status = *status, .headers = owned_blob{headers.head()}};
    if (const auto length = head.header("content-length"); length && !parse_number<uint64_t>(*length))
        return malformed_head();
    return head;
}

} // namespace

// --- The head ---

std::optional<zstring_view> http_head::header(std::string_view name) const {
    const blob_attr found = blobmsg_find(headers, name);
    return found ? std::optional{blobmsg_get_string(found)} : std::nullopt;
}

bool http_head::lists(std::string_view name, std::string_view word) const {
    return std::ranges::any_of(blobmsg_children(headers), [&](blob_attr entry) {
        return blobmsg_name(entry) == name &&
               std::ranges::contains(split_words(to_lower(blobmsg_get_string(entry)), ", \t"), word);
    });
}

std::optional<uint64_t> http_head::content_length() const {
    if (lists("transfer-encoding", "chunked"))
        return std::nullopt;
    return parse_number<uint64_t>(header("content-length").value_or(""));
}

std::optional<http_head> http_head_reader::feed(std::string_view& input) {
    while (!input.empty()) {
        const size_t before = input.size();
        take_line(input, text_);
        total_size_ += before - input.size();
        if (total_size_ > max_size || has_broken_status_line(text_))
            return malformed_head();
        if (!text_.ends_with("\n\n") && !text_.ends_with("\n\r\n"))
            continue;

        http_head head = parse_head(std::exchange(text_, {}));
        if (head.status / 100 != 1)
            return head;
    }
    return std::nullopt;
}

// --- The body ---

http_body_framing::http_body_framing(const http_head& head) {
    constexpr int no_content = 204;
    constexpr int not_modified = 304;

    const auto length = head.content_length();
    if (head.malformed)
        state_ = state::broken;
    else if (head.status == no_content || head.status == not_modified || length == 0U)
        state_ = state::finished;
    else if (head.lists("transfer-encoding", "chunked"))
        state_ = state::chunk_size;
    else
        state_ = length ? state::counted : state::until_close;
    remaining_ = length.value_or(0);
}

std::string_view http_body_framing::peek(std::string_view& input) {
    while (!input.empty() && (state_ == state::chunk_size || state_ == state::chunk_end || state_ == state::trailer)) {
        const bool ended = take_line(input, line_);
        if (line_.size() > max_framing_line)
            state_ = state::broken;
        else if (ended)
            on_line(trim(std::exchange(line_, {})));
    }

    if (state_ == state::counted || state_ == state::chunk)
        return input.substr(0, static_cast<size_t>(std::min<uint64_t>(remaining_, input.size())));
    return state_ == state::until_close ? input : std::string_view{};
}

void http_body_framing::on_line(std::string_view line) {
    if (state_ == state::chunk_end) {
        state_ = line.empty() ? state::chunk_size : state::broken;
    } else if (state_ == state::trailer) {
        state_ = line.empty() ? state::finished : state::trailer;
    } else if (const auto size = parse_number<uint64_t>(trim(split_once(line, ';').head), 16);
               size && *size <= max_chunk_size) {
        remaining_ = *size;
        state_ = remaining_ > 0 ? state::chunk : state::trailer;
    } else {
        state_ = state::broken;
    }
}

void http_body_framing::advance(size_t count) {
    if (count == 0 || state_ == state::until_close)
        return;
    remaining_ -= count;
    if (remaining_ == 0)
        state_ = state_ == state::chunk ? state::chunk_end : state::finished;
}

} // namespace vx
