// ravad, the bus daemon.
#include "bus/daemon/broker.h"
#include "core/files.h"
#include "core/options.h"
#include "core/ulog.h"
#include "core/usock.h"

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>

namespace vx::ravad {
namespace {

constexpr int exit_no_socket = 255;
constexpr milliseconds accept_retry_delay = 100ms;

struct settings {
    zstring_view socket_path = ubus_default_socket;
    zstring_view acl_directory = "/usr/share/acl.d";
};

class daemon : pinned {
public:
    daemon(zstring_view acl_directory, unique_fd random) : acl_directory_{acl_directory}, random_{std::move(random)} {
        uloop_signal_add(reload_signal_, SIGHUP);
    }

    void serve(unique_fd listener) {
        listener_ = std::move(listener);
        watcher_.fd = listener_.get();
        uloop_fd_add(watcher_, ULOOP_READ | ULOOP_EDGE_TRIGGER);
        load_access_lists();
        if (!uloop_cancelled)
            uloop_run();
    }

private:
    void load_access_lists() { broker_.load_access_lists(acl_directory_); }

    std::optional<uint32_t> draw() const {
        std::array<uint8_t, sizeof(uint32_t)> bytes{};
        if (read_full(random_.get(), bytes) != bytes.size())
            return std::nullopt;
        return std::bit_cast<uint32_t>(bytes);
    }

    void accept_clients() {
        for (;;) {
            unique_fd socket{accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
            if (socket) {
                if (auto who = identify_peer(socket.get()))
                    broker_.add_client(std::move(socket), std::move(*who));
            } else if (errno != EINTR && errno != ECONNABORTED) {
                // Out of descriptors or memory: no new edge will remind us of those who are waiting already.
                if (errno != EAGAIN)
                    uloop_timeout_set(accept_timer_, accept_retry_delay);
                return;
            }
        }
    }

    zstring_view acl_directory_;
    unique_fd random_;
    broker broker_{bind<&daemon::draw>(this)};
    unique_fd listener_;
    uloop_fd watcher_{[this](unsigned) { accept_clients(); }};
    uloop_timeout accept_timer_{bind<&daemon::accept_clients>(this)};
    uloop_signal reload_signal_{bind<&daemon::load_access_lists>(this)};
};

std::optional<settings> parse_options(int argc, char** argv) {
    settings chosen{};
    option_scanner options{argc, argv, "A:s:"};
    while (const auto option = options.next()) {
        if (option->key == 'A')
            chosen.acl_directory = option->argument;
        else if (option->key == 's')
            chosen.socket_path = option->argument;
        else
            return std::nullopt;
    }
    return chosen;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "Usage: %s [<options>]\n"
                 "Options: \n"
                 " -A <path>:\t\tSet the path to ACL files\n"
                 " -s <socket>:\t\tSet the unix domain socket to listen on\n"
                 "\n",
                 program);
    return EXIT_FAILURE;
}

// Anyone may connect; the access lists decide the rest.
sys_result<unique_fd> open_listener(zstring_view path) {
    mkdir(std::string{directory_name(path)}.c_str(), 0755);
    unlink(path.c_str());
    umask(0111);
    return usock(usock_unix | usock_server | usock_nonblocking, path);
}

void report(const char* what, int error) {
    errno = error;
    std::perror(what);
}

int run(const settings& chosen) {
    ulog_open(ulog_kernel | ulog_syslog, LOG_DAEMON, "ravad");
    openlog("ravad", LOG_PID, LOG_DAEMON);
    const uloop_scope loop;

    auto random = open_file("/dev/urandom", O_RDONLY);
    if (!random) {
        report("open", random.error());
        return EXIT_FAILURE;
    }
    daemon bus{chosen.acl_directory, std::move(*random)};

    auto listener = open_listener(chosen.socket_path);
    if (!listener) {
        report("usock", listener.error());
        return exit_no_socket;
    }
    bus.serve(std::move(*listener));
    unlink(chosen.socket_path.c_str());
    return EXIT_SUCCESS;
}

} // namespace
} // namespace vx::ravad

int main(int argc, char** argv) {
    const auto chosen = vx::ravad::parse_options(argc, argv);
    return chosen ? vx::ravad::run(*chosen) : vx::ravad::usage(argv[0]);
}
