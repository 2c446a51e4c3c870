#include "init/varoz/service/objects.h"

#include "core/files.h"
#include "init/varoz/bus_link.h"
#include "init/varoz/log.h"

#include <algorithm>
#include <csignal>
#include <ranges>
#include <sys/utsname.h>

namespace vx::init {
namespace {

constexpr blobmsg_policy_entry name_entry{"name", BLOBMSG_TYPE_STRING};
constexpr blobmsg_policy_entry instance_entry{"instance", BLOBMSG_TYPE_STRING};
constexpr blobmsg_policy_entry type_entry{"type", BLOBMSG_TYPE_STRING};
constexpr blobmsg_policy_entry data_entry{"data", BLOBMSG_TYPE_TABLE};

constexpr blobmsg_policy_entry name_policy[] = {name_entry};
constexpr blobmsg_policy_entry instance_policy[] = {name_entry, instance_entry};
constexpr blobmsg_policy_entry list_policy[] = {name_entry, {"verbose", BLOBMSG_TYPE_BOOL}};
constexpr blobmsg_policy_entry signal_policy[] = {name_entry, instance_entry, {"signal", BLOBMSG_TYPE_INT32}};
constexpr blobmsg_policy_entry event_policy[] = {type_entry, data_entry};
constexpr blobmsg_policy_entry validate_policy[] = {
    {"package", BLOBMSG_TYPE_STRING}, type_entry, {"service", BLOBMSG_TYPE_STRING}};
constexpr blobmsg_policy_entry get_data_policy[] = {name_entry, instance_entry, type_entry};
constexpr blobmsg_policy_entry set_data_policy[] = {name_entry, instance_entry, data_entry};
constexpr blobmsg_policy_entry state_policy[] = {{"spawn", BLOBMSG_TYPE_BOOL}, name_entry};
constexpr blobmsg_policy_entry watchdog_policy[] = {
    {"mode", BLOBMSG_TYPE_INT32}, {"timeout", BLOBMSG_TYPE_INT32}, name_entry, instance_entry};

// An argument that narrows a reply lets everything pass when it is absent.
bool passes(blob_attr filter, std::string_view name) {
    return !filter || blobmsg_get_string(filter) == name;
}

service_record* find_service(service_registry& registry, blob_attr name) {
    return name ? registry.find(blobmsg_get_string(name)) : nullptr;
}

// Why find_service has found nothing.
ubus_status_code no_service(blob_attr name) {
    return name ? UBUS_STATUS_NOT_FOUND : UBUS_STATUS_INVALID_ARGUMENT;
}

instance_record* find_instance(service_record& service, blob_attr name) {
    instance_record* instance = service.find(blobmsg_get_string(name));
    if (!instance)
        ulog(LOG_ERR, "instance %s not found\n", blobmsg_get_string(name).c_str());
    return instance;
}

// --- The methods that need only a registry ---

using registry_method = ubus_status_code(service_registry&, ubus_incoming_request&, blob_attr message);

ubus_handler on(service_registry& registry, registry_method* method) {
    return [&registry, method](ubus_incoming_request& request, blob_attr message) {
        return method(registry, request, message);
    };
}

template <update_mode Mode>
ubus_status_code define(service_registry& registry, ubus_incoming_request&, blob_attr message) {
    return registry.define(message, Mode);
}

ubus_status_code list(service_registry& registry, ubus_incoming_request& request, blob_attr message) {
    const auto [name, verbose] = blobmsg_fields(list_policy, message);
    blob_buf reply;
    for (const service_record& service : registry.all() | std::views::values) {
        if (passes(name, service.name()))
            service.dump(reply, blobmsg_get_bool(verbose));
    }
    return ubus_send_reply(request, reply.head());
}

ubus_status_code remove(service_registry& registry, ubus_incoming_request&, blob_attr message) {
    const auto [name, instance_name] = blobmsg_fields(instance_policy, message);
    service_record* service = find_service(registry, name);
    if (!service)
        return no_service(name);

    if (!instance_name)
        service->remove();
    else if (instance_record* instance = find_instance(*service, instance_name))
        service->remove_instance(*instance);
    else
        return UBUS_STATUS_NOT_FOUND;
    return UBUS_STATUS_OK;
}

ubus_status_code signal(service_registry& registry, ubus_incoming_request&, blob_attr message) {
    const auto [name, instance_name, number] = blobmsg_fields(signal_policy, message);
    const int signo = number ? blobmsg_get_i32(number) : SIGHUP;
    service_record* service = find_service(registry, name);
    if (!service)
        return no_service(name);

    if (instance_name) {
        const instance_record* instance = find_instance(*service, instance_name);
        return instance ? instance->signal(signo) : UBUS_STATUS_NOT_FOUND;
    }
    ubus_status_code status = UBUS_STATUS_OK;
    for (const instance_record& instance : service->instances() | std::views::values)
        status = instance.signal(signo);
    return status;
}

template <void (service_record::*Step)()>
ubus_status_code update_step(service_registry& registry, ubus_incoming_request&, blob_attr message) {
    const auto [name] = blobmsg_fields(name_policy, message);
    service_record* service = find_service(registry, name);
    if (!service)
        return no_service(name);
    (service->*Step)();
    return UBUS_STATUS_OK;
}

ubus_status_code get_data(service_registry& registry, ubus_incoming_request& request, blob_attr message) {
    const auto [name, instance_name, type] = blobmsg_fields(get_data_policy, message);

    blob_buf reply;
    for (service_record& service : registry.all() | std::views::values) {
        if (!passes(name, service.name()))
            continue;

        // A table is opened only when there is something to put into it.
        std::optional<blob_nest> service_table;
        const auto add_matching = [&](std::string_view owner, const data_members& data) {
            std::optional<blob_nest> owner_table;
            for (const auto& [key, member] : data) {
                if (!passes(type, key))
                    continue;
                if (!service_table)
                    service_table.emplace(reply, blobmsg_open_nested(reply, service.name(), false));
                if (!owner_table)
                    owner_table.emplace(reply, blobmsg_open_nested(reply, owner, false));
                blobmsg_add_blob(reply, member);
            }
        };
        add_matching("*", service.data());
        for (const instance_record& instance : service.instances() | std::views::values) {
            if (passes(instance_name, instance.name()))
                add_matching(instance.name(), instance.definition().data);
        }
    }
    return ubus_send_reply(request, reply.head());
}

ubus_status_code set_data(service_registry& registry, ubus_incoming_request&, blob_attr message) {
    const auto [name, instance_name, data] = blobmsg_fields(set_data_policy, message);
    if (!data)
        return UBUS_STATUS_INVALID_ARGUMENT;
    service_record* service = find_service(registry, name);
    if (!service)
        return no_service(name);

    if (blobmsg_get_string(instance_name).empty())
        service->set_data(parse_data(data));
    else if (instance_record* instance = find_instance(*service, instance_name))
        instance->set_data(parse_data(data));
    else
        return UBUS_STATUS_NOT_FOUND;
    return UBUS_STATUS_OK;
}

ubus_status_code state(service_registry& registry, ubus_incoming_request&, blob_attr message) {
    const auto [spawn, name] = blobmsg_fields(state_policy, message);
    if (!spawn)
        return UBUS_STATUS_INVALID_ARGUMENT;
    service_record* service = find_service(registry, name);
    if (!service)
        return UBUS_STATUS_NOT_FOUND;

    for (instance_record& instance : service->instances() | std::views::values) {
        if (!blobmsg_get_bool(spawn))
            instance.stop();
        else if (!instance.running())
            instance.start();
    }
    return UBUS_STATUS_OK;
}

ubus_status_code set_watchdog(service_registry& registry, ubus_incoming_request& request, blob_attr message) {
    const auto [mode, timeout, name, instance_name] = blobmsg_fields(watchdog_policy, message);
    service_record* service = find_service(registry, name);
    instance_record* instance = service && instance_name ? find_instance(*service, instance_name) : nullptr;
    if (!instance)
        return UBUS_STATUS_NOT_FOUND;
    if (blobmsg_get_i32(mode) < 0 || blobmsg_get_i32(timeout) < 0)
        return UBUS_STATUS_INVALID_ARGUMENT;

    instance_watchdog watchdog = instance->definition().process.watchdog;
    if (mode)
        watchdog.mode = blobmsg_get_u32(mode);
    if (timeout)
        watchdog.timeout = seconds{blobmsg_get_u32(timeout)};
    instance->set_watchdog(watchdog);

    blob_buf reply;
    blobmsg_add_string(reply, "name", service->name());
    blobmsg_add_string(reply, "instance", instance->name());
    blobmsg_add_u32(reply, "mode", watchdog.mode);
    blobmsg_add_u32(reply, "timeout", static_cast<uint32_t>(watchdog.timeout.count()));
    return ubus_send_reply(request, reply.head());
}

// --- For containers only ---

ubus_status_code get_features(ubus_incoming_request& request, blob_attr /*message*/) {
    utsname system{};
    if (!path_exists(jail_program))
        return UBUS_STATUS_NOT_SUPPORTED;
    if (uname(&system) < 0)
        return UBUS_STATUS_UNKNOWN_ERROR;

    blob_buf reply;
    blobmsg_add_string(reply, "machine", system.machine);
    blobmsg_add_bool(reply, "seccomp", true);
    const std::string controllers = read_file("/sys/fs/cgroup/cgroup.controllers").value_or("");
    blobmsg_add_strings(reply, "cgroup", split_words(controllers));
    {
        const auto namespaces = blobmsg_array(reply, "namespaces");
        for (const char* name : {"cgroup", "ipc", "mnt", "net", "pid", "user", "uts"}) {
            if (path_exists(concat("/proc/self/ns/", name)))
                blobmsg_add_string(reply, {}, name);
        }
    }
    return ubus_send_reply(request, reply.head());
}

// The console of the named instance, or else of the container's first.
std::expected<console_relay*, ubus_status_code> find_console(service_registry& registry,
                                                             const ubus_incoming_request& request, blob_attr message) {
    const auto [name, instance_name] = blobmsg_fields(instance_policy, message);
    if (!request.caller_fd)
        return std::unexpected{UBUS_STATUS_INVALID_ARGUMENT};
    service_record* service = find_service(registry, name);
    if (!service)
        return std::unexpected{no_service(name)};

    for (instance_record& instance : service->instances() | std::views::values) {
        if (passes(instance_name, instance.name()))
            return &instance.console;
    }
    return std::unexpected{UBUS_STATUS_NOT_FOUND};
}

ubus_status_code console_set(service_registry& registry, ubus_incoming_request& request, blob_attr message) {
    const auto console = find_console(registry, request, message);
    if (!console)
        return console.error();
    (*console)->set_console(std::move(request.caller_fd));
    return UBUS_STATUS_OK;
}

ubus_status_code console_attach(service_registry& registry, ubus_incoming_request& request, blob_attr message) {
    const auto console = find_console(registry, request, message);
    if (!console)
        return console.error();
    if (!(*console)->has_console())
        return UBUS_STATUS_NOT_SUPPORTED;
    (*console)->attach_client(std::move(request.caller_fd));
    return UBUS_STATUS_OK;
}

} // namespace

service_objects::service_objects() {
    context_.notifier = &service_object_;

    service_object_.name = "service";
    service_object_.methods = {
        {"set", on(services_, define<update_mode::replace>), service_definition_policy},
        {"add", on(services_, define<update_mode::extend>), service_definition_policy},
        {"list", on(services_, list), list_policy},
        {"delete", on(services_, remove), instance_policy},
        {"signal", on(services_, signal), signal_policy},
        {"update_start", on(services_, update_step<&service_record::begin_update>), name_policy},
        {"update_complete", on(services_, update_step<&service_record::complete_update>), name_policy},
        {"event", bind<&service_objects::event>(this), event_policy},
        {"validate", bind<&service_objects::validate>(this), validate_policy},
        {"get_data", on(services_, get_data), get_data_policy},
        {"set_data", on(services_, set_data), set_data_policy},
        {"state", on(services_, state), state_policy},
        {"watchdog", on(services_, set_watchdog), watchdog_policy},
    };

    container_object_.name = "container";
    container_object_.methods = {
        {"set", on(containers_, define<update_mode::replace>), service_definition_policy},
        {"add", on(containers_, define<update_mode::extend>), service_definition_policy},
        {"list", on(containers_, list), list_policy},
        {"delete", on(containers_, remove), instance_policy},
        {"state", on(containers_, state), state_policy},
        {"get_features", &get_features},
        {"console_set", on(containers_, console_set), instance_policy},
        {"console_attach", on(containers_, console_attach), instance_policy},
    };
}

void service_objects::publish(ubus_connection& bus) {
    add_object(bus, service_object_);
    if (path_exists(jail_program))
        add_object(bus, container_object_);
    context_.watcher.attach(bus);
}

seconds service_objects::remove_all() {
    const seconds for_containers = containers_.remove_all();
    return std::max(for_containers, services_.remove_all());
}

ubus_status_code service_objects::event(ubus_incoming_request& /*request*/, blob_attr message) {
    const auto [type, data] = blobmsg_fields(event_policy, message);
    if (!type || !data)
        return UBUS_STATUS_INVALID_ARGUMENT;
    context_.triggers.raise(blobmsg_get_string(type), data);

    blob_buf notification;
    blobmsg_add_blob(notification, type);
    blobmsg_add_blob(notification, data);
    ubus_notify(service_object_, "event.trigger", notification.head());

    const blob_attr package = blobmsg_find(data, "package", BLOBMSG_TYPE_STRING);
    if (package && blobmsg_get_string(type) == "config.change") {
        blob_buf_init(notification);
        blobmsg_add_blob(notification, package);
        ubus_notify(service_object_, "config.change", notification.head());
    }
    return UBUS_STATUS_OK;
}

ubus_status_code service_objects::validate(ubus_incoming_request& request, blob_attr message) {
    const auto [package, type, service_name] = blobmsg_fields(validate_policy, message);
    if (service_name)
        return UBUS_STATUS_OK;

    std::map<std::string, std::map<std::string, text_table>> packages;
    for (service_registry* registry : {&services_, &containers_}) {
        for (const service_record& service : registry->all() | std::views::values) {
            for (const validator& entry : service.validators()) {
                if (passes(package, entry.package) && passes(type, entry.type))
                    packages[entry.package][entry.type].insert(entry.rules.begin(), entry.rules.end());
            }
        }
    }

    blob_buf reply;
    for (const auto& [package_name, types] : packages) {
        const auto table = blobmsg_table(reply, package_name);
        for (const auto& [type_name, rules] : types)
            add_text_table(reply, type_name, rules);
    }
    return ubus_send_reply(request, reply.head());
}

} // namespace vx::init
