/*
 * Gives a jail its own bus and network manager, both run as instances under the host bus's
 * "container" object. The bus daemon is asked for first; once inotify reports its socket, the code
 * connects, writes the jail's share of the host's network configuration, adds the manager and
 * hands the jail's namespace to the host's manager. Later changes of the host's configuration
 * rewrite that share and trigger a reload. Teardown returns the devices while the jail's bus still
 * answers, then removes instances and files. Failures are logged, not returned to the caller.
 */
#include "jail/vozez/network.h"

#include "config/syntax.h"
#include "core/files.h"
#include "jail/vozez/log.h"
#include "jail/vozez/rootfs.h"

#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx::jail {
namespace {

constexpr auto call_timeout = 3000ms;

// Inside single quotes nothing can be escaped, so a quote in the value closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
void append_quoted(std::string& out, std::string_view value) {
    out += '\'';
    for (const char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
}

void append_option(std::string& out, std::string_view keyword, std::string_view name, std::string_view value) {
    out += concat("\t", keyword, " ", name, " ");
    append_quoted(out, value);
    out += '\n';
}

// "jail_device" wins over "jail_ifname". The result points into the section, which
// append_section() relies on when it compares addresses; it is null when neither is there.
const uci_config_option* jail_device_of(const uci_config_section& section) {
    const uci_config_option* jail_device = section.find_option("jail_device");
    return jail_device ? jail_device : section.find_option("jail_ifname");
}

// The section's device inside the jail: its jail device, which takes the place of the host's.
std::optional<std::string_view> device_inside(const uci_config_section& section) {
    if (const uci_config_option* jail_device = jail_device_of(section))
        return jail_device->string();
    return section.find_string("device");
}

// The options of a section that stays, with the jail's device in place of the host's.
void append_section(std::string& out, const uci_config_section& section) {
    const uci_config_option* jail_device = jail_device_of(section);
    const uci_config_option* host = section.find_option("device");
    if (!host)
        host = section.find_option("ifname");

    out += concat("config ", section.type, " ");
    append_quoted(out, section.name);
    out += '\n';
    // With jail 'web', device 'eth0' and jail_device 'lan0', the jail gets host_device 'eth0' and
    // device 'lan0', and the "jail" option is left out. updown() depends on that omission when it
    // stops.
    for (const uci_config_option& option : section.options) {
        std::string_view name = option.name;
        if (name == "jail")
            continue;
        // Only one option can become "host_device". If a section has both "device" and "ifname",
        // the first is renamed and the second gets an empty name, which drops it. Without a jail
        // device, both keep their names.
        if (jail_device) {
            if (&option == jail_device)
                name = "device";
            else if (name == "device" || name == "ifname")
                name = &option == host ? "host_device" : "";
        }
        if (name.empty())
            continue;
        // A list is written as one line per value, which is how this syntax spells it.
        for (const std::string& value : option.values)
            append_option(out, option.is_list() ? "list" : "option", name, value);
    }
    out += '\n';
}

// Used for the daemon's argument, the check for the socket and the connection, so that all of them
// agree on the path.
std::string socket_path(const std::string& directory) {
    return directory + "/ubus.sock";
}

} // namespace

std::string container_network_config(const uci_config_package& host, std::string_view jail_name) {
    std::string out;
    bool has_loopback = false;
    // Kept apart from the result because whether a loopback has to go in front is known only after
    // the last section.
    std::string sections;
    for (const uci_config_section& section : host.sections()) {
        const uci_config_option* jail = section.find_option("jail");
        // The name has to match exactly and be a single value; a "jail" list selects nothing.
        if (!jail || jail->is_list() || jail->string() != jail_name)
            continue;
        if (section.type == "interface" && device_inside(section) == "lo")
            has_loopback = true;
        append_section(sections, section);
    }
    if (!has_loopback)
        out = "config interface 'loopback'\n\toption device 'lo'\n\toption proto 'static'\n"
              "\toption ipaddr '127.0.0.1'\n\toption netmask '255.0.0.0'\n\n";
    return out + sections;
}

container_network::container_network(ubus_connection& host_bus, std::string name, pid_t pid)
    : host_bus_{host_bus}, name_{std::move(name)}, pid_{pid}, bus_directory_{"/var/containers/ubus-" + name_} {
    // Losing the container's bus needs no reaction: on_service_notify() and stop() ask connected()
    // before they use it.
    container_bus_.on_lost = [] {};
}

container_network::~container_network() {
    stop();
}

void container_network::start() {
    host_netns_ = open_file(strprintf("/proc/%d/ns/net", pid_), O_RDONLY).value_or(unique_fd{});
    const passwd* ubus_user = getpwnam("ubus");
    if (!mkdir_p(bus_directory_, 0755))
        jail_error("jail: mkdir(%s) failed: %m\n", bus_directory_.c_str());
    // The daemon runs as this user when the user exists and has to create its socket in the
    // directory.
    if (ubus_user && chown(bus_directory_.c_str(), ubus_user->pw_uid, ubus_user->pw_gid) < 0)
        jail_error("jail: chown(%s) failed: %m\n", bus_directory_.c_str());

    // Non-blocking, because on_inotify() reads until nothing is left and would otherwise hang the
    // loop on its last read.
    inotify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_) {
        jail_error("jail: failed to initialize inotify handler\n");
        return;
    }
    // The directory has to exist by now, and the watch has to be in place before the daemon is
    // asked for, or the creation of the socket could go unnoticed. Without a watch the function
    // returns early, as nothing would follow the daemon's start.
    if (inotify_add_watch(inotify_.get(), bus_directory_.c_str(), IN_CREATE) < 0) {
        jail_error("jail: failed to add inotify watch on %s\n", bus_directory_.c_str());
        return;
    }
    inotify_watcher_.fd = inotify_.get();
    uloop_fd_add(inotify_watcher_, ULOOP_READ);

    // The subscription serves only later configuration changes, so a failure here is logged and
    // the start goes on.
    if (ubus_register_subscriber(host_bus_, service_subscriber_) != UBUS_STATUS_OK)
        jail_error("jail: failed to register ubus subscriber\n");
    else if (const auto service = ubus_lookup_id(host_bus_, "service"); !service)
        jail_error("jail: failed to subscribe %d\n", static_cast<int>(service.error()));
    else if (const auto status = ubus_subscribe(service_subscriber_, *service); status != UBUS_STATUS_OK)
        jail_error("jail: failed to subscribe %d\n", static_cast<int>(status));

    blob_buf definition;
    blobmsg_add_string(definition, "name", name_);
    {
        // Each handle closes its table or array at the end of its scope, so the braces set the
        // nesting: instances, then "ubus", then its "command" array. Moving a field across a brace
        // moves it to another level of the message.
        const auto instances = blobmsg_table(definition, "instances");
        const auto ubus = blobmsg_table(definition, "ubus");
        {
            const auto command = blobmsg_array(definition, "command");
            blobmsg_add_string(definition, {}, "/sbin/ravad");
            blobmsg_add_string(definition, {}, "-s");
            blobmsg_add_string(definition, {}, socket_path(bus_directory_));
        }
        if (ubus_user) {
            blobmsg_add_string(definition, "user", "ubus");
            blobmsg_add_string(definition, "group", "ubus");
        }
    }
    add_instance(definition);
}

void container_network::add_instance(const blob_buf& definition) {
    const auto added = ubus_call(host_bus_, "container", "add", definition.head(), call_timeout);
    if (!added)
        jail_error("jail: ubus request failed\n");
}

void container_network::delete_instance(std::string_view instance) {
    blob_buf message;
    blobmsg_add_string(message, "name", name_);
    blobmsg_add_string(message, "instance", instance);
    if (!ubus_call(host_bus_, "container", "delete", message.head(), call_timeout))
        jail_error("jail: ubus request failed\n");
}

bool container_network::write_config() {
    uci_session session;
    const auto host = uci_load(session, "network");
    if (!host) {
        jail_error("unable to load configuration (%s)\n", uci_get_errorstr(session).c_str());
        return false;
    }
    // Made once and kept for later rewrites. The manager's jail has this directory mounted as
    // /etc/config, so a new directory would not be seen there.
    if (!config_directory_) {
        // mkdtemp() writes the chosen name over the X's, so this has to be a writable array.
        char directory[] = "/var/containers/vozez-uci-XXXXXX";
        mkdir_p("/var/containers", 0755);
        if (!mkdtemp(directory)) {
            jail_error("jail: mkdtemp(%s) failed: %m\n", directory);
            return false;
        }
        config_directory_ = directory;
    }
    // Skipping the sync is enough here, since the content can be made again from the host's
    // configuration.
    return replace_file(*config_directory_ + "/network", container_network_config(**host, name_), 0644,
                        durability::unsynced)
        .has_value();
}

void container_network::on_inotify(unsigned) {
    std::array<char, 4096> events;
    // Empties the queue without looking at the events: another file may have been created in the
    // directory, so the check for the socket below decides.
    while (read(inotify_.get(), events.data(), events.size()) > 0) {
    }
    if (!path_exists(socket_path(bus_directory_)))
        return;
    // The watch has done its work once the socket exists. The descriptor leaves the loop before it
    // is closed, so the loop never holds a closed one.
    uloop_fd_delete(inotify_watcher_);
    inotify_.reset();
    connect_container_bus();
}

void container_network::connect_container_bus() {
    // The socket appears a moment before its daemon listens on it.
    constexpr unsigned max_attempts = 50;
    // The first try is immediate and each failed one waits 100 ms, so the fiftieth and last comes
    // after 49 waits, roughly 4.9 seconds. Then the container stays without a manager.
    if (ubus_connect_ctx(container_bus_, socket_path(bus_directory_)) != 0) {
        if (++connect_attempts_ < max_attempts)
            uloop_timeout_set(connect_timer_, 100ms);
        else
            jail_error("jail: failed to connect to %s\n", socket_path(bus_directory_).c_str());
        return;
    }
    ubus_add_uloop(container_bus_);
    // Has to run before the definition is built, because the mount table below names the directory
    // that it creates.
    const bool written = write_config();

    blob_buf definition;
    blobmsg_add_string(definition, "name", name_);
    {
        const auto instances = blobmsg_table(definition, "instances");
        const auto manager = blobmsg_table(definition, "zuvidi");
        {
            const auto command = blobmsg_array(definition, "command");
            blobmsg_add_string(definition, {}, "/sbin/zuvidi");
            blobmsg_add_string(definition, {}, "-r");
            blobmsg_add_string(definition, {}, resolver_directory(name_) + "/resolv.conf.auto");
        }
        {
            const auto env = blobmsg_table(definition, "env");
            blobmsg_add_string(definition, "PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
        }
        {
            const auto jail = blobmsg_table(definition, "jail");
            {
                // The manager joins the net, ipc and uts namespaces of the jail's process, so the
                // interfaces it sets up are the jail's and not the host's.
                const auto setns = blobmsg_array(definition, "setns");
                const auto entry = blobmsg_table(definition);
                blobmsg_add_u32(definition, "pid", static_cast<uint32_t>(pid_));
                blobmsg_add_strings(definition, "namespaces", std::array{"net", "ipc", "uts"});
            }
            {
                const auto mount = blobmsg_table(definition, "mount");
                // The jail's bus takes the place of /var/run/ubus, so programs started by the
                // manager reach it at the usual path.
                blobmsg_add_string(definition, bus_directory_ + ":/var/run/ubus", "1");
                blobmsg_add_string(definition, resolver_directory(name_), "1");
                if (config_directory_)
                    blobmsg_add_string(definition, *config_directory_ + ":/etc/config", "0");
                for (const char* path :
                     {"/bin/cat", "/bin/ipcalc.sh", "/bin/kill", "/bin/ubus", "/etc/hotplug.d", "/lib/functions",
                      "/lib/functions.sh", "/lib/zuvidi", "/lib/network", "/usr/bin/awk", "/usr/bin/killall",
                      "/usr/bin/logger", "/usr/bin/zado", "/usr/share/didovoz/zado.sh", "/sbin/hotplug-call",
                      "/sbin/udhcpc", "/usr/lib/zeder"})
                    blobmsg_add_string(definition, path, "0");
            }
            for (const char* flag : {"log", "procfs", "sysfs", "requirejail"})
                blobmsg_add_bool(definition, flag, true);
        }
        blobmsg_add_bool(definition, "stdout", true);
        blobmsg_add_bool(definition, "stderr", true);
    }
    // If the configuration was not written, the manager is not asked for at all. Resetting the
    // directory lets stop() skip it and makes a later write_config() create a new one.
    if (!written || !ubus_call(host_bus_, "container", "add", definition.head(), call_timeout)) {
        jail_error("jail: ubus request failed\n");
        if (config_directory_) {
            unlink((*config_directory_ + "/network").c_str());
            rmdir(config_directory_->c_str());
            config_directory_.reset();
        }
        return;
    }
    updown(host_bus_, true);
}

void container_network::updown(ubus_connection& bus, bool start) {
    // The jail's own manager, told to stop, hands back all its devices: its sections no longer name the jail.
    blob_buf message;
    // Only a start names the jail, so that the host's manager can pick the sections that belong to
    // it.
    if (start)
        blobmsg_add_string(message, "jail", name_);
    blobmsg_add_bool(message, "start", start);
    // Starting hands the jail's namespace to the host's manager; stopping hands the host's to the jail's manager.
    const int fd = start ? open_file(strprintf("/proc/%d/ns/net", pid_), O_RDONLY).value_or(unique_fd{}).release()
                         : open_file("/proc/self/ns/net", O_RDONLY).value_or(unique_fd{}).release();
    // Takes over the descriptor released above and closes it when the function returns, whether or
    // not the call worked.
    const unique_fd namespace_fd{fd};
    const auto id = ubus_lookup_id(bus, "network");
    if (!id || ubus_invoke_fd(bus, *id, "netns_updown", message.head(), {}, call_timeout, namespace_fd.get()) !=
                   UBUS_STATUS_OK)
        jail_error("jail: ubus request failed\n");
}

ubus_status_code container_network::on_service_notify(ubus_incoming_request& request, blob_attr message) {
    const blob_attr package = blobmsg_find(message, "package", BLOBMSG_TYPE_STRING);
    if (request.method != "config.change" || !package || blobmsg_get_string(package) != "network")
        return UBUS_STATUS_OK;
    // Before the connection there is nothing to reload, and connect_container_bus() writes a fresh
    // configuration itself. A failed write leaves the running manager as it is.
    if (!container_bus_.connected() || !write_config())
        return UBUS_STATUS_OK;
    if (!ubus_call(container_bus_, "network", "reload", {}, call_timeout))
        jail_error("jail: ubus request failed\n");
    return UBUS_STATUS_OK;
}

void container_network::stop() {
    // The destructor calls this too, so a second call has to do nothing.
    if (std::exchange(stopped_, true))
        return;
    // The jail's own manager gives its devices back to the host; the host's interfaces stay as they are.
    if (container_bus_.connected())
        updown(container_bus_, false);
    ubus_shutdown(container_bus_);
    // The manager is deleted before the bus that it talks over. If the host bus is gone, the
    // instances cannot be reached and only the files are removed.
    if (host_bus_.connected()) {
        delete_instance("zuvidi");
        delete_instance("ubus");
    }
    if (config_directory_) {
        unlink((*config_directory_ + "/network").c_str());
        rmdir(config_directory_->c_str());
    }
    // rmdir() removes only an empty directory, so the socket goes first.
    unlink(socket_path(bus_directory_).c_str());
    rmdir(bus_directory_.c_str());
}

} // namespace vx::jail
