#include "core/ipv6/dns_name.h"

#include "core/text.h"

namespace vx {
namespace {

constexpr size_t max_label_size = 63;
constexpr size_t max_text_size = 253; // 255 bytes on the wire

} // namespace

std::optional<byte_vector> encode_dns_name(std::string_view name) {
    if (name.ends_with('.'))
        name.remove_suffix(1);
    if (name.size() > max_text_size)
        return std::nullopt;

    byte_writer out;
    if (!name.empty()) {
        for (const std::string_view label : split(name, '.')) {
            if (label.empty() || label.size() > max_label_size)
                return std::nullopt;
            out.u8(static_cast<uint8_t>(label.size())).text(label);
        }
    }
    return out.u8(0).take();
}

std::optional<std::string> read_dns_name(byte_reader& in) {
    std::string name;
    while (!in.empty()) {
        const size_t size = in.u8();
        if (size == 0)
            break;
        if (!name.empty())
            name += '.';
        name += in.text(size);
        if (!in.ok() || size > max_label_size || name.size() > max_text_size)
            return std::nullopt;
    }
    return name;
}

} // namespace vx
