// dora: the system log. It keeps the newest messages in memory, and serves them as the bus object "log".
#include "bus/ubus.h"
#include "core/files.h"
#include "core/options.h"
#include "core/ulog.h"
#include "debugring/bus_config.h"
#include "sysservices/log/intake.h"
#include "sysservices/log/message.h"
#include "sysservices/log/ring.h"
#include "sysservices/log/streams.h"

#include <cstdio>
#include <grp.h>
#include <pwd.h>

namespace vx::dora {
namespace {

constexpr int default_ring_kib = 16;
constexpr unsigned debug_facility = LOG_FAC(LOG_LOCAL7); // too chatty for the log: only its debug ring gets it

udebug_ubus_ring debug_ring(std::string_view name) {
    return {.info = {name}, .default_size = 64 * 1024, .default_entries = 1024};
}

class log_daemon {
public:
    explicit log_daemon(log_ring ring);

    [[nodiscard]] bool failed() const { return failed_; }

private:
    static constexpr blobmsg_policy_entry read_policy[] = {
        {"lines", BLOBMSG_TYPE_INT32}, {"stream", BLOBMSG_TYPE_BOOL}, {"oneshot", BLOBMSG_TYPE_BOOL}};
    static constexpr blobmsg_policy_entry write_policy[] = {{"event", BLOBMSG_TYPE_STRING}};

    void on_connected();
    ubus_status_code read(ubus_incoming_request& request, blob_attr message);
    ubus_status_code write(ubus_incoming_request& request, blob_attr message);
    ubus_status_code reply_with_entries(const ubus_incoming_request& request, uint32_t count);
    ubus_status_code reply_with_stream(ubus_incoming_request& request, uint32_t count, bool follow);

    void add_message(std::string_view line, log_source source);
    void trace(const log_entry& entry);
    void publish(const log_entry& entry);
    const blob_buf& table_of(const log_entry& entry);

    log_ring ring_;
    stream_clients streams_;
    blob_buf table_;
    bool failed_ = false;

    enum debug_ring_index : uint8_t { kernel_ring, syslog_ring, local7_ring };
    udebug_context debug_;
    udebug_ubus_ring debug_rings_[3] = {debug_ring("kernel"), debug_ring("syslog"), debug_ring("debug")};

    intake intake_{bind<&log_daemon::add_message>(this)};
    ubus_auto_connection bus_{bind<&log_daemon::on_connected>(this)};
    ubus_registered_object object_{log_object_name,
                                   {{"read", bind<&log_daemon::read>(this), read_policy},
                                    {"write", bind<&log_daemon::write>(this), write_policy}}};
    udebug_ubus debug_glue_;
};

log_daemon::log_daemon(log_ring ring) : ring_{std::move(ring)} {
    udebug_auto_connect(debug_);
    for (auto& debug : debug_rings_)
        udebug_ubus_ring_init(debug_, debug);
    ubus_auto_connect(bus_);
}

void log_daemon::on_connected() {
    if (const auto status = ubus_add_object(bus_, object_)) {
        std::fprintf(stderr, "Failed to add object: %s\n", ubus_strerror(status));
        failed_ = true;
        uloop_end();
        return;
    }
    std::fputs("log: connected to ubus\n", stderr);
    udebug_ubus_init(debug_glue_, bus_, log_object_name, [this](blob_attr settings, bool enabled) {
        udebug_ubus_apply_config(debug_, debug_rings_, settings, enabled);
    });
}

ubus_status_code log_daemon::read(ubus_incoming_request& request, blob_attr message) {
    const auto [lines, stream, oneshot] = blobmsg_fields(read_policy, message);
    const uint32_t count = lines ? blobmsg_get_u32(lines) : UINT32_MAX;
    if (blobmsg_get_bool(stream, true))
        return reply_with_stream(request, count, !blobmsg_get_bool(oneshot));
    return reply_with_entries(request, count);
}

ubus_status_code log_daemon::reply_with_entries(const ubus_incoming_request& request, uint32_t count) {
    blob_buf reply;
    {
        const auto entries = blobmsg_array(reply, "log");
        ring_.for_newest(count, [&](const log_entry& entry) {
            const auto table = blobmsg_table(reply);
            add_log_entry(reply, entry);
        });
    }
    return ubus_send_reply(request, reply.head());
}

ubus_status_code log_daemon::reply_with_stream(ubus_incoming_request& request, uint32_t count, bool follow) {
    auto pipe = make_pipe();
    if (!pipe) {
        std::fprintf(stderr, "dora: failed to create pipe: %s\n", std::strerror(pipe.error()));
        return UBUS_STATUS_SYSTEM_ERROR;
    }
    byte_writer backlog;
    ring_.for_newest(count, [&](const log_entry& entry) { backlog.bytes(table_of(entry).bytes()); });
    streams_.add(std::move(pipe->write), backlog.view(), follow);
    request.reply_fd = std::move(pipe->read);
    return UBUS_STATUS_OK;
}

ubus_status_code log_daemon::write(ubus_incoming_request& /*request*/, blob_attr message) {
    if (const auto [event] = blobmsg_fields(write_policy, message); event)
        add_message(blobmsg_get_string(event).substr(0, max_message_length), log_source::syslog);
    return UBUS_STATUS_OK;
}

void log_daemon::add_message(std::string_view line, log_source source) {
    const auto [priority, text] = parse_message(line, source);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const log_entry entry{.priority = priority,
                          .source = source,
                          .seconds = now.tv_sec,
                          .nanoseconds = static_cast<int32_t>(now.tv_nsec),
                          .message = text};

    trace(entry);
    if (entry.facility() != debug_facility)
        publish(ring_.append(entry));
}

void log_daemon::trace(const log_entry& entry) {
    const bool from_kernel = entry.source == log_source::kernel;
    auto& ring = debug_rings_[from_kernel                          ? kernel_ring
                              : entry.facility() == debug_facility ? local7_ring
                                                                   : syslog_ring]
                     .buf;
    if (!ring)
        return;

    auto text = entry.message;
    uint64_t time = udebug_timestamp();
    if (const auto since_boot = from_kernel ? take_kernel_timestamp(text) : std::nullopt)
        time += static_cast<uint64_t>((*since_boot - uloop_clock::now().time_since_epoch()).count());

    udebug_entry_init_ts(ring, time);
    udebug_entry_printf(ring, "<%d>", static_cast<int>(entry.priority));
    udebug_entry_append(ring, bytes_of(text));
    udebug_entry_add(ring);
}

void log_daemon::publish(const log_entry& entry) {
    if (streams_.empty() && !object_.has_subscribers())
        return;
    const auto& table = table_of(entry);
    if (object_.has_subscribers())
        ubus_notify(object_, "message", table.head());
    streams_.publish(table.bytes());
}

// Good until the next call.
const blob_buf& log_daemon::table_of(const log_entry& entry) {
    blob_buf_init(table_);
    add_log_entry(table_, entry);
    return table_;
}

bool drop_privileges() {
    const passwd* user = getpwnam("dora");
    if (!user)
        return true;
    const char* failed = setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 ? "setgid"
                         : setuid(user->pw_uid) != 0                             ? "setuid"
                                                                                 : nullptr;
    if (failed)
        std::fprintf(stderr, "%s() failed: %s\n", failed, std::strerror(errno));
    return !failed;
}

int ring_size(int argc, char** argv) {
    constexpr int kib = 1024;

    int size_kib = 0;
    option_scanner options{argc, argv, "S:"};
    while (const auto option = options.next()) {
        if (option->key == 'S')
            size_kib = parse_number<int>(option->argument).value_or(0);
    }
    return std::min(size_kib < 1 ? default_ring_kib : size_kib, INT32_MAX / kib) * kib;
}

int run(int argc, char** argv) {
    ulog_open(ulog_syslog, LOG_DAEMON, "sysinit");
    const uloop_scope loop;

    const int size = ring_size(argc, argv);
    auto ring = log_ring::create(static_cast<size_t>(size));
    if (!ring) {
        std::fprintf(stderr, "Failed to initialize log buffer with size %d\nFailed to allocate log memory\n", size);
        return 255;
    }

    log_daemon daemon{std::move(*ring)};
    if (daemon.failed() || !drop_privileges())
        return 1;
    uloop_run();
    return daemon.failed() ? 1 : 0;
}

} // namespace
} // namespace vx::dora

int main(int argc, char** argv) {
    return vx::dora::run(argc, argv);
}
