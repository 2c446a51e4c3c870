#include "core/usock.h"

#include "core/deadline.h"
#include "core/files.h"
#include "core/owner.h"

#include <netdb.h>
#include <sys/un.h>

namespace vx {
namespace {

constexpr unsigned transport_bits = 0xff;
constexpr int listen_backlog = 128;
constexpr milliseconds ipv6_head_start = 300ms;

using address_list = c_ptr<addrinfo, freeaddrinfo>;

int socket_type(unsigned type) {
    return type & transport_bits ? SOCK_DGRAM : SOCK_STREAM;
}

bool start_serving(int fd, unsigned type, const sockaddr* address, socklen_t length) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    return ::bind(fd, address, length) == 0 && (socket_type(type) == SOCK_DGRAM || listen(fd, listen_backlog) == 0);
}

bool start_connecting(int fd, const sockaddr* address, socklen_t length) {
    return retry_on_eintr([&] { return connect(fd, address, length); }) == 0 || errno == EINPROGRESS;
}

sys_result<unique_fd> open_socket(unsigned type, const sockaddr* address, socklen_t length) {
    const int flags = (type & usock_keep_on_exec ? 0 : SOCK_CLOEXEC) | (type & usock_nonblocking ? SOCK_NONBLOCK : 0);
    unique_fd fd{socket(address->sa_family, socket_type(type) | flags, 0)};
    if (!fd)
        return last_error();
    const bool started = type & usock_server ? start_serving(fd.get(), type, address, length)
                                             : start_connecting(fd.get(), address, length);
    if (!started)
        return last_error();
    return fd;
}

sys_result<unique_fd> open_unix(unsigned type, std::string_view path) {
    sockaddr_un address{.sun_family = AF_UNIX};
    if (path.size() >= sizeof(address.sun_path))
        return std::unexpected{EINVAL};
    std::ranges::copy(path, address.sun_path);
    return open_socket(type, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

int address_family(unsigned type) {
    if (type & usock_ipv6_only)
        return AF_INET6;
    return type & usock_ipv4_only ? AF_INET : AF_UNSPEC;
}

sys_result<address_list> resolve(unsigned type, zstring_view host, zstring_view service) {
    const auto or_null = [](zstring_view text) { return text.empty() ? nullptr : text.c_str(); };
    addrinfo hints{
        .ai_flags =
            AI_ADDRCONFIG | (type & usock_server ? AI_PASSIVE : 0) | (type & usock_numeric ? AI_NUMERICHOST : 0),
        .ai_family = address_family(type),
        .ai_socktype = socket_type(type),
    };
    addrinfo* found = nullptr;
    int status = getaddrinfo(or_null(host), or_null(service), &hints, &found);
    if (status == EAI_NONAME || status == EAI_ADDRFAMILY) {
        // The C library does not count loopback as configured, and so may have ruled out a family that works.
        hints.ai_flags &= ~AI_ADDRCONFIG;
        status = getaddrinfo(or_null(host), or_null(service), &hints, &found);
    }
    if (status != 0)
        return std::unexpected{status == EAI_SYSTEM ? errno : EHOSTUNREACH};
    return address_list{found};
}

const addrinfo* first_of_family(const addrinfo* address, int family) {
    while (address && address->ai_family != family)
        address = address->ai_next;
    return address;
}

int pending_error(int fd) {
    int error = 0;
    socklen_t size = sizeof(error);
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : errno;
}

struct addressed_socket {
    unique_fd fd;
    const addrinfo* address = nullptr;
};

// Connects that are under way, in order of preference. One that fails drops out.
class connect_race {
public:
    void enter(unsigned type, const addrinfo* address) {
        if (!address)
            return;
        if (auto fd = open_socket(type | usock_nonblocking, address->ai_addr, address->ai_addrlen))
            runners_.push_back({std::move(*fd), address});
        else
            failure_ = fd.error();
    }

    sys_result<addressed_socket> winner(uloop_clock::time_point deadline) {
        while (!runners_.empty()) {
            std::vector<pollfd> states;
            for (const addressed_socket& runner : runners_)
                states.push_back({.fd = runner.fd.get(), .events = POLLOUT});
            const int ready = poll_until(states, deadline);
            if (ready <= 0)
                return std::unexpected{ready == 0 ? ETIMEDOUT : errno};

            const auto finished = std::ranges::find_if(states, [](const pollfd& state) { return state.revents != 0; });
            const auto runner = runners_.begin() + (finished - states.begin());
            failure_ = pending_error(runner->fd.get());
            if (failure_ == 0)
                return std::move(*runner);
            runners_.erase(runner);
        }
        return std::unexpected{failure_};
    }

private:
    std::vector<addressed_socket> runners_;
    int failure_ = EHOSTUNREACH;
};

sys_result<addressed_socket> open_fastest(unsigned type, const addrinfo* addresses, milliseconds timeout) {
    const auto start = uloop_clock::now();
    connect_race race;
    race.enter(type, first_of_family(addresses, AF_INET6));
    auto winner = race.winner(timeout > ipv6_head_start ? start + ipv6_head_start : start);
    if (!winner) {
        race.enter(type, first_of_family(addresses, AF_INET));
        winner = race.winner(start + timeout);
    }
    if (winner && !(type & usock_nonblocking))
        set_nonblocking(winner->fd.get(), false);
    return winner;
}

sys_result<addressed_socket> open_first(unsigned type, const addrinfo* addresses) {
    int failure = EHOSTUNREACH;
    for (const addrinfo* address = addresses; address; address = address->ai_next) {
        auto fd = open_socket(type, address->ai_addr, address->ai_addrlen);
        if (fd)
            return addressed_socket{std::move(*fd), address};
        failure = fd.error();
    }
    return std::unexpected{failure};
}

} // namespace

sys_result<unique_fd> usock_inet_timeout(unsigned type, zstring_view host, zstring_view service,
                                         sockaddr_storage* chosen, milliseconds timeout) {
    const auto addresses = resolve(type, host, service);
    if (!addresses)
        return std::unexpected{addresses.error()};

    const bool racing = !(type & usock_server) && timeout > 0ms;
    auto opened = racing ? open_fastest(type, addresses->get(), timeout) : open_first(type, addresses->get());
    if (!opened)
        return std::unexpected{opened.error()};
    if (chosen)
        std::memcpy(chosen, opened->address->ai_addr, opened->address->ai_addrlen);
    return std::move(opened->fd);
}

sys_result<unique_fd> usock(unsigned type, zstring_view host, zstring_view service) {
    auto fd = type & usock_unix ? open_unix(type, host) : usock_inet_timeout(type, host, service, nullptr, 0ms);
    if (!fd)
        errno = fd.error();
    return fd;
}

std::optional<std::string> usock_port(unsigned port) {
    if (port > UINT16_MAX)
        return std::nullopt;
    return strprintf("%u", port);
}

int usock_wait_ready(int fd, milliseconds timeout) {
    const auto deadline = timeout < 0ms ? uloop_clock::time_point::max() : uloop_clock::now() + timeout;
    const int ready = poll_until(fd, POLLOUT, deadline);
    if (ready < 0)
        return errno;
    return ready == 0 ? -ETIMEDOUT : pending_error(fd);
}

} // namespace vx
