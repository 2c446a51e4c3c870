/*
 * Turns the current DHCPv6 bindings into a lease file and hosts files, and the announced prefixes
 * into a JSON file per interface that can be read back. The render and parse functions take the
 * clock values as arguments and do no file work; state_files reads the clocks, calls them and
 * passes the text to write_state_file. Times are monotonic in memory and wall-clock in the files,
 * so wall_offset is added on the way out and subtracted on the way in. state_files keeps the
 * digest of the last complete hosts output, which decides whether the hosts files and the trigger
 * are due.
 */
#include "ipv6server/state/state_files.h"

#include "core/files.h"
#include "core/json.h"
#include "core/spawn.h"
#include "core/text.h"
#include "core/ulog.h"
#include "ipv6server/dhcpv6/server.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace vx::dorozo {
namespace {

constexpr std::string_view temporary_name = ".dorozo.tmp";
constexpr std::string_view hosts_prefix = "dorozo.hosts.";
// The PIO file takes its suffix from ifname, while a hosts file takes it from the interface's name
// field. Loading and saving must build the same file name, or a saved list is not found again.
constexpr std::string_view pio_prefix = "dorozo.pio.";

bool serves_dhcpv6(const dorozo_interface& iface) {
    return iface.settings.dhcpv6 == dorozo_mode::server;
}

// Gates both pio_load and pio_save, so an interface in another RA mode, or one whose master() is
// true, neither reads nor replaces a PIO file.
bool advertises(const dorozo_interface& iface) {
    return iface.settings.ra == dorozo_mode::server && !iface.master();
}

} // namespace

// Keeps a host name to one field of the space-separated lease line: "my pc" becomes my\x20pc. The
// backslash is escaped too, so a name that already contains the text \x20 stays distinguishable.
// Bytes from 0x80 up pass unchanged.
std::string escaped_hostname(std::string_view name) {
    std::string shown;
    for (const char c : name) {
        // Where char is signed, a byte such as 0xc3 would be negative and pass the <= ' ' test, so
        // it is compared as unsigned.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7f || c == '\\')
            append_printf(shown, "\\x%02x", byte);
        else
            shown += c;
    }
    return shown;
}

// Any failure returns false with the file under the final name untouched. The descriptor closes on
// every return, which also ends the lock.
bool write_state_file(int directory, std::string_view name, std::string_view contents) {
    const std::string temporary{temporary_name};
    // Opened without O_TRUNC, because another instance may hold the lock and still be writing; the
    // file is emptied only once the lock is held.
    const unique_fd file{openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)};
    if (!file) {
        ulog(LOG_ERR, "Failed to create temporary file: %m\n");
        return false;
    }
    // Another instance writing to the same directory waits its turn.
    if (retry_on_eintr([&] { return lockf(file.get(), F_LOCK, 0); }) < 0 || ftruncate(file.get(), 0) < 0) {
        // %m prints errno, so the message is logged before unlinkat can change it. The later error
        // paths keep the same order.
        ulog(LOG_ERR, "Failed to create temporary file: %m\n");
        unlinkat(directory, temporary.c_str(), 0);
        return false;
    }
    if (!write_all(file.get(), contents)) {
        ulog(LOG_ERR, "Error flushing tmpfile: %m\n");
        unlinkat(directory, temporary.c_str(), 0);
        return false;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // empty or partial file.
    if (fsync(file.get()) < 0) {
        ulog(LOG_ERR, "Error synching tmpfile: %m\n");
        unlinkat(directory, temporary.c_str(), 0);
        return false;
    }
    const std::string final_name{name};
    // Both names are relative to the same directory, so the rename stays within one file system
    // and readers see either the old file or the new one.
    if (renameat(directory, temporary.c_str(), directory, final_name.c_str()) < 0) {
        ulog(LOG_ERR, "Failed to rename temporary file: %m\n");
        unlinkat(directory, temporary.c_str(), 0);
        return false;
    }
    return true;
}

std::vector<ip_prefix> binding_addresses(const dorozo_interface& iface, const dhcpv6_binding& binding, int64_t now) {
    std::vector<ip_prefix> held;
    const std::vector<prefix_use> prefixes = usable_prefixes(iface, now, true);
    // Picks the prefix whose preferred lifetime ends last. On a tie the higher address wins, so
    // the choice does not depend on the order of the list.
    const prefix_use* preferred = nullptr;
    for (const prefix_use& use : prefixes)
        if (!preferred || use.preferred_end > preferred->preferred_end ||
            (use.preferred_end == preferred->preferred_end && use.prefix.address > preferred->prefix.address))
            preferred = &use;
    for (const prefix_use& use : prefixes) {
        if (binding.is_pd()) {
            // A delegation needs a binding strictly longer than the prefix's delegation value:
            // with 56, a /60 binding yields a prefix and a /56 binding none.
            if (use.delegation < binding.length)
                held.push_back(delegated_prefix(use, binding));
            continue;
        }
        // Without dhcpv6_assignall a client gets an address from the preferred prefix only, except
        // that prefixes longer than /64 are always included.
        if (!iface.settings.dhcpv6_assignall && &use != preferred && use.prefix.length <= 64)
            continue;
        ip_address host = ip_address::any(AF_INET6);
        store(host.bytes(), 8, binding.assigned);
        // The assigned value sits in the last eight bytes, and the host part never starts before
        // bit 64. For a /56, bits 56 to 63 therefore still come from the prefix's own address; for
        // an /80 only the low 48 bits of the assigned value are used.
        held.push_back({use.prefix.address.with_host(std::max<unsigned>(use.prefix.length, 64), host), 128});
    }
    return held;
}

lease_snapshot render_leases(std::span<const dorozo_interface* const> interfaces, int64_t now, int64_t wall_offset) {
    lease_snapshot snapshot;
    md5_context digest;
    for (const dorozo_interface* iface : interfaces) {
        const bool serving = serves_dhcpv6(*iface);
        // An interface that serves only DHCPv4 still gets a hosts file, an empty one. An ignored
        // interface gets none, though its bindings are still listed in the lease file if it serves
        // DHCPv6.
        const bool wants_hosts = !iface->ignore && (serving || iface->settings.dhcpv4 == dorozo_mode::server);
        std::string hosts;
        if (serving) {
            for (const dhcpv6_binding& binding : iface->bindings) {
                if (binding.is_border() || !binding.bound || binding.expired(now))
                    continue;
                const std::vector<ip_prefix> held = binding_addresses(*iface, binding, now);
                // A valid_until of 0 has no end and is written as -1. Otherwise 5000 with an
                // offset of 1700000000 becomes 1700005000.
                const long long end = binding.valid_until == 0 ? -1 : binding.valid_until + wall_offset;
                // A missing host name is written as "-" so that the number of fields stays fixed.
                // An invalid one is kept but marked with a leading broken\x20, which is part of
                // the same field.
                append_printf(snapshot.lease_file, "# %s %s %x %s%s %lld %llx %u", iface->ifname.c_str(),
                              to_hex(binding.duid).c_str(), binding.iaid,
                              binding.hostname_valid || binding.hostname.empty() ? "" : "broken\\x20",
                              binding.hostname.empty() ? "-" : escaped_hostname(binding.hostname).c_str(), end,
                              static_cast<unsigned long long>(binding.assigned), binding.length);
                for (const ip_prefix& item : held)
                    append_printf(snapshot.lease_file, " %s/%u", item.address.to_string().c_str(), binding.length);
                snapshot.lease_file += '\n';

                if (!binding.is_na() || !binding.hostname_valid)
                    continue;
                for (const ip_prefix& item : held) {
                    // Only addresses and names enter the digest, not lease ends, so a plain
                    // renewal changes the lease file but does not make the hosts files due.
                    md5_hash(item.address.bytes(), digest);
                    md5_hash(bytes_of(binding.hostname), digest);
                    if (!iface->settings.first_domain.empty())
                        append_printf(hosts, "%s\t%s.%s\t%s\n", item.address.to_string().c_str(),
                                      binding.hostname.c_str(), iface->settings.first_domain.c_str(),
                                      binding.hostname.c_str());
                    else
                        append_printf(hosts, "%s\t%s\n", item.address.to_string().c_str(), binding.hostname.c_str());
                }
            }
        }
        if (wants_hosts)
            snapshot.hosts_files.emplace_back(concat(hosts_prefix, iface->name), std::move(hosts));
    }
    snapshot.digest = md5_end(digest);
    return snapshot;
}

// The lease file is rewritten on every call because its end times move; the hosts files and the
// trigger wait for a new digest or force. A forced call returns true as well.
bool state_files::write(std::span<const dorozo_interface* const> interfaces, bool force) {
    const lease_snapshot snapshot = render_leases(interfaces, monotonic_seconds(), wall_clock_offset());
    if (lease_directory && !lease_name.empty())
        std::ignore = write_state_file(lease_directory.get(), lease_name, snapshot.lease_file);

    // digest_ is empty until a first complete write, and an empty optional equals no digest, so
    // the first call always goes on, even without any bindings.
    if (!force && digest_ == snapshot.digest)
        return false;
    // Stays true when there is no hosts directory. In the loop the write stands before && so that
    // one failed file does not stop the others from being tried.
    bool complete = true;
    if (hosts_directory)
        for (const auto& [name, contents] : snapshot.hosts_files)
            complete = write_state_file(hosts_directory.get(), name, contents) && complete;
    // A hosts file that was not written keeps the old digest, so the next exchange tries again.
    if (complete)
        digest_ = snapshot.digest;
    if (!leasetrigger.empty())
        std::ignore = spawn({leasetrigger}, {.input = spawn_options::dev_null});
    return true;
}

std::string render_pio_file(const pio_state& pio, int64_t now, int64_t wall_offset) {
    const json_ptr root{json_object_new_object()};
    json_object* list = json_object_new_array();
    // Adding an object to its parent hands over ownership, so releasing root frees the list and
    // its items.
    json_object_object_add(root.get(), "slaac", list);
    for (const announced_prefix& entry : pio.list) {
        // Despite its name, stale_since holds the moment when a withdrawn prefix's lifetime ends;
        // 0 marks one still announced. An entry ending exactly now is still written.
        if (entry.stale_since != 0 && entry.stale_since < now)
            continue;
        json_object* item = json_object_new_object();
        json_object_object_add(item, "prefix", json_object_new_string(entry.prefix.to_string().c_str()));
        json_object_object_add(item, "length", json_object_new_int(entry.length));
        if (entry.stale_since != 0)
            json_object_object_add(item, "time", json_object_new_int64(entry.stale_since + wall_offset));
        json_object_array_add(list, item);
    }
    // The text belongs to root, and the returned string copies it before root is released.
    return json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PLAIN);
}

// Returns nullopt when the document as a whole is unusable, but skips single bad entries, so an
// empty list is a valid result.
std::optional<std::vector<announced_prefix>> parse_pio_file(std::string_view text, std::string_view ifname, int64_t now,
                                                            int64_t wall_offset) {
    const std::string name{ifname};
    json_tokener_error error{};
    const json_ptr root{json_tokener_parse_verbose(std::string{text}.c_str(), &error)};
    json_object* list = nullptr;
    if (!root || !json_object_object_get_ex(root.get(), "slaac", &list) ||
        !json_object_is_type(list, json_type_array)) {
        ulog(LOG_ERR, "rfc9096: %s: json read error %s\n", name.c_str(),
             root ? "no slaac array" : json_tokener_error_desc(error));
        return std::nullopt;
    }
    const int64_t wall_now = now + wall_offset;
    std::vector<announced_prefix> entries;
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object* item = json_object_array_get_idx(list, i);
        json_object* prefix = nullptr;
        json_object* length = nullptr;
        json_object* time = nullptr;
        if (!json_object_object_get_ex(item, "prefix", &prefix) ||
            !json_object_object_get_ex(item, "length", &length) || !json_object_is_type(prefix, json_type_string) ||
            !json_object_is_type(length, json_type_int))
            continue;
        const auto address = ip_address::parse(json_object_get_string(prefix), AF_INET6);
        // The length is checked at 64 bits before it is narrowed: 300 cast straight to uint8_t
        // would pass as 44.
        const int64_t bits = json_object_get_int64(length);
        if (!address || bits < 0 || bits > 128)
            continue;
        announced_prefix entry{address->masked(static_cast<unsigned>(bits)), static_cast<uint8_t>(bits), 0};
        const int64_t expiry = json_object_object_get_ex(item, "time", &time) ? json_object_get_int64(time) : 0;
        if (expiry != 0) {
            // Expired entries are dropped here. The maximum matters only when the offset is
            // negative, since wall_now is then below now.
            if (expiry < std::max(wall_now, now))
                continue;
            // The monotonic clock starts again at boot, so the stored wall time is converted with
            // this run's offset: 1700005400 with 1700000000 gives 5400.
            entry.stale_since = expiry - wall_offset;
        }
        ulog(LOG_INFO, "rfc9096: %s: load %s/%u (%u)\n", name.c_str(), entry.prefix.to_string().c_str(), entry.length,
             static_cast<unsigned>(expiry));
        entries.push_back(entry);
    }
    return entries;
}

// Every early return leaves the list in memory as it was; it is replaced only after a successful
// parse and merge.
void state_files::pio_load(dorozo_interface& iface) {
    if (!pio_directory || !advertises(iface))
        return;
    const std::string name = concat(pio_prefix, iface.ifname);
    const unique_fd file{openat(pio_directory.get(), name.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file)
        return;
    const auto text = read_all(file.get(), 1 << 20);
    if (!text)
        return;
    auto loaded = parse_pio_file(*text, iface.ifname, monotonic_seconds(), wall_clock_offset());
    if (!loaded)
        return;
    // What this run has announced and not yet saved is newer than the file.
    for (const announced_prefix& known : iface.pio.list) {
        // A prefix counts as the same only if its length matches too, so a /64 in memory does not
        // replace a /60 from the file at the same address.
        auto same = std::ranges::find_if(*loaded, [&](const announced_prefix& entry) {
            return entry.prefix == known.prefix && entry.length == known.length;
        });
        if (same != loaded->end())
            *same = known;
        else
            loaded->push_back(known);
    }
    iface.pio.list = std::move(*loaded);
}

void state_files::pio_save(dorozo_interface& iface) {
    if (!pio_directory || !iface.pio.changed || !advertises(iface))
        return;
    const std::string text = render_pio_file(iface.pio, monotonic_seconds(), wall_clock_offset());
    if (!write_state_file(pio_directory.get(), concat(pio_prefix, iface.ifname), text)) {
        ulog(LOG_ERR, "rfc9096: %s: json write error %s\n", iface.ifname.c_str(), "write failed");
        return;
    }
    // Cleared only after a successful write, so a failed one is tried again at the next call.
    iface.pio.changed = false;
    ulog(LOG_WARNING, "rfc9096: %s: piofile updated\n", iface.ifname.c_str());
}

} // namespace vx::dorozo
