#include "interp/modules/uloop/message_pipe.h"

#include <cstring>

#include "core/files.h"
#include "interp/json.h"

namespace vx::modules::uloop {
namespace {

using length_word = uint32_t;

constexpr length_word input_request = 0;
constexpr size_t piece_size = 1024;

} // namespace

void message_pipe::close() {
    input_.reset();
    output_.reset();
}

sys_result<> message_pipe::send(uc_vm& vm, const uc_value& value) const {
    const std::string text = ucv_to_jsonstring_formatted(&vm, value);
    const auto length = static_cast<length_word>(sizeof(length_word) + text.size());
    return write_all(output_.get(), concat(text_of(object_bytes(length)), text));
}

sys_result<> message_pipe::request_input() const {
    return write_all(output_.get(), object_bytes(input_request));
}

sys_result<> message_pipe::fill(size_t length) {
    std::array<char, piece_size> piece{};
    while (received_.size() < length) {
        const size_t wanted = std::min(piece.size(), length - received_.size());
        const ssize_t count = retry_on_eintr([&] { return read(input_.get(), piece.data(), wanted); });
        if (count <= 0)
            return std::unexpected(count == 0 ? EPIPE : errno);
        received_.append(piece.data(), static_cast<size_t>(count));
    }
    return {};
}

sys_result<task_message> message_pipe::receive(uc_vm& vm) {
    length_word length = 0;
    const auto filled = fill(sizeof length).and_then([&] {
        std::memcpy(&length, received_.data(), sizeof length);
        return fill(length);
    });
    if (!filled)
        return std::unexpected(filled.error());

    const std::string message = std::exchange(received_, {});
    if (length == input_request)
        return task_message{.requests_input = true};
    if (auto value = uc_json_parse(vm, std::string_view(message).substr(sizeof length)))
        return task_message{.value = std::move(*value)};
    return std::unexpected(EINVAL);
}

} // namespace vx::modules::uloop
