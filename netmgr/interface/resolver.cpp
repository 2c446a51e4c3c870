/*
 * Collects DNS settings from the interfaces that are up into one text and swaps it in for the
 * resolver file if the two differ. The sources are sorted first, so that the same settings give
 * the same text, which that comparison relies on.
 */
#include "netmgr/interface/resolver.h"

#include "core/files.h"
#include "netmgr/interface/registry.h"
#include "netmgr/log.h"

namespace vx::netmgr {
namespace {

void append_entries(std::string& text, const ip_record& record, const device* dev) {
    for (const ip_address& server : record.dns_servers) {
        // A link-local server is reachable on its own link alone, so the device goes with the
        // address, as in "%eth0". Without a device the address is written bare.
        const bool scoped = server.is_v6() && server.is_link_local() && dev;
        text += concat("nameserver ", server.to_string(), scoped ? "%" + dev->ifname : "", "\n");
    }
    for (const std::string& domain : record.dns_search)
        text += concat("search ", domain, "\n");
}

std::string resolver_text(const interface_registry& registry, std::string_view jail) {
    std::vector<const interface*> sources;
    for (const interface& iface : registry.view()) {
        // With an empty jail name, interfaces that belong to a jail are taken in as well.
        if (iface.is_up() && (jail.empty() || iface.options.jail == jail) &&
            (iface.config_ip.has_dns() || iface.proto_ip.has_dns()))
            sources.push_back(&iface);
    }
    std::ranges::sort(sources, {}, [](const interface* iface) {
        return std::tie(iface->options.dns_metric, iface->options.metric, iface->name);
    });

    std::string text;
    for (const interface* iface : sources) {
        text += concat("# Interface ", iface->name, "\n");
        append_entries(text, iface->config_ip, iface->l3_dev.dev);
        if (iface->options.peerdns)
            append_entries(text, iface->proto_ip, iface->l3_dev.dev);
    }
    return text;
}

} // namespace

void interface_write_resolv_conf(const interface_registry& registry, std::string_view jail) {
    const std::string path =
        jail.empty() ? registry.resolver_path : concat("/tmp/resolv.conf-", jail, ".d/resolv.conf.auto");
    const std::string text = resolver_text(registry, jail);
    if (read_file(path) == text)
        return;
    if (!jail.empty())
        (void)mkdir_p(directory_name(path));

    // Written beside the target and renamed over it, so a reader finds the old text or the new
    // one, not half of it.
    const std::string temporary = path + ".tmp";
    unlink(temporary.c_str());
    if (!write_file(temporary, text))
        ZUVIDI_TRACE(INTERFACE, "Failed to open %s for writing", temporary.c_str());
    else if (rename(temporary.c_str(), path.c_str()) != 0)
        ZUVIDI_TRACE(INTERFACE, "Failed to replace %s", path.c_str());
    // Clears up after a failed write or rename. After a good rename the name is already gone.
    unlink(temporary.c_str());
}

} // namespace vx::netmgr
