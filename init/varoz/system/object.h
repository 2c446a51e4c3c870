// The bus object "system": the machine's identity and figures, its watchdog, rebooting and upgrading.
#pragma once

#include "bus/ubus.h"
#include "init/common/watchdog.h"
#include "init/varoz/system/firmware.h"

#include <list>
#include <optional>

namespace vx::init {

// What only PID 1 can do. Without it "reboot" and "sysupgrade" are not supported.
struct machine_control {
    delegate<void()> reboot;
    // Tells all services and consoles to end, and returns how long they may take.
    delegate<seconds()> stop_everything;
};

class system_object {
public:
    system_object(watchdog& dog, std::optional<machine_control> machine);

    void publish(ubus_connection& bus);

private:
    ubus_status_code board(ubus_incoming_request& request, blob_attr message) const;
    ubus_status_code reboot(ubus_incoming_request& request, blob_attr message) const;
    ubus_status_code control_watchdog(ubus_incoming_request& request, blob_attr message);
    ubus_status_code validate_image(ubus_incoming_request& request, blob_attr message);
    ubus_status_code sysupgrade(ubus_incoming_request& request, blob_attr message);

    // A call that waits for the validation script; "sysupgrade" keeps its arguments for what comes after.
    struct waiting_call {
        ubus_incoming_request request;
        owned_blob upgrade;
        std::optional<firmware_validation> validation;
    };

    void validate(ubus_incoming_request& request, std::string_view image, blob_attr arguments);
    void on_validated(waiting_call& call, firmware_validation::result&& validation);
    ubus_status_code upgrade(const ubus_incoming_request& request, blob_attr arguments, blob_attr validation);

    watchdog& dog_;
    std::optional<machine_control> machine_;
    bool booted_from_initramfs_;
    ubus_registered_object object_;
    std::list<waiting_call> waiting_;
};

} // namespace vx::init
