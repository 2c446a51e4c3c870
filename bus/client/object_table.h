// Inside the library: the objects of one connection, and the way of incoming messages to them.
#pragma once

#include "bus/client/object.h"

#include <list>

namespace vx {

// A type that the daemon keeps for as long as one of our objects has it.
struct ubus_object_signature {
    owned_blob methods;
    uint32_t id = 0;
    unsigned users = 0;
};

class ubus_object_table : pinned {
public:
    explicit ubus_object_table(ubus_link& link) : link_{link} {}

    [[nodiscard]] ubus_link& link() const { return link_; }
    [[nodiscard]] bool has(uint32_t id) const { return by_id_.find(id) != nullptr; }

    ubus_status_code add(ubus_registered_object& object);
    static ubus_status_code remove(ubus_registered_object& object);
    static void remove_without_waiting(ubus_registered_object& object);

    // Around a reconnect: the objects stay in the table, and get new ids.
    void forget_ids();
    void add_all_again();

    void release_all();

    // A call, or news of subscriptions.
    void deliver(const ubus_message_header& header, blob_attr container, unique_fd fd);

    ubus_handler channel_handler;

private:
    ubus_status_code publish(ubus_registered_object& object);
    [[nodiscard]] uint32_t known_type(blob_attr methods) const;
    ubus_object_signature& use_signature(uint32_t type, blob_attr methods);
    void forget_id(ubus_registered_object& object);
    void release(ubus_registered_object& object);

    void invoke(const ubus_registered_object* object, const ubus_message_header& header, const ubus_attributes& call,
                unique_fd fd);
    ubus_status_code run_handler(const ubus_registered_object* object, ubus_incoming_request& request,
                                 const ubus_attributes& call) const;

    ubus_link& link_;
    safe_list<ubus_registered_object, ubus_object_table> members_;
    avl_index<ubus_registered_object, &ubus_registered_object::id> by_id_;
    std::list<ubus_object_signature> signatures_;
};

} // namespace vx
