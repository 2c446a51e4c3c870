/*
 * Turns JSON text, from a string or a file descriptor, into a document by feeding a json-c
 * tokener. Both entry points hand their text to one collector: feed may know the result early, and
 * if it does not, finish settles what the end of the input means. The tokener keeps its state
 * between blocks, so a document may be split anywhere, even inside a number.
 */
#include "netclient/query/document.h"

#include "core/result.h"
#include "core/text.h"

#include <array>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace vx::verirededu {
namespace {

constexpr size_t block_size = 256;

class collector {
public:
    // A null array means that only the first document is wanted; feed and finish branch on it.
    explicit collector(bool collect_all) : all_{collect_all ? json_object_new_array() : nullptr} {}

    // Returns the result as soon as it is known.
    std::optional<parsed_document> feed(std::string_view block) {
        while (!block.empty()) {
            json_ptr document{json_tokener_parse_ex(tokener_.get(), block.data(), static_cast<int>(block.size()))};
            const auto error = json_tokener_get_error(tokener_.get());
            if (error == json_tokener_continue) {
                // Blanks alone, such as a newline after the last document, do not begin another
                // one, or finish would take the input for cut short.
                started_ |= block.find_first_not_of(whitespace) != std::string_view::npos;
                break;
            }
            if (error != json_tokener_success)
                return std::unexpected{json_tokener_error_desc(error)};
            if (!all_)
                return document;
            started_ = false;
            json_object_array_add(all_.get(), document.release());
            // The parse end counts from the start of this block, so the loop goes on with whatever
            // follows the document.
            block.remove_prefix(json_tokener_get_parse_end(tokener_.get()));
            json_tokener_reset(tokener_.get());
        }
        return std::nullopt;
    }

    // Only a NUL tells the tokener that a bare number has ended. Input that ends inside a document has been cut short,
    // also after whole ones.
    parsed_document finish() {
        // Empty input gives an empty array here; without collecting it goes on to the tokener and
        // ends as an error.
        if (all_ && !started_)
            return std::move(all_);

        json_ptr last{json_tokener_parse_ex(tokener_.get(), "", 1)};
        const auto error = json_tokener_get_error(tokener_.get());
        if (error != json_tokener_success)
            return std::unexpected{
                json_tokener_error_desc(error == json_tokener_continue ? json_tokener_error_parse_eof : error)};
        if (!all_)
            return last;
        json_object_array_add(all_.get(), last.release());
        return std::move(all_);
    }

private:
    c_ptr<json_tokener, json_tokener_free> tokener_{json_tokener_new()};
    json_ptr all_;
    bool started_ = false; // a document that has not ended yet
};

} // namespace

parsed_document parse_document(std::string_view text, bool collect_all) {
    collector documents{collect_all};
    auto result = documents.feed(text);
    return result ? std::move(*result) : documents.finish();
}

parsed_document read_document(int fd, bool collect_all) {
    collector documents{collect_all};
    std::array<char, block_size> block;
    // Zero is the end of the input. A failed read gives a negative length, which enters the loop
    // and is reported there.
    while (const ssize_t length = retry_on_eintr([&] { return read(fd, block.data(), block.size()); })) {
        if (length < 0)
            return std::unexpected{std::strerror(errno)};
        if (auto result = documents.feed({block.data(), static_cast<size_t>(length)}))
            return std::move(*result);
    }
    return documents.finish();
}

} // namespace vx::verirededu
