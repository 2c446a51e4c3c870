// Finding objects and calling their methods, with or without waiting.
//
// A request that is too long or cannot be sent gives UBUS_STATUS_INVALID_ARGUMENT. When the connection is lost, one
// that is being waited for ends with UBUS_STATUS_CONNECTION_FAILED and all others with UBUS_STATUS_TIMEOUT.
#pragma once

#include "bus/client/connection.h"
#include "core/list.h"

#include <expected>
#include <optional>
#include <vector>

namespace vx {

class ubus_request_table;

// As a time limit.
inline constexpr milliseconds ubus_forever = 0ms;

template <typename T>
using ubus_result = std::expected<T, ubus_status_code>;

// --- Lookups ---

struct ubus_lookup_result {
    uint32_t id;
    uint32_t type_id;
    zstring_view path;
    blob_attr signature; // for each method a table of its arguments' blobmsg_type numbers
};

using ubus_lookup_handler = function_ref<void(const ubus_lookup_result& object)>;

// In the order of their paths: all objects, the one with that path, or those that begin like a path ending in "*".
VX_EXPORT ubus_status_code ubus_lookup(ubus_connection& bus, std::optional<std::string_view> path,
                                       ubus_lookup_handler on_object);

[[nodiscard]] VX_EXPORT ubus_result<uint32_t> ubus_lookup_id(ubus_connection& bus, std::string_view path);

// --- Calls that wait ---

using ubus_data_handler = function_ref<void(blob_attr reply)>;

// Sends a duplicate of `fd` along (-1: none). A descriptor that comes back goes into `reply_fd`.
VX_EXPORT ubus_status_code ubus_invoke_fd(ubus_connection& bus, uint32_t object, std::string_view method,
                                          blob_attr message, ubus_data_handler on_data, milliseconds timeout, int fd,
                                          unique_fd* reply_fd = nullptr);

inline ubus_status_code ubus_invoke(ubus_connection& bus, uint32_t object, std::string_view method, blob_attr message,
                                    ubus_data_handler on_data, milliseconds timeout) {
    return ubus_invoke_fd(bus, object, method, message, on_data, timeout, -1);
}

// Lookup and call in one. Gives the first reply, which is absent when the method sent none.
VX_EXPORT ubus_result<owned_blob> ubus_call(ubus_connection& bus, std::string_view path, std::string_view method,
                                            blob_attr message, milliseconds timeout);

// --- Calls that do not wait ---

// A request on its way. It has no time limit. Destroying it, or using it for another request, aborts it.
class VX_EXPORT ubus_pending_request : public list_node<ubus_request_table> {
public:
    using data_callback = delegate<void(blob_attr reply)>;
    using complete_callback = delegate<void(ubus_status_code status)>;

    ubus_pending_request() = default;
    explicit ubus_pending_request(data_callback data, complete_callback complete = {})
        : on_data{data}, on_complete{complete} {}
    virtual ~ubus_pending_request() = default;

    // Sent, and neither answered nor aborted.
    [[nodiscard]] bool pending() const { return linked(); }

    // Replies that arrive while one of these two is running are delivered when it has returned.
    data_callback on_data;
    delegate<void(const ubus_attributes& reply)> on_raw_data;

    delegate<void(unique_fd fd)> on_fd;
    complete_callback on_complete; // once, and last

private:
    friend class ubus_request_table;

    // Whether a reply with our seq from that peer is ours.
    [[nodiscard]] virtual bool expects(uint32_t peer) const { return peer == peer_; }
    // Takes in a status, and returns the request's own once no more are to come.
    virtual std::optional<ubus_status_code> absorb_status(uint32_t peer, const ubus_attributes& reply);
    // Called last for each status, so the request may be destroyed from here.
    virtual void report_status() {}

    // One for each library function that has to know afterwards whether a callback aborted the request.
    struct witness : list_node<> {};

    ubus_request_table* table_ = nullptr;
    intrusive_list<witness> witnesses_;
    std::vector<owned_blob> queued_data_;
    std::optional<ubus_status_code> status_;
    uint32_t peer_ = 0;
    uint16_t seq_ = 0;
    bool blocked_ = false; // inside a data callback
    bool awaited_ = false;
    bool reported_ = false;
};

// After a failure to send, no callback runs.
VX_EXPORT ubus_status_code ubus_invoke_async_fd(ubus_connection& bus, uint32_t object, std::string_view method,
                                                blob_attr message, ubus_pending_request& request, int fd);

inline ubus_status_code ubus_invoke_async(ubus_connection& bus, uint32_t object, std::string_view method,
                                          blob_attr message, ubus_pending_request& request) {
    return ubus_invoke_async_fd(bus, object, method, message, request, -1);
}

// Waits for a request after all; its callbacks run as usual. UBUS_STATUS_NO_DATA for one that was aborted.
VX_EXPORT ubus_status_code ubus_complete_request(ubus_pending_request& request, milliseconds timeout);

// Leaves a request to the event loop. Every request is there from the moment it is sent, so this only sets the
// callback.
inline void ubus_complete_request_async(ubus_pending_request& request,
                                        ubus_pending_request::complete_callback on_complete) {
    request.on_complete = on_complete;
}

// No callback runs any more.
VX_EXPORT void ubus_abort_request(ubus_pending_request& request);
// Completes all requests with UBUS_STATUS_TIMEOUT.
VX_EXPORT void ubus_flush_requests(ubus_connection& bus);

// Starts ("add") or stops ("remove") the copies that reach `on_monitor`. For root only.
VX_EXPORT ubus_status_code __ubus_monitor(ubus_connection& bus,
                                          std::string_view method); // NOLINT(*-reserved-identifier)

} // namespace vx
