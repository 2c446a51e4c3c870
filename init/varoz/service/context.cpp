/*
 * Links services to the bus, the triggers and their init scripts. Announcements go to subscribers
 * through notifier and are dropped while it is null, whereas data changes are raised as trigger
 * events.
 */
#include "init/varoz/service/context.h"

#include "core/files.h"
#include "init/varoz/service/launch.h"

#include <ranges>

namespace vx::init {

void service_context::announce(std::string_view type, std::string_view service,
                               std::optional<std::string_view> instance) const {
    if (!notifier)
        return;
    blob_buf message;
    blobmsg_add_string(message, "service", service);
    if (instance)
        blobmsg_add_string(message, "instance", *instance);
    ubus_notify(*notifier, type, message.head());
}

// Going through both sets also reports members that were removed; a name present in both is raised
// twice.
void service_context::announce_data_change(const data_members& before, const data_members& after) {
    if (before == after)
        return;
    for (const data_members* members : {&before, &after}) {
        for (const std::string& name : *members | std::views::keys) {
            blob_buf event;
            blobmsg_add_string(event, "name", name);
            triggers.raise("service.data.update", event.head());
        }
    }
}

// The name becomes part of a path, so it is checked first. A service without such a script is
// passed over silently.
void service_context::report_running(std::string_view service) {
    const std::string script = concat("/etc/init.d/", service);
    if (is_safe_file_name(service) && path_exists(script))
        scripts_.add_once(script, "running");
}

} // namespace vx::init
