// All objects with their types, paths and subscriptions. It tells the clients of each change that concerns them;
// whether a change is allowed is for the caller to decide.
#pragma once

#include "bus/daemon/event_hub.h"
#include "bus/daemon/id_space.h"
#include "bus/daemon/object.h"

namespace vx::ravad {

class registry {
public:
    using path_index = avl_index<object, &object::sort_key>;

    registry(event_hub& events, random_source random) : events_{events}, objects_{random}, types_{random} {}

    [[nodiscard]] object* find(uint32_t id) const { return objects_.find(id); }
    [[nodiscard]] const path_index& paths() const { return paths_; }

    // The type is the one with `type_id`, if that is given, or else a new one if there is a signature. Null when the
    // path is taken or the signature is malformed.
    object* add(client& owner, std::optional<std::string_view> path, std::optional<uint32_t> type_id,
                blob_attr signature);
    // Raises the event of an added object that has a path; its owner is to have had the reply first.
    void announce_added(const object& added) { announce(ubus_event_object_add, added); }
    void remove(object& removed);

    static void subscribe(object& subscriber, object& target);
    // Ends one subscription; false when there is none.
    static bool unsubscribe(object& subscriber, object& target);

private:
    object_type* make_type(blob_attr signature);
    void announce(std::string_view event, const object& about);

    event_hub& events_;
    path_index paths_;
    id_space<object> objects_;
    id_space<object_type> types_;
};

} // namespace vx::ravad
