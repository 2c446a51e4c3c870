#include "init/varoz/system/object.h"

#include "core/files.h"
#include "init/common/upgrade.h"
#include "init/varoz/bus_link.h"
#include "init/varoz/system/board.h"

#include <csignal>
#include <cstdlib>

namespace vx::init {
namespace {

constexpr blobmsg_policy_entry watchdog_policy[] = {
    {"frequency", BLOBMSG_TYPE_INT32},
    {"timeout", BLOBMSG_TYPE_INT32},
    {"magicclose", BLOBMSG_TYPE_BOOL},
    {"stop", BLOBMSG_TYPE_BOOL},
};
constexpr blobmsg_policy_entry signal_policy[] = {{"pid", BLOBMSG_TYPE_INT32}, {"signum", BLOBMSG_TYPE_INT32}};
constexpr blobmsg_policy_entry validate_policy[] = {{"path", BLOBMSG_TYPE_STRING}};
constexpr blobmsg_policy_entry sysupgrade_policy[] = {
    {"path", BLOBMSG_TYPE_STRING},   {"force", BLOBMSG_TYPE_BOOL},     {"backup", BLOBMSG_TYPE_STRING},
    {"prefix", BLOBMSG_TYPE_STRING}, {"command", BLOBMSG_TYPE_STRING}, {"options", BLOBMSG_TYPE_TABLE},
};

ubus_status_code info(ubus_incoming_request& request, blob_attr /*message*/) {
    blob_buf reply;
    return add_resource_figures(reply) ? ubus_send_reply(request, reply.head()) : UBUS_STATUS_UNKNOWN_ERROR;
}

ubus_status_code signal_process(ubus_incoming_request& /*request*/, blob_attr message) {
    const auto [pid, signum] = blobmsg_fields(signal_policy, message);
    if (!pid || !signum)
        return UBUS_STATUS_INVALID_ARGUMENT;
    // The caller learns only whether the request was whole, not what became of the signal.
    kill(blobmsg_get_i32(pid), blobmsg_get_i32(signum));
    return UBUS_STATUS_OK;
}

std::optional<seconds> seconds_of(blob_attr number) {
    return number ? std::optional{seconds{blobmsg_get_i32(number)}} : std::nullopt;
}

ubus_status_code refuse(const ubus_incoming_request& request, const upgrade_refusal& refusal) {
    blob_buf reply;
    {
        const auto error = blobmsg_table(reply, "error");
        blobmsg_add_string(reply, "message", refusal.message);
    }
    ubus_send_reply(request, reply.head());
    return refusal.status;
}

bool holds_upgraded(std::string_view prefix) {
    const std::string program = concat(prefix, "/sbin/upgraded");
    return !prefix.empty() && is_regular_file(program) && access(program.c_str(), X_OK) == 0;
}

} // namespace

system_object::system_object(watchdog& dog, std::optional<machine_control> machine)
    : dog_{dog}, machine_{machine}, booted_from_initramfs_{getenv("INITRAMFS") != nullptr} {
    unsetenv("INITRAMFS");

    object_.name = "system";
    object_.methods = {
        {"board", bind<&system_object::board>(this)},
        {"info", &info},
        {"reboot", bind<&system_object::reboot>(this)},
        {"watchdog", bind<&system_object::control_watchdog>(this), watchdog_policy},
        {"signal", &signal_process, signal_policy},
        {"validate_firmware_image", bind<&system_object::validate_image>(this), validate_policy},
        {"sysupgrade", bind<&system_object::sysupgrade>(this), sysupgrade_policy},
    };
}

void system_object::publish(ubus_connection& bus) {
    add_object(bus, object_);
}

ubus_status_code system_object::board(ubus_incoming_request& request, blob_attr /*message*/) const {
    blob_buf reply;
    add_board_identity(reply, booted_from_initramfs_);
    return ubus_send_reply(request, reply.head());
}

ubus_status_code system_object::reboot(ubus_incoming_request& request, blob_attr /*message*/) const {
    if (!machine_)
        return UBUS_STATUS_NOT_SUPPORTED;
    // With no shutdown scripts to wait for, the call below does not return.
    ubus_incoming_request answered = ubus_defer_request(request);
    ubus_complete_deferred_request(answered, UBUS_STATUS_OK);
    machine_->reboot();
    return UBUS_STATUS_OK;
}

ubus_status_code system_object::control_watchdog(ubus_incoming_request& request, blob_attr message) {
    const auto [frequency, timeout, magic_close, stop] = blobmsg_fields(watchdog_policy, message);
    if (!message || blobmsg_get_i32(frequency) < 0 || blobmsg_get_i32(timeout) < 0)
        return UBUS_STATUS_INVALID_ARGUMENT;

    dog_.change_timing(seconds_of(frequency), seconds_of(timeout));
    dog_.magic_close = blobmsg_get_bool(magic_close, dog_.magic_close);
    if (stop && blobmsg_get_bool(stop))
        dog_.stop();
    else if (stop)
        dog_.resume();

    blob_buf reply;
    blobmsg_add_string(reply, "status", dog_.status());
    blobmsg_add_u32(reply, "timeout", static_cast<uint32_t>(dog_.timing().timeout.count()));
    blobmsg_add_u32(reply, "frequency", static_cast<uint32_t>(dog_.timing().frequency.count()));
    blobmsg_add_bool(reply, "magicclose", dog_.magic_close);
    return ubus_send_reply(request, reply.head());
}

ubus_status_code system_object::validate_image(ubus_incoming_request& request, blob_attr message) {
    const auto [path] = blobmsg_fields(validate_policy, message);
    if (!path)
        return UBUS_STATUS_INVALID_ARGUMENT;
    validate(request, blobmsg_get_string(path), {});
    return UBUS_STATUS_OK;
}

ubus_status_code system_object::sysupgrade(ubus_incoming_request& request, blob_attr message) {
    const auto [path, force, backup, prefix, command, options] = blobmsg_fields(sysupgrade_policy, message);
    if (!path || !prefix)
        return UBUS_STATUS_INVALID_ARGUMENT;
    validate(request, blobmsg_get_string(path), message);
    return UBUS_STATUS_OK;
}

void system_object::validate(ubus_incoming_request& request, std::string_view image, blob_attr arguments) {
    waiting_call& call = waiting_.emplace_back(ubus_defer_request(request), owned_blob{arguments});
    firmware_validation& validation = call.validation.emplace(
        [this, &call](firmware_validation::result&& outcome) { on_validated(call, std::move(outcome)); });
    if (const auto started = validation.start(validation_command(image)); !started)
        on_validated(call, std::unexpected{started.error()});
}

void system_object::on_validated(waiting_call& call, firmware_validation::result&& validation) {
    ubus_status_code status = UBUS_STATUS_UNKNOWN_ERROR;
    if (call.upgrade && !validation)
        status = refuse(call.request, {UBUS_STATUS_UNKNOWN_ERROR, validation.error()});
    else if (call.upgrade)
        status = upgrade(call.request, call.upgrade, validation->head());
    else if (validation)
        status = ubus_send_reply(call.request, validation->head());
    ubus_complete_deferred_request(call.request, status);
    std::erase_if(waiting_, [&](const waiting_call& waiting) { return &waiting == &call; });
}

ubus_status_code system_object::upgrade(const ubus_incoming_request& request, blob_attr arguments,
                                        blob_attr validation) {
    const auto [path, force, backup, prefix, command, options] = blobmsg_fields(sysupgrade_policy, arguments);
    const upgrade_request handover{std::string{blobmsg_get_string(prefix)}, std::string{blobmsg_get_string(path)},
                                   command ? std::string{blobmsg_get_string(command)} : std::string{}};

    if (const auto refusal = refusal_for(validation, blobmsg_get_bool(force), static_cast<bool>(backup)))
        return refuse(request, *refusal);
    if (!holds_upgraded(handover.prefix))
        return refuse(request, {UBUS_STATUS_UNKNOWN_ERROR, "The prefix holds no executable sbin/upgraded"});
    if (!machine_)
        return refuse(request, {UBUS_STATUS_NOT_SUPPORTED, "Only PID 1 can upgrade the system"});

    // There is no way back from here: the bus is among what is stopped.
    if (backup)
        setenv("UPGRADE_BACKUP", blobmsg_get_string(backup).c_str(), 1);
    export_upgrade_options(options);
    dog_.sleep_for(machine_->stop_everything());
    exec_upgraded(handover, dog_);

    machine_->reboot();
    return UBUS_STATUS_UNKNOWN_ERROR;
}

} // namespace vx::init
