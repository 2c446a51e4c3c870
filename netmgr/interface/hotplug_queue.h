// Which interface event the hotplug scripts get next. They run one at a time, and an interface has at most one event
// waiting, so events that arrive meanwhile are merged.
#pragma once

#include "netmgr/interface/interface.h"

#include <deque>

namespace vx::netmgr {

class hotplug_queue {
public:
    struct entry {
        std::string interface;
        interface_event event;
        unsigned updated = 0; // of all the updates that it stands for

        bool operator==(const entry&) const = default;
    };

    void push(const entry& added);
    // For an interface that is gone.
    void forget(std::string_view interface_name);

    // Ends the running entry, and makes the next one that; null when none is waiting.
    const entry* advance();
    [[nodiscard]] const entry* running() const { return running_ ? &*running_ : nullptr; }

private:
    std::deque<entry> waiting_;
    std::optional<entry> running_;
};

} // namespace vx::netmgr
