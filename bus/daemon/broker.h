// The daemon without its listening socket: the clients, and the answer to each of their messages.
#pragma once

#include "bus/daemon/access_lists.h"
#include "bus/daemon/client.h"
#include "bus/daemon/monitors.h"
#include "bus/daemon/registry.h"

namespace vx::ravad {

class broker final : client_host, pinned {
public:
    explicit broker(random_source random) : clients_{random}, registry_{events_, random} {}

    // The socket is non-blocking.
    void add_client(unique_fd socket, credentials who);
    void load_access_lists(std::string_view directory);

private:
    // The status to answer with; nothing when it is for someone else to answer, or for nobody.
    using outcome = std::optional<ubus_status_code>;

    void on_message(client& sender, received_message& message) override;
    void on_sending(const client& receiver, const outgoing_message& message) override;
    void on_closed(client& gone) override;
    outcome dispatch(client& sender, received_message& message);

    // broker_objects.cpp
    static outcome start_lookup(client& sender, const received_message& message);
    bool continue_lookup(client& asker, lookup& state) override;
    void list_object(client& asker, const ubus_message_header& request, const object& listed) const;
    outcome add_object(client& sender, const received_message& message);
    outcome remove_object(client& sender, const received_message& message);
    outcome change_subscription(const client& sender, const received_message& message);
    ubus_status_code subscribe(object& subscriber, object& target) const;
    [[nodiscard]] std::expected<object*, ubus_status_code> own_object(const client& sender, uint32_t id) const;

    // broker_calls.cpp
    outcome invoke(client& sender, received_message& message);
    outcome notify(client& sender, const received_message& message);
    outcome route_reply(const client& sender, received_message& message);

    // broker_methods.cpp: the daemon's own objects
    ubus_status_code invoke_daemon(client& sender, const received_message& message);
    ubus_status_code register_listener(const client& sender, blob_attr arguments);
    ubus_status_code send_event(const client& sender, const received_message& message);
    ubus_status_code query_access_lists(client& sender, const received_message& message) const;
    ubus_status_code control_monitor(client& sender, std::string_view method);

    access_lists access_;
    monitor_list monitors_;
    event_hub events_;
    id_space<client> clients_;
    registry registry_;
};

} // namespace vx::ravad
