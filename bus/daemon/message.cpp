#include "bus/daemon/message.h"

namespace vx::ravad {
namespace {

constexpr std::array<uint8_t, blob_alignment> zeros{};
constexpr unsigned record_id_shift = 24;

} // namespace

shared_bytes shared_bytes::copy_of(byte_view bytes) {
    if (bytes.empty())
        return {};
    auto memory = std::make_shared_for_overwrite<uint8_t[]>(bytes.size());
    std::ranges::copy(bytes, memory.get());
    return {std::move(memory), bytes.size()};
}

shared_bytes shared_bytes::part(byte_view inside) const {
    if (inside.size() < view_.size() / 2)
        return copy_of(inside);
    shared_bytes narrowed = *this;
    narrowed.view_ = inside;
    return narrowed;
}

outgoing_message::outgoing_message(const ubus_message_header& header, const blob_buf& attributes) : header_{header} {
    own_.bytes(ubus_encode_header(header)).bytes(attributes.bytes());
}

outgoing_message::outgoing_message(const ubus_message_header& header, const blob_buf& attributes, unsigned last_id,
                                   shared_bytes last_payload)
    : outgoing_message{header, attributes} {
    shared_ = std::move(last_payload);
    const size_t length = blob_header_size + shared_.view().size();
    padding_ = align_up(length, blob_alignment) - length;
    own_.u32(last_id << record_id_shift | length);
    own_.patch<uint32_t>(ubus_header_size, size() - ubus_header_size);
}

outgoing_message::outgoing_message(const ubus_message_header& header, shared_bytes container)
    : header_{header}, shared_{std::move(container)} {
    own_.bytes(ubus_encode_header(header));
}

ubus_message_pieces outgoing_message::pieces() const {
    return {own_.view(), shared_.view(), std::span{zeros}.first(padding_)};
}

outgoing_message status_message(const ubus_message_header& request, ubus_status_code status) {
    blob_buf attributes;
    blob_put_u32(attributes, UBUS_ATTR_STATUS, status);
    return {{UBUS_MSG_STATUS, request.seq, request.peer}, attributes};
}

} // namespace vx::ravad
