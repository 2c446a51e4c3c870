#include "init/varoz/service/registry.h"

#include "init/varoz/log.h"

#include <algorithm>
#include <ranges>

namespace vx::init {
namespace {

// Visits the values of a map. The visit may erase the value that it is given.
template <typename Map, typename Visit>
void for_each_erasable(Map& map, Visit visit) {
    for (auto next = map.begin(); next != map.end();)
        visit((next++)->second);
}

std::vector<validator> parse_validators(blob_attr entries) {
    constexpr blobmsg_policy_entry policy[] = {
        {"package", BLOBMSG_TYPE_STRING},
        {"type", BLOBMSG_TYPE_STRING},
        {"data", BLOBMSG_TYPE_TABLE},
    };

    std::vector<validator> validators;
    for (const blob_attr entry : blobmsg_children(entries)) {
        const auto [package, type, rules] = blobmsg_fields(policy, entry);
        if (blobmsg_type_of(entry) == BLOBMSG_TYPE_TABLE && package && type && rules)
            validators.emplace_back(std::string{blobmsg_get_string(package)}, std::string{blobmsg_get_string(type)},
                                    parse_text_table(rules));
    }
    return validators;
}

void add_validators(blob_buf& out, const std::vector<validator>& validators) {
    const auto array = blobmsg_array(out, "validate");
    for (const validator& entry : validators) {
        const auto table = blobmsg_table(out);
        blobmsg_add_string(out, "package", entry.package);
        blobmsg_add_string(out, "type", entry.type);
        add_text_table(out, "rules", entry.rules);
    }
}

} // namespace

// --- A service ---

service_record::service_record(service_context& context, std::string name, delegate<void(service_record&)> on_gone)
    : context_{context}, name_{std::move(name)}, on_gone_{on_gone} {}

instance_record* service_record::find(std::string_view instance) {
    const auto found = instances_.find(instance);
    return found != instances_.end() ? &found->second : nullptr;
}

void service_record::apply(blob_attr definition, update_mode mode) {
    const auto [name, script, instances, triggers, validate, autostart, data] =
        blobmsg_fields(service_definition_policy, definition);

    deleted_ = false;
    autostart_ = blobmsg_get_bool(autostart, autostart_);
    if (triggers) {
        trigger_definitions_ = owned_blob{triggers};
        triggers_ = context_.triggers.add(triggers);
    }
    if (validate)
        validators_ = parse_validators(validate);
    if (instances) {
        if (mode == update_mode::replace)
            begin_update();
        for (const blob_attr table : blobmsg_children(instances))
            define_instance(table);
        if (mode == update_mode::replace)
            complete_update();
    }
    if (data)
        set_data(parse_data(data));
}

void service_record::define_instance(blob_attr table) {
    if (blobmsg_type_of(table) != BLOBMSG_TYPE_TABLE)
        return;
    const std::string name{blobmsg_name(table)};
    const auto [entry, is_new] =
        instances_.try_emplace(name, context_, name_, name, bind<&service_record::forget>(this));
    instance_record& instance = entry->second;
    instance_definition definition = parse_instance(table, instance.label());

    instance.version = version_;
    if (is_new) {
        instance.define(std::move(definition));
        if (autostart_) {
            ulog(debug(2), "Start instance %s\n", instance.label().c_str());
            instance.start();
        }
    } else {
        ulog(debug(2), "Update instance %s\n", instance.label().c_str());
        instance.update(std::move(definition));
    }
    context_.triggers.raise("instance.update", {});
}

void service_record::set_data(data_members data) {
    const data_members old = std::exchange(data_, std::move(data));
    context_.announce_data_change(old, data_);
}

void service_record::complete_update() {
    // Losing the last instance must not end a deleted service under this walk.
    const bool deleted = std::exchange(deleted_, false);
    for_each_erasable(instances_, [this](instance_record& instance) {
        if (instance.version != version_)
            remove_instance(instance);
    });
    deleted_ = deleted;
    leave_if_done();
}

void service_record::remove_instance(instance_record& instance) {
    ulog(debug(2), "Stop instance %s\n", instance.label().c_str());
    context_.triggers.raise("instance.update", {});
    instance.remove();
}

void service_record::remove() {
    set_data({});
    deleted_ = true;
    begin_update();
    complete_update();
}

void service_record::forget(instance_record& instance) {
    instances_.erase(instances_.find(instance.name()));
    leave_if_done();
}

void service_record::leave_if_done() {
    if (deleted_ && instances_.empty())
        on_gone_(*this);
}

void service_record::dump(blob_buf& out, bool verbose) const {
    const auto table = blobmsg_table(out, name_);
    if (!autostart_)
        blobmsg_add_bool(out, "autostart", false);
    add_data(out, data_);
    if (!instances_.empty()) {
        const auto instances = blobmsg_table(out, "instances");
        for (const instance_record& instance : instances_ | std::views::values)
            instance.dump(out, verbose);
    }
    if (verbose && trigger_definitions_)
        blobmsg_add_blob(out, trigger_definitions_);
    if (verbose && !validators_.empty())
        add_validators(out, validators_);
}

// --- The registry ---

service_record* service_registry::find(std::string_view name) {
    const auto found = services_.find(name);
    return found != services_.end() ? &found->second : nullptr;
}

ubus_status_code service_registry::define(blob_attr definition, update_mode mode) {
    const blob_attr given_name = blobmsg_find(definition, "name", BLOBMSG_TYPE_STRING);
    if (!given_name)
        return UBUS_STATUS_INVALID_ARGUMENT;

    const std::string name{blobmsg_get_string(given_name)};
    const auto [entry, is_new] = services_.try_emplace(name, context_, name, bind<&service_registry::forget>(this));
    ulog(debug(2), is_new ? "Create service %s\n" : "Update service %s\n", name.c_str());
    entry->second.apply(definition, mode);

    if (is_new || blobmsg_find(definition, "instances", BLOBMSG_TYPE_TABLE))
        context_.report_running(name);
    if (is_new)
        context_.announce(concat(kind_, ".start"), name);
    return UBUS_STATUS_OK;
}

seconds service_registry::remove_all() {
    seconds longest = 0s;
    for_each_erasable(services_, [&longest](service_record& service) {
        for (const instance_record& instance : service.instances() | std::views::values)
            longest = std::max(longest, instance.definition().process.term_timeout);
        service.remove();
    });
    return longest;
}

void service_registry::forget(service_record& service) {
    context_.announce(concat(kind_, ".stop"), service.name());
    services_.erase(services_.find(service.name()));
}

} // namespace vx::init
