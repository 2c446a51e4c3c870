// The clients that get a copy of all traffic.
#pragma once

#include "bus/daemon/client.h"

#include <vector>

namespace vx::ravad {

class monitor_list {
public:
    enum class direction : uint8_t { received, sent };

    void add(client& watcher);
    void remove(const client& watcher);

    // Wrapped up in a copy, a message near the size limit is too long, and is left out.
    void copy(const client& party, direction way, const ubus_message_header& header, const ubus_message_pieces& message,
              size_t container_offset);

private:
    struct monitor {
        client* watcher;
        uint16_t last_seq = 0;
    };

    std::vector<monitor> monitors_;
};

} // namespace vx::ravad
