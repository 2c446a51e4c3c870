// What varoz reads from an instance: its standard streams, and a container's console.
#pragma once

#include "core/unique_fd.h"
#include "core/ustream.h"
#include "init/varoz/line_reader.h"

#include <optional>
#include <string>

namespace vx::init {

// Carries one of a process's streams into the system log, under that process's name.
class logged_stream {
public:
    // Gives up an earlier process's pipe. When the stream is wanted, returns the new pipe's end for the next process.
    [[nodiscard]] unique_fd open(bool wanted);
    void log_under(std::string identity, int facility, int priority);
    void catch_up();

private:
    void log_line(std::string_view line) const;

    std::string identity_;
    int facility_ = 0;
    int priority_ = 0;
    std::optional<line_reader> reader_;
};

// Logs what a container writes to its console, and connects at most one client to it.
class console_relay {
public:
    [[nodiscard]] bool has_console() const { return console_.has_value(); }

    void set_console(unique_fd console);
    void attach_client(unique_fd client);
    void close();

private:
    struct endpoint {
        explicit endpoint(unique_fd descriptor) : fd{std::move(descriptor)} {}

        unique_fd fd;
        ustream_fd stream;
        uloop_timeout pause{[this] { ustream_set_read_blocked(stream, false); }};
    };

    static void connect(std::optional<endpoint>& end, unique_fd fd, delegate<void(size_t)> on_data);
    static void forward(endpoint& from, std::optional<endpoint>& to);
    void on_console_output(size_t buffered);

    std::optional<endpoint> console_;
    std::optional<endpoint> client_;
};

} // namespace vx::init
