// A client's object, as the daemon knows it.
#pragma once

#include "bus/daemon/client.h"
#include "bus/daemon/pattern_index.h"
#include "core/avl.h"

#include <optional>
#include <vector>

namespace vx::ravad {

// A signature, shared by the objects that name its id. It ends with the last of them.
struct object_type {
    uint32_t id;
    owned_blob methods;
    unsigned users = 0;
};

struct object : avl_entry, list_node<client> {
    object(uint32_t object_id, client& owning_client) : id{object_id}, owner{owning_client} {}

    [[nodiscard]] std::string_view sort_key() const { return path ? *path : std::string_view{}; }

    const uint32_t id;
    client& owner;
    object_type* type = nullptr;
    std::optional<std::string> path;

    // A subscription is an element in each of two lists; there may be several between the same two objects.
    std::vector<object*> subscribers;
    std::vector<object*> targets;
    uint16_t last_seq = 0; // of the daemon's messages about subscriptions

    std::vector<pattern_index<object*>::handle> event_patterns;
    uint64_t last_event = 0;
};

[[nodiscard]] constexpr bool is_daemon_object(uint32_t id) {
    return id >= UBUS_SYSTEM_OBJECT_EVENT && id <= UBUS_SYSTEM_OBJECT_MONITOR;
}

} // namespace vx::ravad
