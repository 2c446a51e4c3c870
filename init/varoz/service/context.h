// What all services share, and through which they reach the rest of varoz.
#pragma once

#include "bus/ubus.h"
#include "init/varoz/script_queue.h"
#include "init/varoz/service/definition.h"
#include "init/varoz/service/triggers.h"
#include "init/varoz/service/watches.h"

#include <optional>
#include <string_view>

namespace vx::init {

class service_context {
public:
    // Tells the subscribers of the object "service".
    void announce(std::string_view type, std::string_view service, std::optional<std::string_view> instance = {}) const;

    // Raises "service.data.update" for the old members and the new, unless they are the same.
    void announce_data_change(const data_members& before, const data_members& after);

    // Has the service's init script called with "running".
    void report_running(std::string_view service);

    trigger_engine triggers;
    object_watcher watcher{triggers};
    ubus_registered_object* notifier = nullptr;

private:
    static constexpr unsigned max_parallel_scripts = 8;

    script_queue scripts_{max_parallel_scripts};
};

} // namespace vx::init
