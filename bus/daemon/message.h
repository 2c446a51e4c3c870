// Messages inside the daemon. The data of a received message is never copied on its way out: each outgoing message has
// a few bytes of its own, followed by a reference to the data, however many queues it waits in.
#pragma once

#include "bus/transport.h"

#include <memory>

namespace vx::ravad {

// A view that keeps its memory alive.
class shared_bytes {
public:
    shared_bytes() = default;
    shared_bytes(std::shared_ptr<const uint8_t[]> memory, size_t size)
        : memory_{std::move(memory)}, view_{memory_.get(), size} {}

    [[nodiscard]] static shared_bytes copy_of(byte_view bytes);

    // A small part is copied, or it could hold on to far more memory than a queue is charged for it.
    [[nodiscard]] shared_bytes part(byte_view inside) const;

    [[nodiscard]] byte_view view() const { return view_; }

private:
    std::shared_ptr<const uint8_t[]> memory_;
    byte_view view_;
};

struct received_message {
    ubus_message_header header;
    shared_bytes container;
    ubus_attributes attributes;
    unique_fd fd;

    // The header of the daemon's own reply.
    [[nodiscard]] ubus_message_header reply(ubus_message_type type) const { return {type, header.seq, header.peer}; }
};

class outgoing_message {
public:
    outgoing_message(const ubus_message_header& header, const blob_buf& attributes);
    // With one more attribute at the end.
    outgoing_message(const ubus_message_header& header, const blob_buf& attributes, unsigned last_id,
                     shared_bytes last_payload);
    // With a container as it was received.
    outgoing_message(const ubus_message_header& header, shared_bytes container);

    [[nodiscard]] const ubus_message_header& header() const { return header_; }
    [[nodiscard]] ubus_message_pieces pieces() const;
    [[nodiscard]] size_t size() const { return own_.size() + shared_.view().size() + padding_; }
    // A receiver would stop reading at a longer one.
    [[nodiscard]] bool fits() const { return ubus_valid_length(size() - ubus_header_size); }

    unique_fd fd;

private:
    ubus_message_header header_;
    byte_writer own_;
    shared_bytes shared_;
    size_t padding_ = 0;
};

[[nodiscard]] outgoing_message status_message(const ubus_message_header& request, ubus_status_code status);

} // namespace vx::ravad
