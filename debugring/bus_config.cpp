#include "debugring/bus_config.h"

namespace vx {
namespace {

constexpr std::string_view collector_object = "udebug";
constexpr milliseconds request_timeout = 1000ms;

// Settings are strings that begin with a decimal number; one that does not counts as 0.
uint32_t setting(blob_attr settings, std::string_view name, uint32_t when_absent) {
    const blob_attr member = blobmsg_find(settings, name, BLOBMSG_TYPE_STRING);
    std::string_view text = blobmsg_get_string(member);
    return member ? take_number<uint32_t>(text).value_or(0) : when_absent;
}

uint32_t or_default(uint32_t value, uint32_t default_value) {
    return value != 0 ? value : default_value;
}

void configure(udebug_context& context, udebug_ubus_ring& ring, blob_attr settings, bool enabled) {
    const std::string_view name = ring.info.name;
    const bool on = enabled && setting(settings, name, 1) != 0;
    const uint32_t size = or_default(setting(settings, concat(name, "_size"), 0), ring.default_size);
    const uint32_t entries = or_default(setting(settings, concat(name, "_entries"), 0), ring.default_entries);
    if (on == static_cast<bool>(ring.buf) && size == ring.size && entries == ring.entries)
        return;

    udebug_buf_free(ring.buf);
    ring.size = size;
    ring.entries = entries;
    if (on)
        udebug_ubus_ring_init(context, ring);
}

} // namespace

void udebug_ubus_ring_init(udebug_context& context, udebug_ubus_ring& ring) {
    ring.size = or_default(ring.size, ring.default_size);
    ring.entries = or_default(ring.entries, ring.default_entries);
    if (udebug_buf_init(ring.buf, ring.entries, ring.size) == 0)
        udebug_buf_add(context, ring.buf, ring.info);
}

void udebug_ubus_apply_config(udebug_context& context, std::span<udebug_ubus_ring> rings, blob_attr settings,
                              bool enabled) {
    for (udebug_ubus_ring& ring : rings)
        configure(context, ring, settings, enabled);
}

udebug_ubus::udebug_ubus()
    : subscriber_{bind<&udebug_ubus::on_notify>(this), {}, bind<&udebug_ubus::on_new_object>(this)} {}

bool udebug_ubus::on_new_object(zstring_view path) {
    if (path != collector_object)
        return false;
    uloop_timeout_set(request_timer_, 1ms);
    return true;
}

ubus_status_code udebug_ubus::on_notify(ubus_incoming_request& request, blob_attr message) {
    if (request.method == "config")
        on_config(message);
    return UBUS_STATUS_OK;
}

// The answer is not waited for: a stuck collector must not hold up the daemon.
void udebug_ubus::request_config() {
    ubus_connection* bus = subscriber_.connection();
    if (!bus)
        return;
    if (const auto collector = ubus_lookup_id(*bus, collector_object)) {
        ubus_invoke_async(*bus, *collector, "get_config", {}, request_);
        uloop_timeout_set(request_limit_, request_timeout);
    }
}

void udebug_ubus::on_config(blob_attr message) {
    const blob_attr services = blobmsg_find(message, "service", BLOBMSG_TYPE_TABLE);
    if (const blob_attr settings = blobmsg_find(services, service_, BLOBMSG_TYPE_TABLE))
        apply_(settings, setting(settings, "enabled", 0) != 0);
}

void udebug_ubus_init(udebug_ubus& glue, ubus_connection& bus, std::string_view service, udebug_ubus::callback apply) {
    udebug_ubus_free(glue);
    glue.service_ = service;
    glue.apply_ = apply;
    ubus_register_subscriber(bus, glue.subscriber_);
}

void udebug_ubus_free(udebug_ubus& glue) {
    uloop_timeout_cancel(glue.request_timer_);
    uloop_timeout_cancel(glue.request_limit_);
    ubus_abort_request(glue.request_);
    if (glue.subscriber_.connection())
        ubus_remove_object(glue.subscriber_);
}

} // namespace vx
