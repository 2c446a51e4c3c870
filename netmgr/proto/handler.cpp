#include "netmgr/proto/handler.h"

#include "netmgr/interface/interface.h"
#include "netmgr/ip/addressing.h"
#include "netmgr/options.h"

namespace vx::netmgr {
namespace {

// For the flags that only built-in handlers have.
std::optional<bool> never(blob_attr /*value*/) {
    return std::nullopt;
}

constexpr option_table flag_table{std::array{
    option<&proto_flags::immediate, never>("immediate"),
    option<&proto_flags::no_device>("no-device").shown_as("no_device"),
    option<&proto_flags::available>("available").shown_as("init_available"),
    option<&proto_flags::renew_handler>("renew-handler").shown_as("renew_available"),
    option<&proto_flags::force_link_default, never>("force_link_default"),
    option<&proto_flags::lasterror>("lasterror").shown_as("last_error"),
    option<&proto_flags::teardown_on_l3_link_down>("teardown-on-l3-link-down").shown_as("teardown_on_l3_link_down"),
    option<&proto_flags::no_proto_task>("no-proto-task").shown_as("no_task"),
    option<&proto_flags::no_device_config>("no-device-config").hidden(),
}};

class static_state final : public proto_state {
public:
    explicit static_state(interface& iface) : iface_{iface} {}

    bool command(proto_command command) override {
        if (command != proto_command::setup)
            return true;

        ip_record record;
        const auto parsed = parse_addressing(record, iface_.config, {iface_.name, current_moment()});
        if (parsed)
            interface_update_proto_ip(iface_, std::move(record));
        else
            interface_record_error(iface_, {"proto", std::string{parsed.error()}});
        return parsed.has_value();
    }

private:
    interface& iface_;
};

class static_handler final : public proto_handler {
public:
    static_handler() : proto_handler{"static", {.immediate = true, .force_link_default = true}} {}

    [[nodiscard]] const uci_param_schema* schema() const override { return &addressing_schema; }
    [[nodiscard]] std::unique_ptr<proto_state> attach(interface& iface) const override {
        return std::make_unique<static_state>(iface);
    }
};

void dump_validation(const uci_param_schema& schema, blob_buf& buf) {
    if (std::ranges::all_of(schema.validate, &std::string_view::empty))
        return;
    const auto table = blobmsg_table(buf, "validate");
    for (size_t i = 0; i < schema.validate.size(); ++i) {
        if (!schema.validate[i].empty())
            blobmsg_add_string(buf, schema.params[i].name, schema.validate[i]);
    }
}

} // namespace

proto_flags parse_proto_flags(blob_attr description) {
    return flag_table.parse(description);
}

std::unique_ptr<proto_state> proto_handler::attach(interface& /*iface*/) const {
    return std::make_unique<proto_state>();
}

proto_registry::proto_registry() {
    add(std::make_unique<proto_handler>("none", proto_flags{.immediate = true}));
    add(std::make_unique<static_handler>());
}

void proto_registry::add(std::unique_ptr<proto_handler> handler) {
    const std::string_view name = handler->name;
    handlers_.try_emplace(name, std::move(handler));
}

const proto_handler* proto_registry::find(std::string_view name) const {
    const auto found = handlers_.find(name);
    return found != handlers_.end() ? found->second.get() : nullptr;
}

void proto_registry::dump(blob_buf& buf) const {
    for (const auto& [name, handler] : handlers_) {
        const auto table = blobmsg_table(buf, name);
        if (const uci_param_schema* schema = handler->schema())
            dump_validation(*schema, buf);
        flag_table.dump(handler->flags, buf);
    }
}

} // namespace vx::netmgr
