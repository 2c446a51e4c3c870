// The log of a program: messages with a syslog priority, sent to the kernel log, syslog, standard error or several.
//
// The settings are process-wide. What is left automatic is chosen at the first message: the kernel log during preinit,
// standard error on a terminal, else syslog; the process's name as the identity.
#pragma once

#include "core/delegate.h"
#include "core/export.h"

#include <cstdarg>
#include <optional>
#include <string_view>
#include <syslog.h>

namespace vx {

inline constexpr int ulog_automatic = -1; // for the channels and for the facility

inline constexpr int ulog_kernel = 1;
inline constexpr int ulog_syslog = 2;
inline constexpr int ulog_stderr = 4;
// With ulog_syslog: each record carries the process id beside the identity.
inline constexpr int ulog_pid = 8;

// Keeps a copy of the identity. Nothing is opened until the first message.
VX_EXPORT void ulog_open(int channels, int facility, std::optional<std::string_view> identity = std::nullopt);
// The next message makes the automatic choices again.
VX_EXPORT void ulog_close();

// Messages less severe than this stay off the channels. It starts at LOG_DEBUG.
VX_EXPORT void ulog_threshold(int priority);

// The format ends with a newline; none is added. "%m" works, and errno is kept.
[[gnu::format(printf, 2, 3)]] VX_EXPORT void ulog(int priority, const char* format, ...);
[[gnu::format(printf, 2, 0)]] VX_EXPORT void vulog(int priority, const char* format, va_list arguments);

// Given every message, whatever the threshold. ulog_udebug (debugring/ring.h) points it at a debug ring.
VX_EXPORT extern delegate<void(std::string_view message)> ulog_ring_hook;

// Takes the place of the C library's syslog(), for a program that cannot afford to wait for the log daemon. The
// priority includes the facility.
VX_EXPORT extern delegate<void(int priority, std::string_view identity, std::string_view message)> ulog_syslog_hook;

} // namespace vx
