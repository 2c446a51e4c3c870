// A call as its handler sees it. The handler may send any number of replies, and its result is the call's status.
// To answer later it keeps the request:
//
//     waiting_ = ubus_defer_request(request);
//     ...
//     ubus_send_reply(waiting_, reply.head());
//     ubus_complete_deferred_request(waiting_, UBUS_STATUS_OK);
#pragma once

#include "bus/protocol.h"
#include "core/blobmsg.h"
#include "core/delegate.h"
#include "core/export.h"
#include "core/unique_fd.h"

#include <memory>
#include <string>

namespace vx {

class ubus_link;
struct ubus_incoming_request;

using ubus_handler = delegate<ubus_status_code(ubus_incoming_request& request, blob_attr message)>;

// The way back to a caller, which takes one status. Dropped without one, it tells the caller "No response".
class VX_EXPORT ubus_return_path {
public:
    ubus_return_path() = default;
    ubus_return_path(std::weak_ptr<ubus_link> link, const ubus_message_header& call, uint32_t object,
                     bool wants_status);
    ubus_return_path(ubus_return_path&&) noexcept = default;
    ubus_return_path& operator=(ubus_return_path&& other) noexcept;
    ~ubus_return_path();

    [[nodiscard]] bool open() const { return !link_.expired(); }

    // A reply that cannot be sent ends the call at once with UBUS_STATUS_NO_DATA, whatever its handler does next:
    // the caller would take the replies before it for the whole answer.
    [[nodiscard]] bool send_data(blob_attr message) const;
    void send_status(ubus_status_code status, int fd = -1) { end(status, fd); }
    void abandon() { link_.reset(); }

private:
    void end(ubus_status_code status, int fd) const;

    mutable std::weak_ptr<ubus_link> link_; // closed by a failed reply too, which a const request may send

    uint32_t peer_ = 0;
    uint32_t object_ = 0;
    uint16_t seq_ = 0;
    bool wants_status_ = false;
};

struct ubus_incoming_request {
    uint32_t object = 0; // the id of the called object
    uint32_t peer = 0;   // the id of the calling client
    uint16_t seq = 0;
    std::string method; // for a subscriber, the type of the notification

    // The caller as the daemon knows it, and the name of the called object. All are empty for events and on channels.
    std::string user;
    std::string group;
    std::string object_name;

    unique_fd caller_fd; // came with the call; move it out to keep it
    unique_fd reply_fd;  // goes to the caller with the status

    ubus_return_path return_path;

    // Whether the status is still to be sent.
    [[nodiscard]] bool open() const { return return_path.open(); }
};

// UBUS_STATUS_NO_DATA when the reply is too long or cannot be sent, which has then ended the call with that status.
VX_EXPORT ubus_status_code ubus_send_reply(const ubus_incoming_request& request, blob_attr message);

// Takes the request over, descriptors and all. The handler's result is then ignored.
[[nodiscard]] inline ubus_incoming_request ubus_defer_request(ubus_incoming_request& request) {
    return std::move(request);
}

// Does nothing for a request that is no longer open.
VX_EXPORT void ubus_complete_deferred_request(ubus_incoming_request& request, ubus_status_code status);

// Closes the request without a word, which leaves the caller to its time limit.
inline void ubus_abandon_request(ubus_incoming_request& request) {
    request.return_path.abandon();
}

} // namespace vx
