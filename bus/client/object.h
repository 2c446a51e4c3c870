// Publishing objects. An object's signature, which lookups show, is made from the policies of its methods. Objects
// with the same signature share one type in the daemon.
#pragma once

#include "bus/client/connection.h"
#include "bus/client/incoming.h"
#include "core/avl.h"
#include "core/blobmsg.h"
#include "core/safe_list.h"

#include <string>
#include <vector>

namespace vx {

class ubus_object_table;
struct ubus_object_signature;

struct ubus_method_entry {
    std::string name; // empty: any method
    ubus_handler handler;
    blobmsg_policy policy{}; // must outlive the object
    uint32_t mask = 0;       // bit i shows entry i of the policy in the signature; 0 shows all
};

class VX_EXPORT ubus_registered_object : public avl_entry, public safe_list_node<ubus_object_table> {
public:
    ubus_registered_object() = default;
    ubus_registered_object(std::string path, std::vector<ubus_method_entry> method_table)
        : name{std::move(path)}, methods{std::move(method_table)} {}
    // Withdraws the object without waiting for the daemon.
    virtual ~ubus_registered_object();

    // 0 while it is not on the bus.
    [[nodiscard]] uint32_t id() const { return id_; }
    [[nodiscard]] bool has_subscribers() const { return has_subscribers_; }
    // The connection that it was added to, or null.
    [[nodiscard]] ubus_connection* connection() const;

    // Set these two before the object is added. One without a name is reached by its id alone.
    std::string name;
    std::vector<ubus_method_entry> methods;

    // The first subscriber has come, or the last has gone.
    delegate<void()> on_subscribers_changed;

private:
    friend class ubus_object_table;

    // What only subscribers care about.
    virtual void target_removed(uint32_t /*target*/) {}
    virtual void left_bus() {}

    ubus_object_table* table_ = nullptr;
    ubus_object_signature* signature_ = nullptr;
    uint32_t id_ = 0;
    bool has_subscribers_ = false;
};

// An object that is on this connection already stays as it is.
VX_EXPORT ubus_status_code ubus_add_object(ubus_connection& bus, ubus_registered_object& object);
// Also for listeners and subscribers. The object has left its connection, whatever the daemon answers.
VX_EXPORT ubus_status_code ubus_remove_object(ubus_registered_object& object);

} // namespace vx
