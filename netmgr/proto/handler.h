// Protocol handlers, which turn an interface's commands into addresses and routes.
#pragma once

#include "bus/protocol.h"
#include "config/schema.h"
#include "core/delegate.h"
#include "core/owner.h"

#include <map>
#include <memory>

namespace vx::netmgr {

class interface;

enum class proto_command : uint8_t { setup, teardown, renew };
enum class proto_event : uint8_t { up, down, link_lost };

// A protocol at work for one interface. It reports through interface_proto_event; "down" may destroy it.
class proto_state : pinned {
public:
    virtual ~proto_state() = default;

    // False refuses the command.
    virtual bool command(proto_command /*command*/) { return true; }
    virtual ubus_status_code notify(blob_attr /*message*/) { return UBUS_STATUS_NOT_SUPPORTED; }
};

struct proto_flags {
    bool immediate = false; // a command is complete once it is accepted
    bool no_device = false; // it makes its own device
    bool available = false; // ... and needs none to start
    bool renew_handler = false;
    bool force_link_default = false;
    bool lasterror = false; // only the last error is kept, even across a new attempt
    bool teardown_on_l3_link_down = false;
    bool no_proto_task = false; // no client stays behind when its setup is done
    bool no_device_config = false;
};

// The flags in a script's description of its protocol.
[[nodiscard]] proto_flags parse_proto_flags(blob_attr description);

// The base class is the protocol "none".
class proto_handler : pinned {
public:
    proto_handler(std::string protocol, proto_flags protocol_flags)
        : name{std::move(protocol)}, flags{protocol_flags} {}
    virtual ~proto_handler() = default;

    // Null for a protocol without options.
    [[nodiscard]] virtual const uci_param_schema* schema() const { return nullptr; }
    [[nodiscard]] virtual std::unique_ptr<proto_state> attach(interface& iface) const;

    const std::string name;
    const proto_flags flags;
};

class proto_registry {
public:
    // With "none" and "static".
    proto_registry();

    // Of two with one name, the first stays.
    void add(std::unique_ptr<proto_handler> handler);
    [[nodiscard]] const proto_handler* find(std::string_view name) const;
    [[nodiscard]] const proto_handler& none() const { return *find("none"); }

    // A table for each handler.
    void dump(blob_buf& buf) const;

private:
    std::map<std::string_view, std::unique_ptr<proto_handler>> handlers_;
};

} // namespace vx::netmgr
