/*
 * Makes device types out of JSON descriptions and keeps their devices in step with the ubus object
 * that implements them. external_handlers owns an external_handler for each type it could
 * register, and the type's factory and schema point into that handler. A device from the factory
 * holds a remote_device, which turns the device layer's calls into ubus calls and notes in
 * `created` whether the handler knows the device. When the handler's object goes, these notes are
 * cleared; when it appears again, a timer restarts the devices that lack one.
 */
#include "netmgr/device/external.h"

#include "core/blobmsg_json.h"
#include "core/files.h"
#include "netmgr/device/master.h"
#include "netmgr/device/settings.h"
#include "netmgr/handler_description.h"
#include "netmgr/log.h"
#include "netmgr/options.h"

#include <cstdio>

namespace vx::netmgr {
namespace {

constexpr milliseconds call_timeout = 3s;
// Serves both a dependency that is not present yet and a port that could not be joined.
constexpr milliseconds retry_interval = 200ms;

struct handler_section {
    std::optional<std::string> name;
    std::optional<std::string> ubus_name;
    // Compared as text: "0" gives a plain device type, and other text, such as "1", a type with
    // ports.
    std::string bridge = "0";
    std::optional<std::string> prefix;
    owned_blob config;
    owned_blob info;
    owned_blob stats;
};

constexpr option_table handler_options{std::array{
    option<&handler_section::name>("name"),
    option<&handler_section::ubus_name>("ubus_name"),
    option<&handler_section::bridge>("bridge"),
    option<&handler_section::prefix>("br-prefix"),
    option<&handler_section::config>("config"),
    option<&handler_section::info>("info"),
    option<&handler_section::stats>("stats"),
}};

struct bridge_section {
    std::vector<std::string> ports;
    bool empty = false;
    std::optional<std::string> depends_on;
};

constexpr option_table bridge_options{std::array{
    option<&bridge_section::ports>("ifname"),
    option<&bridge_section::empty>("empty"),
    option<&bridge_section::depends_on>("depends_on"),
}};

constexpr uci_param_schema bridge_schema{bridge_options.policy};
constexpr const uci_param_schema* with_bridge_options[] = {&bridge_schema, &device_schema};

class remote_device;

} // namespace

// One description, and the way to the program behind it.
class external_handler : pinned {
public:
    // add() has checked the required fields before this runs. A schema that does not parse is
    // null: without `options` the handler is given up, without `info` or `stats` the dump in
    // question adds nothing.
    external_handler(ubus_connection& bus, const handler_section& section)
        : type_name{section.name.value_or("")}, path{section.ubus_name.value_or("")},
          options{handler_schema::parse(section.config)}, info{handler_schema::parse(section.info)},
          stats{handler_schema::parse(section.stats)}, bus_{bus} {}

    [[nodiscard]] bool subscribe();
    [[nodiscard]] ubus_result<owned_blob> call(const char* method, const device& subject, blob_attr message);

    const std::string type_name;
    const std::string path;
    const std::unique_ptr<handler_schema> options;
    const std::unique_ptr<handler_schema> info;
    const std::unique_ptr<handler_schema> stats;
    // type_of fills this in and gives its address to the device type, so the handler must neither
    // move nor go while the type is registered.
    uci_param_schema schema; // the options, and those that the daemon knows itself
    safe_list<remote_device> devices;

private:
    bool on_new_object(zstring_view object_path);
    void on_gone(uint32_t id);
    void catch_up();

    ubus_connection& bus_;
    ubus_subscriber_object subscriber_{
        {}, bind<&external_handler::on_gone>(this), bind<&external_handler::on_new_object>(this)};
    uloop_timeout catch_up_timer_{bind<&external_handler::catch_up>(this)};
};

namespace {

// A device as its handler knows it.
class remote_device : public safe_list_node<> {
public:
    // Joins the handler's list before the handler knows the device, so that catch_up also reaches
    // one whose creation has failed.
    remote_device(external_handler& handler, device& local) : dev{local}, handler_{handler} {
        handler_.devices.push_back(*this);
    }

    // Sends nothing for a device that the handler already has. After a failure `created` stays
    // false, and the next call tries again.
    ubus_status_code create() {
        if (created)
            return UBUS_STATUS_OK;
        ZUVIDI_TRACE(DEVICE, "create %s '%s' at external device handler", type_name(), dev.name.c_str());
        blob_buf message;
        add_config(message, dev.config);
        const ubus_status_code status = call("create", message);
        created = status == UBUS_STATUS_OK;
        return status;
    }

    void create_at_once() {
        if (const ubus_status_code status = create(); status != UBUS_STATUS_OK)
            std::fprintf(stderr, "Failed to init config for '%s': %s\n", dev.name.c_str(), ubus_strerror(status));
    }

    // Clears `created` before the call and ignores the outcome, so a second free, or one after the
    // handler has gone, sends nothing.
    void free() {
        if (!std::exchange(created, false))
            return;
        ZUVIDI_TRACE(DEVICE, "delete %s '%s' with external device handler", type_name(), dev.name.c_str());
        call("free", named());
    }

    // A device that the handler does not know needs no message, as create() will send the new
    // options. Otherwise the handler gets both configurations: if it accepts, the daemon restarts
    // its own side with `created` still set, and any error makes it recreate the device.
    config_change reload(blob_attr next) {
        if (!created)
            return config_change::restart;
        ZUVIDI_TRACE(DEVICE, "reload %s '%s' at external device handler", type_name(), dev.name.c_str());
        blob_buf message;
        for (const auto& [name, config] : {std::pair{"old", dev.config.get()}, {"new", next}}) {
            const auto table = blobmsg_table(message, name);
            add_config(message, config);
        }
        const ubus_status_code status = call("reload", message);
        if (status == UBUS_STATUS_OK)
            return config_change::restart;
        zuvidi_log_message(L_WARNING, "%s config reload failed: %s\n", dev.name.c_str(), ubus_strerror(status));
        return config_change::recreate;
    }

    void prepare() {
        ZUVIDI_TRACE(DEVICE, "prepare %s bridge '%s' at external device handler", type_name(), dev.name.c_str());
        call("prepare", named());
    }

    // The bridge goes by its registry name, the member by its kernel name, which differs for an
    // alias.
    bool set_member(const device& member, bool add) {
        ZUVIDI_TRACE(DEVICE, "%s %s bridge '%s' at external device handler",
                     add ? "add a member to" : "remove a member from", type_name(), dev.name.c_str());
        blob_buf message;
        blobmsg_add_string(message, "bridge", dev.name);
        blobmsg_add_string(message, "member", member.ifname);
        return call(add ? "add" : "remove", message) == UBUS_STATUS_OK;
    }

    void dump_info(blob_buf& buf) { dump("dump_info", handler_.info.get(), buf); }
    void dump_stats(blob_buf& buf) { dump("dump_stats", handler_.stats.get(), buf); }

    device& dev;
    bool created = false;

private:
    [[nodiscard]] const char* type_name() const { return handler_.type_name.c_str(); }

    [[nodiscard]] blob_buf named() const {
        blob_buf message;
        blobmsg_add_string(message, "name", dev.name);
        return message;
    }

    void add_config(blob_buf& message, blob_attr config) const {
        blobmsg_add_string(message, "name", dev.name);
        for (const blob_attr option : blobmsg_children(config)) {
            // Two of the chained schemas may know the same option.
            const std::string_view name = blobmsg_name(option);
            // Compares addresses, not values: blobmsg_find settles on one entry for a name, and
            // only that one is copied. Of two entries for "mtu" the other lies at a different
            // address and is left out.
            if (name != "name" && blobmsg_find(config, name).bytes().data() == option.bytes().data())
                blobmsg_add_blob(message, option);
        }
    }

    ubus_status_code call(const char* method, const blob_buf& message) {
        return handler_.call(method, dev, message.head()).error_or(UBUS_STATUS_OK);
    }

    // Only the members that the description lists.
    void dump(const char* method, const handler_schema* members, blob_buf& buf) {
        if (!members || !created)
            return;
        // A failed call yields an empty reply, in which no member is found. A member whose type
        // differs from the description is left out too.
        const owned_blob reply = handler_.call(method, dev, named().head()).value_or(owned_blob{});
        for (const auto& [name, type] : members->get().params) {
            if (const blob_attr member = blobmsg_find(reply, name, type))
                blobmsg_add_blob(buf, member);
        }
    }

    external_handler& handler_;
};

// Exists at its handler for as long as it is configured, and is present once the kernel has it.
class external_device final : public device {
public:
    external_device(const device_origin& origin, external_handler& handler) : device{origin}, remote_{handler, *this} {}

    config_change reload(blob_attr next) override {
        return uci_blob_check_equal(config, next, *type.schema) ? config_change::applied : remote_.reload(next);
    }

    // The handler creates the device first, so that device_resolve can find its index.
    // update_presence comes last, since it needs both results.
    void config_init() override {
        remote_.create_at_once();
        device_resolve(*this);
        update_presence();
    }

    // The base class takes in the kernel's news first; update_presence then adds the condition
    // that the handler knows the device.
    void check_state(const link_state& state) override {
        device::check_state(state);
        update_presence();
    }

    void dump_info(blob_buf& buf) override { remote_.dump_info(buf); }
    void dump_stats(blob_buf& buf) override { remote_.dump_stats(buf); }

    // Once off the list, the device can no longer be restarted by catch_up while its record is on
    // the way out.
    void retire() override {
        remote_.free();
        remote_.unlink();
    }

private:
    void update_presence() { __device_set_present(*this, remote_.created && ifindex != 0); }

    remote_device remote_;
};

// Walks the schema and those chained to it, leaving out "ifname" in each. Going from ports "eth0"
// to "eth0 eth1" gives false; changing "empty" as well gives true.
bool differs_beyond_ports(const uci_param_schema& schema, blob_attr a, blob_attr b) {
    const auto differs = [&](const blobmsg_policy_entry& entry) {
        return entry.name != "ifname" &&
               !blob_attr_equal(blobmsg_find(a, entry.name, entry.type), blobmsg_find(b, entry.name, entry.type));
    };
    return std::ranges::any_of(schema.params, differs) ||
           std::ranges::any_of(schema.chained, [&](const auto* next) { return differs_beyond_ports(*next, a, b); });
}

// Is created at its handler when it is first needed, and stays there while it is down.
class external_bridge final : public master_device {
public:
    external_bridge(const device_origin& origin, external_handler& handler)
        : master_device{origin}, remote_{handler, *this} {}

    [[nodiscard]] bool is_bridge() const override { return true; }

    // A change of ports alone goes to the handler, which can keep its bridge. Any other change
    // skips the handler's reload, and `outdated_` makes configure() free the old bridge, without
    // which create() would send nothing.
    config_change reload(blob_attr next) override {
        if (uci_blob_check_equal(config, next, *type.schema))
            return config_change::applied;
        outdated_ = differs_beyond_ports(*type.schema, config, next);
        return outdated_ ? config_change::restart : remote_.reload(next);
    }

    // The bridge is down by now, and the handler learns the new options when it is created again.
    void configure() override {
        if (std::exchange(outdated_, false))
            remote_.free();
        section_ = bridge_options.parse(config);
        set_ports(section_.ports, section_.empty);
    }

    // May run many times: while the dependency is not present, the timer calls it again every 200
    // ms and no ports are looked up. After that a bridge with `empty` is created at once, and
    // another when bring_up calls create_link.
    void config_init() override {
        if (!dependency_is_ready()) {
            ZUVIDI_TRACE(DEVICE, "%s: cannot yet init config since dependency '%s' is not ready", name.c_str(),
                         section_.depends_on.value_or("").c_str());
            uloop_timeout_set(dependency_timer_, retry_interval);
            return;
        }
        if (section_.empty)
            remote_.create_at_once();
        for (const std::string& member : section_.ports)
            ZUVIDI_TRACE(DEVICE, "%s add member %s", name.c_str(), member.c_str());
        master_device::config_init();
    }

    // The handler hears first, because the base class may make the bridge present, and users may
    // claim it, and so create it, within that call.
    void prepare() override {
        remote_.prepare();
        master_device::prepare();
    }

    void dump_info(blob_buf& buf) override { remote_.dump_info(buf); }
    void dump_stats(blob_buf& buf) override { remote_.dump_stats(buf); }

    void retire() override {
        // Otherwise the timer could still run config_init for a retired bridge.
        uloop_timeout_cancel(dependency_timer_);
        remote_.free();
        remote_.unlink();
    }

private:
    // Being its user keeps the dependency's record alive.
    bool dependency_is_ready() {
        if (!section_.depends_on)
            return true;
        device* needed = __device_get(registry, *section_.depends_on, device_lookup::create);
        // Attaching again on each retry does no harm: for a user of the same device only the
        // options are updated.
        if (needed)
            __device_add_user(dependency_, *needed);
        return needed && needed->present;
    }

    // After the first success this sends nothing when the bridge goes down and up, since
    // delete_link leaves `created` set. Only a free or the loss of the handler makes it send
    // again.
    sys_result<> create_link() override {
        if (remote_.create() != UBUS_STATUS_OK)
            return std::unexpected{EIO};
        return {};
    }

    void delete_link() override { ZUVIDI_TRACE(DEVICE, "set %s bridge %s down", type.name.c_str(), name.c_str()); }

    sys_result<> join(port& member) override {
        if (remote_.set_member(member.dev(), true))
            return {};
        ZUVIDI_TRACE(DEVICE, "%s: failed to enable member '%s'", name.c_str(), member.dev().name.c_str());
        return std::unexpected{EIO};
    }

    void leave(port& member) override {
        // When the handler has disappeared, there is no bridge left there to take the port from.
        if (remote_.created)
            remote_.set_member(member.dev(), false);
    }

    [[nodiscard]] milliseconds retry_delay() const override { return retry_interval; }

    remote_device remote_;
    bridge_section section_;
    bool outdated_ = false;
    // Has no callback: the timer polls the dependency's presence instead.
    device_user dependency_;
    uloop_timeout dependency_timer_{[this] { config_init(); }};
};

template <typename Device>
auto factory_of(external_handler& handler) {
    return [&handler](const device_origin& origin) -> std::unique_ptr<device> {
        return std::make_unique<Device>(origin, handler);
    };
}

// The caller must have checked that `options` is not null. Only a type with ports gets a prefix:
// with "br-prefix" set to "sw" the section "lan" gets the device "sw-lan", and without that option
// the type's name takes its place.
device_type type_of(external_handler& handler, const handler_section& section) {
    handler.schema.params = handler.options->get().params;
    if (section.bridge == "0") {
        handler.schema.chained = with_device_options;
        return {handler.type_name, &handler.schema, factory_of<external_device>(handler)};
    }
    handler.schema.chained = with_bridge_options;
    return {handler.type_name, &handler.schema, factory_of<external_bridge>(handler),
            section.prefix.value_or(handler.type_name)};
}

// Names the first gap only, in the order name, ubus_name, config. Null means that the description
// is complete.
const char* missing_field(const handler_section& section) {
    if (!section.name)
        return "name";
    if (!section.ubus_name)
        return "ubus_name";
    return section.config ? nullptr : "config";
}

} // namespace

// Fails only when the subscriber cannot be registered. A handler that is not running yet is merely
// traced, as on_new_object reports it when it appears.
bool external_handler::subscribe() {
    subscriber_.name = "network.device." + path;
    if (ubus_register_subscriber(bus_, subscriber_) != UBUS_STATUS_OK) {
        std::fprintf(stderr, "Failed to register subscriber object '%s'\n", subscriber_.name.c_str());
        return false;
    }
    if (const auto id = ubus_lookup_id(bus_, path); !id) {
        ZUVIDI_TRACE(DEVICE, "Could not find '%s' ubus ID: %s", path.c_str(), ubus_strerror(id.error()));
    }
    return true;
}

ubus_result<owned_blob> external_handler::call(const char* method, const device& subject, blob_attr message) {
    auto reply = ubus_call(bus_, path, method, message, call_timeout);
    if (!reply) {
        zuvidi_log_message(L_CRIT, "'%s' failed for '%s': %s\n", method, subject.name.c_str(),
                           ubus_strerror(reply.error()));
    }
    return reply;
}

bool external_handler::on_new_object(zstring_view object_path) {
    if (object_path != path)
        return false;
    ZUVIDI_TRACE(DEVICE, "subscribed to external device handler '%s'", path.c_str());
    // The restarts make bus calls of their own, so they wait until this callback has returned to
    // the event loop.
    uloop_timeout_set(catch_up_timer_, 0ms);
    return true;
}

void external_handler::on_gone(uint32_t /*id*/) {
    zuvidi_log_message(L_NOTICE, "%s: external device handler '%s' disappeared. Waiting for it to re-appear.\n",
                       type_name.c_str(), path.c_str());
    // The presence is not recomputed here, so the loss itself takes no device down. For an
    // external_device the next news from the kernel does, as update_presence then finds `created`
    // false.
    devices.for_each([](remote_device& remote) { remote.created = false; });
}

// A handler that has just started knows none of its devices.
void external_handler::catch_up() {
    devices.for_each([](remote_device& remote) {
        if (remote.created)
            return;
        // A bridge without `empty` is created only by bring_up, so it has to go down and be
        // claimed anew.
        device_begin_restart(remote.dev);
        device_config_init(remote.dev);
    });
}

external_handlers::external_handlers(device_registry& registry, ubus_connection& bus)
    : registry_{registry}, bus_{bus} {}

// Defined here because the header only declares external_handler, and unique_ptr needs the
// complete type to delete it.
external_handlers::~external_handlers() = default;

void external_handlers::load(std::string_view directory) {
    for (const std::string& file : glob_paths(concat(directory, "/*.json"))) {
        // One description over several lines, or several with a line each.
        const std::string text = read_file(file).value_or("");
        const std::vector<owned_blob> lines = parse_handler_descriptions(text);
        for (const owned_blob& description : lines)
            add(file, description);
        // Tried only when no line held a description of its own.
        if (blob_buf whole; lines.empty() && blobmsg_add_json_from_string(whole, text))
            add(file, whole.head());
    }
}

void external_handlers::add(const std::string& file, blob_attr description) {
    const handler_section section = handler_options.parse(description);
    if (const char* field = missing_field(section)) {
        zuvidi_log_message(L_WARNING, "external device handler description '%s' ismissing field '%s'\n", file.c_str(),
                           field);
        return;
    }

    auto handler = std::make_unique<external_handler>(bus_, section);
    // The order matters: type_of reads `options`, and a registered type points to the handler,
    // which is destroyed when a step fails, so add_type comes last. Moving the unique_ptr
    // afterwards leaves the handler's address as it is.
    if (handler->options && handler->subscribe() && registry_.add_type(type_of(*handler, section))) {
        handlers_.push_back(std::move(handler));
        return;
    }
    std::fprintf(stderr, "Failed to create device handler for devicetype '%s' from file '%s'\n",
                 handler->type_name.c_str(), file.c_str());
}

} // namespace vx::netmgr
