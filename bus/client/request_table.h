// Inside the library: the requests of one connection, from sending them to their last callback.
#pragma once

#include "bus/client/call.h"

namespace vx {

class ubus_request_table : pinned {
public:
    using raw_data_handler = function_ref<void(const ubus_attributes& reply)>;

    explicit ubus_request_table(ubus_link& link) : link_{link} {}

    ubus_status_code start(ubus_pending_request& request, ubus_message_type type, uint32_t peer,
                           const blob_buf& attributes, int fd = -1);
    // A request to the daemon itself, waited for without a time limit.
    ubus_status_code ask_daemon(ubus_message_type type, const blob_buf& attributes, raw_data_handler on_data = {});
    // One whose answer is of no interest.
    ubus_status_code tell_daemon(ubus_message_type type, const blob_buf& attributes);

    static ubus_status_code await(ubus_pending_request& request, milliseconds timeout);
    static void abort(ubus_pending_request& request);

    void deliver_data(const ubus_message_header& header, blob_attr container);
    void deliver_status(const ubus_message_header& header, blob_attr container, unique_fd fd);

    // Requests that nobody is waiting for always fail with a timeout.
    void fail_all(ubus_status_code status_if_awaited);
    void abort_all();

private:
    class witness;

    [[nodiscard]] ubus_pending_request* find(const ubus_message_header& reply) const;
    static void run_data_callbacks(ubus_pending_request& request, const witness& alive, blob_attr container);
    static void finish(ubus_pending_request& request, ubus_status_code status);
    static void report(ubus_pending_request& request);

    ubus_link& link_;
    intrusive_list<ubus_pending_request, ubus_request_table> pending_;
    uint16_t last_seq_ = 0;
};

} // namespace vx
