#include "bus/daemon/event_hub.h"

namespace vx::ravad {

void event_hub::listen(object& listener, const name_pattern& pattern) {
    listener.event_patterns.push_back(listeners_.add(pattern, &listener));
}

void event_hub::forget(object& listener) {
    for (const auto pattern : std::exchange(listener.event_patterns, {}))
        listeners_.erase(pattern);
}

void event_hub::send(const client* sender, std::string_view name, const shared_bytes& data) {
    ++last_event_;
    listeners_.for_each_covering({name}, [&](object* listener) {
        if (&listener->owner == sender || std::exchange(listener->last_event, last_event_) == last_event_)
            return;
        blob_buf attributes;
        blob_put_u32(attributes, UBUS_ATTR_OBJID, listener->id);
        blob_put_string(attributes, UBUS_ATTR_METHOD, name);
        listener->owner.send({{UBUS_MSG_INVOKE, ++last_seq_}, attributes, UBUS_ATTR_DATA, data});
    });
}

void event_hub::raise(std::string_view name, const blob_buf& data) {
    send(nullptr, name, shared_bytes::copy_of(data.head().payload()));
}

} // namespace vx::ravad
