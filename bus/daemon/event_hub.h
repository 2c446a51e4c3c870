// Delivers events to the objects that listen for them, once to each however many of its patterns match.
#pragma once

#include "bus/daemon/object.h"

namespace vx::ravad {

class event_hub {
public:
    void listen(object& listener, const name_pattern& pattern);
    void forget(object& listener);

    // The sender's own objects are passed over.
    void send(const client* sender, std::string_view name, const shared_bytes& data);
    // An event of the daemon's.
    void raise(std::string_view name, const blob_buf& data);

private:
    pattern_index<object*> listeners_;
    uint64_t last_event_ = 0;
    uint16_t last_seq_ = 0;
};

} // namespace vx::ravad
