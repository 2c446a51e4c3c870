// Where messages come from: the socket /dev/log and the kernel. A source that cannot be opened is done without.
#pragma once

#include "core/ustream.h"
#include "sysservices/log/entry.h"

namespace vx::dora {

inline constexpr size_t max_message_length = 1023;

class intake {
public:
    using receiver = delegate<void(std::string_view line, log_source source)>;

    explicit intake(receiver on_line);

private:
    void open_socket();
    void open_kernel_log();
    void read_datagrams(unsigned events);
    void read_kernel_lines(size_t buffered);

    receiver on_line_;
    unique_fd socket_;
    uloop_fd socket_watcher_{bind<&intake::read_datagrams>(this)};
    unique_fd kernel_log_;
    ustream_fd kernel_stream_;
};

} // namespace vx::dora
