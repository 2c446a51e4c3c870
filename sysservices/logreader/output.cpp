#include "sysservices/logreader/output.h"

#include "core/files.h"
#include "core/uloop.h"
#include "core/usock.h"
#include "sysservices/logreader/format.h"

#include <cstdio>
#include <sys/stat.h>
#include <syslog.h>

namespace vx::rirudar {
namespace {

class standard_output final : public output {
public:
    explicit standard_output(const settings& options) : options_{options} {}

    bool write(const log_entry& entry) override {
        write_all(STDOUT_FILENO, local_line(entry, options_));
        return true;
    }

private:
    const settings& options_;
};

class file_output final : public output {
public:
    explicit file_output(const settings& options) : options_{options} {}

    bool open() {
        auto file = open_file(options_.file, O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (file)
            file_ = std::move(*file);
        else
            std::fprintf(stderr, "failed to open %s: %s\n", options_.file.c_str(), std::strerror(file.error()));
        return file.has_value();
    }

    bool write(const log_entry& entry) override {
        if (is_over_limit()) {
            std::rename(options_.file.c_str(), concat(options_.file, ".old").c_str());
            if (!open())
                return false;
        }
        write_all(file_.get(), local_line(entry, options_));
        fsync(file_.get());
        return true;
    }

private:
    bool is_over_limit() const {
        struct stat status;
        return options_.file_limit && fstat(file_.get(), &status) == 0 && status.st_size > *options_.file_limit;
    }

    const settings& options_;
    unique_fd file_;
};

// While there is no connection, entries are dropped.
class remote_output final : public output {
public:
    explicit remote_output(const settings& options) : options_{options} {
        openlog("rirudar", LOG_PID, LOG_DAEMON);
        uloop_timeout_set(connect_timer_, retry_delay);
    }

    bool write(const log_entry& entry) override {
        if (!socket_)
            return true;
        const auto line = remote_line(entry, options_);
        if (send(socket_.get(), line.data(), line.size(), MSG_NOSIGNAL) != std::ssize(line)) {
            report("Failed to send log data to");
            socket_.reset();
            uloop_timeout_set(connect_timer_, retry_delay);
        }
        return true;
    }

private:
    static constexpr auto retry_delay = 1000ms;

    void connect() {
        auto socket = usock(options_.udp ? usock_datagram : usock_stream, options_.server, options_.port);
        if (!socket) {
            std::fprintf(stderr, "failed to connect: %s\n", std::strerror(socket.error()));
            uloop_timeout_set(connect_timer_, retry_delay);
            return;
        }
        socket_ = std::move(*socket);
        // Connecting proves nothing for UDP, and the line about it would itself set off the next failure.
        if (!std::exchange(was_connected_, true) || !options_.udp)
            report("Rirudar connected to");
    }

    void report(const char* event) const {
        syslog(LOG_INFO, "%s %s:%s via %s", event, options_.server.c_str(), options_.port.c_str(),
               options_.udp ? "udp" : "tcp");
    }

    const settings& options_;
    unique_fd socket_;
    bool was_connected_ = false;
    uloop_timeout connect_timer_{bind<&remote_output::connect>(this)};
};

} // namespace

std::unique_ptr<output> open_output(const settings& options) {
    if (!options.server.empty())
        return std::make_unique<remote_output>(options);
    if (options.file.empty())
        return std::make_unique<standard_output>(options);
    auto file = std::make_unique<file_output>(options);
    return file->open() ? std::move(file) : nullptr;
}

} // namespace vx::rirudar
