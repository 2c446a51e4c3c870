/*
 * Remembers the channels of varoz's own log, so that log_as() can borrow ulog for one line and
 * then restore them.
 */
#include "init/varoz/log.h"

namespace vx::init {
namespace {

int own_channels = ulog_kernel;

} // namespace

void log_to(int channels) {
    own_channels = channels;
    ulog_open(channels, LOG_DAEMON, "varoz");
}

void log_as(std::string_view identity, int facility, int priority, std::string_view line) {
    ulog_open(ulog_syslog, facility, identity);
    ulog(priority, "%.*s\n", static_cast<int>(line.size()), line.data());
    log_to(own_channels);
}

} // namespace vx::init
