// Services by name. A service is a group of instances with triggers, validation rules and data. One that is deleted
// stays until its last process has ended, and a new definition in the meantime revives it.
#pragma once

#include "init/varoz/service/context.h"
#include "init/varoz/service/instance.h"

#include <map>
#include <string>
#include <vector>

namespace vx::init {

inline constexpr blobmsg_policy_entry service_definition_policy[] = {
    {"name", BLOBMSG_TYPE_STRING},    {"script", BLOBMSG_TYPE_STRING},  {"instances", BLOBMSG_TYPE_TABLE},
    {"triggers", BLOBMSG_TYPE_ARRAY}, {"validate", BLOBMSG_TYPE_ARRAY}, {"autostart", BLOBMSG_TYPE_BOOL},
    {"data", BLOBMSG_TYPE_TABLE},
};

// What becomes of the instances that a definition does not name.
enum class update_mode : uint8_t { replace, extend };

// The options that a service reads from sections of one type, with their type expressions.
struct validator {
    std::string package;
    std::string type;
    text_table rules;
};

class service_record {
public:
    using instance_map = std::map<std::string, instance_record, std::less<>>;

    // `on_gone` is called when the service has been deleted and has no instance left. It destroys the record.
    service_record(service_context& context, std::string name, delegate<void(service_record&)> on_gone);

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const data_members& data() const { return data_; }
    [[nodiscard]] const std::vector<validator>& validators() const { return validators_; }
    [[nodiscard]] instance_map& instances() { return instances_; }
    [[nodiscard]] instance_record* find(std::string_view instance);

    void apply(blob_attr definition, update_mode mode);
    void set_data(data_members data);

    // Instances that are not defined again between these two are removed.
    void begin_update() { ++version_; }
    void complete_update();

    // These two may destroy the record before they return.
    void remove_instance(instance_record& instance);
    void remove();

    void dump(blob_buf& out, bool verbose) const;

private:
    void define_instance(blob_attr table);
    void forget(instance_record& instance);
    void leave_if_done();

    service_context& context_;
    std::string name_;
    delegate<void(service_record&)> on_gone_;

    bool autostart_ = true;
    bool deleted_ = false;
    unsigned version_ = 0;
    owned_blob trigger_definitions_;
    trigger_set triggers_;
    std::vector<validator> validators_;
    data_members data_;
    instance_map instances_;
};

class service_registry {
public:
    using service_map = std::map<std::string, service_record, std::less<>>;

    // `kind` is "service" or "container", as in the notification "<kind>.start".
    service_registry(service_context& context, std::string_view kind) : context_{context}, kind_{kind} {}

    [[nodiscard]] service_map& all() { return services_; }
    [[nodiscard]] service_record* find(std::string_view name);

    // Creates or updates the service that the message names.
    ubus_status_code define(blob_attr definition, update_mode mode);

    // Removes every service, and returns the longest time that a process is allowed for ending.
    seconds remove_all();

private:
    void forget(service_record& service);

    service_context& context_;
    std::string_view kind_;
    service_map services_;
};

} // namespace vx::init
