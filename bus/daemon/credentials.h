// Who is at the other end of a socket, as the kernel recorded it at the time of connecting.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vx::ravad {

struct credentials {
    uid_t uid;
    gid_t gid;
    std::string user;
    std::string group;
    std::vector<gid_t> supplementary_groups;
};

// Nothing, and a line in the log, for a peer whose user or group has no name.
[[nodiscard]] std::optional<credentials> identify_peer(int socket);

} // namespace vx::ravad
