#include "bus/client/incoming.h"

#include "bus/client/link.h"

namespace vx {

ubus_return_path::ubus_return_path(std::weak_ptr<ubus_link> link, const ubus_message_header& call, uint32_t object,
                                   bool wants_status)
    : link_{std::move(link)}, peer_{call.peer}, object_{object}, seq_{call.seq}, wants_status_{wants_status} {}

ubus_return_path& ubus_return_path::operator=(ubus_return_path&& other) noexcept {
    if (this == &other)
        return *this;
    send_status(UBUS_STATUS_NO_DATA);
    link_ = std::move(other.link_);
    peer_ = other.peer_;
    object_ = other.object_;
    seq_ = other.seq_;
    wants_status_ = other.wants_status_;
    return *this;
}

ubus_return_path::~ubus_return_path() {
    send_status(UBUS_STATUS_NO_DATA);
}

bool ubus_return_path::send_data(blob_attr message) const {
    const auto link = link_.lock();
    if (!link)
        return false;
    blob_buf attributes;
    blob_put_u32(attributes, UBUS_ATTR_OBJID, object_);
    blob_put(attributes, UBUS_ATTR_DATA, blobmsg_data(message));
    if (link->send({UBUS_MSG_DATA, seq_, peer_}, attributes))
        return true;
    end(UBUS_STATUS_NO_DATA, -1);
    return false;
}

void ubus_return_path::end(ubus_status_code status, int fd) const {
    const auto link = std::exchange(link_, {}).lock();
    if (!link || !wants_status_)
        return;
    blob_buf attributes;
    blob_put_u32(attributes, UBUS_ATTR_STATUS, status);
    blob_put_u32(attributes, UBUS_ATTR_OBJID, object_);
    // A status ends its request, and the handler that sends it may go on to something that never returns, such as
    // a reboot: nothing of the request waits in a batch after it.
    if (link->send({UBUS_MSG_STATUS, seq_, peer_}, attributes, fd))
        (void)link->flush_batch();
}

ubus_status_code ubus_send_reply(const ubus_incoming_request& request, blob_attr message) {
    return request.return_path.send_data(message) ? UBUS_STATUS_OK : UBUS_STATUS_NO_DATA;
}

void ubus_complete_deferred_request(ubus_incoming_request& request, ubus_status_code status) {
    request.return_path.send_status(status, request.reply_fd.get());
    request.reply_fd.reset();
}

} // namespace vx
