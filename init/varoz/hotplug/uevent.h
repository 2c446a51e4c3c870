// The kernel's device events.
#pragma once

#include "core/blobmsg.h"
#include "core/uloop.h"
#include "core/unique_fd.h"

#include <string_view>

namespace vx::init {

// A datagram's NUL-separated "NAME=value" lines as a table of strings.
[[nodiscard]] blob_buf parse_uevent(std::string_view datagram);

// Hears only the kernel: what another process sends to the same group is dropped.
class uevent_socket {
public:
    explicit uevent_socket(delegate<void(blob_attr event)> on_event) : on_event_{on_event} {}

    [[nodiscard]] bool open();

private:
    void receive(unsigned events);

    delegate<void(blob_attr event)> on_event_;
    unique_fd socket_;
    uloop_fd watcher_{bind<&uevent_socket::receive>(this)};
};

} // namespace vx::init
