#include "bus/client/request_table.h"

#include "bus/client/link.h"

namespace vx {

// Turns false when a callback aborts, restarts or destroys the request.
class ubus_request_table::witness {
public:
    explicit witness(ubus_pending_request& request) { request.witnesses_.push_back(node_); }
    explicit operator bool() const { return node_.linked(); }

private:
    ubus_pending_request::witness node_;
};

ubus_status_code ubus_request_table::start(ubus_pending_request& request, ubus_message_type type, uint32_t peer,
                                           const blob_buf& attributes, int fd) {
    abort(request);
    if (!link_.send({type, ++last_seq_, peer}, attributes, fd))
        return UBUS_STATUS_INVALID_ARGUMENT;
    request.table_ = this;
    request.peer_ = peer;
    request.seq_ = last_seq_;
    pending_.push_back(request);
    return UBUS_STATUS_OK;
}

ubus_status_code ubus_request_table::ask_daemon(ubus_message_type type, const blob_buf& attributes,
                                                raw_data_handler on_data) {
    if (link_.is_channel())
        return UBUS_STATUS_INVALID_ARGUMENT;
    ubus_pending_request request;
    if (on_data)
        request.on_raw_data = [&on_data](const ubus_attributes& reply) { on_data(reply); };
    if (const auto status = start(request, type, 0, attributes))
        return status;
    return await(request, ubus_forever);
}

ubus_status_code ubus_request_table::tell_daemon(ubus_message_type type, const blob_buf& attributes) {
    return link_.send({type, ++last_seq_}, attributes) ? UBUS_STATUS_OK : UBUS_STATUS_INVALID_ARGUMENT;
}

ubus_status_code ubus_request_table::await(ubus_pending_request& request, milliseconds timeout) {
    if (!request.pending())
        return request.status_.value_or(UBUS_STATUS_NO_DATA);

    ubus_link& link = request.table_->link_;
    const ubus_link::hold busy{link};
    const witness alive{request};
    const bool already_awaited = std::exchange(request.awaited_, true);
    if (!link.serve_until([&] { return !alive || !request.pending(); }, timeout))
        finish(request, UBUS_STATUS_TIMEOUT);
    if (!alive)
        return UBUS_STATUS_NO_DATA;

    request.awaited_ = already_awaited;
    const ubus_status_code status = request.status_.value_or(UBUS_STATUS_NO_DATA);
    report(request);
    return status;
}

void ubus_request_table::abort(ubus_pending_request& request) {
    request.unlink();
    request.witnesses_.clear();
    request.queued_data_.clear();
    request.status_.reset();
    request.blocked_ = request.awaited_ = request.reported_ = false;
}

ubus_pending_request* ubus_request_table::find(const ubus_message_header& reply) const {
    for (ubus_pending_request& request : pending_) {
        if (request.seq_ == reply.seq && request.expects(reply.peer))
            return &request;
    }
    return nullptr;
}

void ubus_request_table::deliver_data(const ubus_message_header& header, blob_attr container) {
    ubus_pending_request* request = find(header);
    if (!request)
        return;
    if (request->blocked_) {
        request->queued_data_.emplace_back(container);
        return;
    }

    const witness alive{*request};
    request->blocked_ = true;
    run_data_callbacks(*request, alive, container);
    while (alive && !request->queued_data_.empty()) {
        for (const owned_blob& queued : std::exchange(request->queued_data_, {}))
            run_data_callbacks(*request, alive, queued);
    }
    if (alive) {
        request->blocked_ = false;
        report(*request);
    }
}

void ubus_request_table::run_data_callbacks(ubus_pending_request& request, const witness& alive, blob_attr container) {
    const ubus_attributes reply{container};
    if (alive && request.on_raw_data)
        request.on_raw_data(reply);
    if (alive && request.on_data && reply[UBUS_ATTR_DATA])
        request.on_data(reply[UBUS_ATTR_DATA]);
}

void ubus_request_table::deliver_status(const ubus_message_header& header, blob_attr container, unique_fd fd) {
    ubus_pending_request* request = find(header);
    if (!request)
        return;

    const witness alive{*request};
    if (fd && request->on_fd)
        request->on_fd(std::move(fd));
    if (!alive || !request->pending())
        return;

    const auto final_status = request->absorb_status(header.peer, ubus_attributes{container});
    request->report_status();
    if (alive && request->pending() && final_status)
        finish(*request, *final_status);
}

void ubus_request_table::finish(ubus_pending_request& request, ubus_status_code status) {
    request.unlink();
    request.status_ = status;
    report(request);
}

// Whoever is waiting for the request, or is delivering its data, reports when done with that.
void ubus_request_table::report(ubus_pending_request& request) {
    if (!request.status_ || request.blocked_ || request.awaited_ || std::exchange(request.reported_, true))
        return;
    if (request.on_complete)
        request.on_complete(*request.status_);
}

void ubus_request_table::fail_all(ubus_status_code status_if_awaited) {
    const ubus_link::hold busy{link_};
    // The requests that the callbacks start come after this mark, and are spared.
    ubus_pending_request mark;
    pending_.push_back(mark);
    while (mark.pending()) {
        ubus_pending_request& request = *pending_.first();
        finish(request, request.awaited_ ? status_if_awaited : UBUS_STATUS_TIMEOUT);
    }
}

void ubus_request_table::abort_all() {
    while (ubus_pending_request* request = pending_.first())
        abort(*request);
}

} // namespace vx
