#include "bus/daemon/credentials.h"

#include "core/ulog.h"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>

namespace vx::ravad {
namespace {

constexpr size_t max_supplementary_groups = 64;

std::vector<gid_t> supplementary_groups(int socket) {
    // Asked without room, the kernel says how much it needs.
    socklen_t length = 0;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, nullptr, &length) == 0 || errno != ERANGE)
        return {};
    std::vector<gid_t> groups(length / sizeof(gid_t));
    if (getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) < 0)
        return {};
    groups.resize(std::min(groups.size(), max_supplementary_groups));
    return groups;
}

std::nullopt_t failed(const char* function) {
    ulog(LOG_ERR, "Failed %s(): %m\n", function);
    return std::nullopt;
}

} // namespace

std::optional<credentials> identify_peer(int socket) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) < 0)
        return failed("getsockopt");
    const passwd* user = getpwuid(peer.uid);
    if (!user)
        return failed("getpwuid");
    const group* primary = getgrgid(peer.gid);
    if (!primary)
        return failed("getgrgid");
    return credentials{peer.uid, peer.gid, user->pw_name, primary->gr_name, supplementary_groups(socket)};
}

} // namespace vx::ravad
