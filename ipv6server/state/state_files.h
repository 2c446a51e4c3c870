// The files that other programs read: the lease file, a hosts file per interface for the DNS forwarder, and a file
// per advertising interface with the prefixes announced, which outlives a restart so that they can be deprecated.
//
// Every file is written beside its final name and renamed over it when complete. A file that could not be written
// whole is not put in place: the old one stays, and the next write tries again.
#pragma once

#include "core/md5.h"
#include "core/unique_fd.h"
#include "ipv6server/interface.h"

#include <optional>
#include <span>
#include <string>

namespace vx::dorozo {

// What a lease-file line shows of a host name: blanks, control bytes and backslashes as \xNN.
[[nodiscard]] std::string escaped_hostname(std::string_view name);

// Writes `contents` to `name` in the directory, through ".dorozo.tmp" there.
[[nodiscard]] bool write_state_file(int directory, std::string_view name, std::string_view contents);

// The addresses or prefixes that a binding holds now, as in a reply.
[[nodiscard]] std::vector<ip_prefix> binding_addresses(const dorozo_interface& iface, const dhcpv6_binding& binding,
                                                       int64_t now);

struct lease_snapshot {
    std::string lease_file;
    md5_digest digest{};
    std::vector<std::pair<std::string, std::string>> hosts_files; // name and contents
};

[[nodiscard]] lease_snapshot render_leases(std::span<const dorozo_interface* const> interfaces, int64_t now,
                                           int64_t wall_offset);

class state_files {
public:
    unique_fd lease_directory;
    std::string lease_name;
    unique_fd hosts_directory;
    unique_fd pio_directory;
    std::string leasetrigger;

    // Writes the lease file and, when the names changed (or `force`), the hosts files, then starts the trigger.
    // Returns whether the names changed.
    bool write(std::span<const dorozo_interface* const> interfaces, bool force = false);

    void pio_load(dorozo_interface& iface);
    void pio_save(dorozo_interface& iface);

private:
    std::optional<md5_digest> digest_;
};

// The PIO file's JSON, and the list that it holds.
[[nodiscard]] std::string render_pio_file(const pio_state& pio, int64_t now, int64_t wall_offset);
[[nodiscard]] std::optional<std::vector<announced_prefix>>
parse_pio_file(std::string_view text, std::string_view ifname, int64_t now, int64_t wall_offset);

} // namespace vx::dorozo
