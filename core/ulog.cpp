/*
 * Formats each message once, offers it to the ring hook and, if it is severe enough, writes it to
 * the chosen channels. ulog_open only records what was asked for; the first message that passes
 * the threshold settles the automatic choices and opens syslog if needed. Those choices hold until
 * ulog_close, which ulog_open also calls. All of this state is shared by the whole process.
 */
#include "core/ulog.h"

#include "core/files.h"
#include "core/formatted_text.h"

#include <cstdio>

namespace vx {

delegate<void(std::string_view)> ulog_ring_hook;
delegate<void(int, std::string_view, std::string_view)> ulog_syslog_hook;

namespace {

// The kernel makes one record of each write, and refuses a write of 1024 bytes or more.
constexpr size_t max_kernel_record = 1000;

struct log_settings {
    int channels = ulog_automatic;
    int facility = ulog_automatic;
    std::optional<std::string> identity;
};

// Kept apart from `opened`, so that after a close the automatic choices are made anew from the
// original request.
log_settings requested;
// With the automatic choices made. The C library's syslog points at this identity for as long as it is open.
std::optional<log_settings> opened;
// A larger number is a less severe message, and LOG_DEBUG is the largest, so at first everything
// passes.
int threshold = LOG_DEBUG;

std::optional<std::string> process_name() {
    const std::string status = read_file("/proc/self/status").value_or("");
    for (const std::string_view line : split(status, '\n')) {
        // The line has the form "Name:", a tab, then the name. If the file cannot be read, the
        // empty text has no such line and the result is absent.
        const auto [label, name] = split_once(line, '\t');
        if (label == "Name:" && name)
            return std::string{*name};
    }
    return std::nullopt;
}

log_settings with_automatic_choices(log_settings settings) {
    const char* preinit_variable = std::getenv("PREINIT");
    const bool preinit = preinit_variable && std::string_view{preinit_variable} == "1";
    const bool interactive = !preinit && isatty(STDOUT_FILENO);

    if (settings.channels == ulog_automatic && preinit)
        settings.channels = ulog_kernel;
    if (settings.channels == ulog_automatic)
        settings.channels = interactive ? ulog_stderr : ulog_syslog;
    if (settings.facility == ulog_automatic)
        settings.facility = interactive ? LOG_USER : LOG_DAEMON;
    // Output to standard error alone gets no automatic name, so its lines carry no prefix unless
    // an identity was given.
    if (!settings.identity && settings.channels != ulog_stderr)
        settings.identity = process_name();
    return settings;
}

const log_settings& open_channels() {
    if (!opened) {
        // Stored before openlog is called, because the pointer passed there must lead into the
        // copy that stays.
        opened = with_automatic_choices(requested);
        if (opened->channels & ulog_syslog)
            openlog(opened->identity ? opened->identity->c_str() : nullptr, (opened->channels & ulog_pid) ? LOG_PID : 0,
                    opened->facility);
    }
    return *opened;
}

void write_kernel_record(int priority, std::string_view line) {
    const auto device = open_file("/dev/kmsg", O_RDWR);
    if (!device)
        return;
    // The kernel reads the priority from the front of the record: an error (3) begins with "<3>".
    std::string record = strprintf("<%u>", static_cast<unsigned>(priority)).append(line);
    if (record.size() > max_kernel_record) {
        // The cut counts the prefix too, and the last byte kept is overwritten so that the record
        // still ends with a newline.
        record.resize(max_kernel_record);
        record.back() = '\n';
    }
    write_all(device->get(), record);
}

void emit(int priority, std::string_view message) {
    const log_settings& settings = open_channels();
    if (settings.channels & (ulog_kernel | ulog_stderr)) {
        const std::string line = settings.identity ? concat(*settings.identity, ": ", message) : std::string{message};
        if (settings.channels & ulog_kernel)
            write_kernel_record(priority, line);
        if (settings.channels & ulog_stderr)
            std::fputs(line.c_str(), stderr);
    }
    // The hook is given the facility in the priority, for example LOG_DAEMON | LOG_ERR = 24 | 3 =
    // 27. syslog() adds the one set by openlog itself.
    if ((settings.channels & ulog_syslog) && ulog_syslog_hook)
        ulog_syslog_hook(settings.facility | priority, settings.identity.value_or(""), message);
    else if (settings.channels & ulog_syslog)
        syslog(priority, "%.*s", static_cast<int>(message.size()), message.data());
}

} // namespace

void ulog_open(int channels, int facility, std::optional<std::string_view> identity) {
    ulog_close();
    requested = {channels, facility, std::optional<std::string>{identity}};
}

void ulog_close() {
    // The C library must let go of the identity before reset() frees it.
    if (opened && (opened->channels & ulog_syslog))
        closelog();
    opened.reset();
}

void ulog_threshold(int priority) {
    threshold = priority;
}

void vulog(int priority, const char* format, va_list arguments) {
    // Formatting is skipped when neither the ring nor a channel would take the message.
    if (priority > threshold && !ulog_ring_hook)
        return;

    // Hooks and writes below may change errno; the caller gets its own value back.
    const int saved_errno = errno;
    const formatted_text message{format, arguments};
    if (ulog_ring_hook)
        ulog_ring_hook(message.view());
    if (priority <= threshold)
        emit(priority, message.view());
    errno = saved_errno;
}

void ulog(int priority, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vulog(priority, format, arguments);
    va_end(arguments);
}

} // namespace vx
