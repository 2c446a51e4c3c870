// Sending a signal on a bus caller's behalf.
#pragma once

#include "bus/protocol.h"

#include <cerrno>
#include <csignal>

namespace vx::init {

[[nodiscard]] inline ubus_status_code send_signal(pid_t pid, int signo) {
    if (kill(pid, signo) == 0)
        return UBUS_STATUS_OK;
    switch (errno) {
    case EPERM:
        return UBUS_STATUS_PERMISSION_DENIED;
    case ESRCH:
        return UBUS_STATUS_NOT_FOUND;
    case EINVAL:
        return UBUS_STATUS_INVALID_ARGUMENT;
    default:
        return UBUS_STATUS_UNKNOWN_ERROR;
    }
}

} // namespace vx::init
