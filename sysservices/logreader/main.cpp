// rirudar: prints, files or forwards the system log. When following, it outlives restarts of the log daemon.
#include "bus/ubus.h"
#include "core/files.h"
#include "core/ustream.h"
#include "sysservices/logreader/output.h"

#include <cstdio>

namespace vx::rirudar {
namespace {

constexpr int status_failed = 255;
constexpr unsigned max_retries = 10;
constexpr auto retry_delay = 1s;
constexpr auto request_timeout = 30s;

class reader {
public:
    reader(const settings& options, ubus_connection& bus, output& out) : options_{options}, bus_{bus}, out_{out} {
        stream_.notify_read = bind<&reader::on_records>(this);
        stream_.notify_state = bind<&reader::on_end>(this);
        uloop_timeout_set(attach_timer_, 0ms);
    }

    [[nodiscard]] bool failed() const { return failed_; }

private:
    void attach();
    ubus_status_code request_stream();
    void on_records(size_t buffered);
    void on_end();
    void fail() {
        failed_ = true;
        uloop_end();
    }

    const settings& options_;
    ubus_connection& bus_;
    output& out_;
    unique_fd pipe_;
    ustream_fd stream_;
    uloop_timeout attach_timer_{bind<&reader::attach>(this)};
    unsigned retries_ = 0;
    bool failed_ = false;
};

void reader::attach() {
    const auto status = request_stream();
    if (status == UBUS_STATUS_OK) {
        retries_ = 0;
        ustream_fd_init(stream_, pipe_.get());
        return;
    }
    std::fprintf(stderr, "Failed to find log object: %s\n", ubus_strerror(status));
    if (retries_++ < max_retries)
        uloop_timeout_set(attach_timer_, retry_delay);
    else
        fail();
}

ubus_status_code reader::request_stream() {
    if (!bus_.connected() && ubus_reconnect(bus_, options_.bus_socket) != 0)
        return UBUS_STATUS_CONNECTION_FAILED;
    const auto log = ubus_lookup_id(bus_, log_object_name);
    if (!log)
        return log.error();

    blob_buf request;
    blobmsg_add_bool(request, "stream", true);
    blobmsg_add_bool(request, "oneshot", !options_.follow);
    if (options_.lines || options_.follow)
        blobmsg_add_u32(request, "lines", options_.lines.value_or(0));
    const auto status = ubus_invoke_fd(bus_, *log, "read", request.head(), {}, request_timeout, -1, &pipe_);
    return status == UBUS_STATUS_OK && !pipe_ ? UBUS_STATUS_NO_DATA : status;
}

void reader::on_records(size_t /*buffered*/) {
    size_t used = 0;
    for (const auto record : blob_range{ustream_get_read_buf(stream_)}) {
        const auto entry = parse_log_entry(record);
        if (!failed_ && entry && options_.selects(*entry) && !out_.write(*entry))
            fail();
        used += record.padded_length();
    }
    ustream_consume(stream_, used);
}

void reader::on_end() {
    ustream_free(stream_);
    pipe_.reset();
    if (options_.follow)
        attach();
    else
        uloop_end();
}

int run(const settings& options) {
    const uloop_scope loop;
    const auto bus = ubus_connect(options.bus_socket);
    if (!bus) {
        std::fputs("Failed to connect to ubus\n", stderr);
        return status_failed;
    }

    const bool has_pid_file =
        options.follow && !options.pid_file.empty() && write_file(options.pid_file, std::to_string(getpid()));
    const scope_exit remove_pid_file{[&] {
        if (has_pid_file)
            unlink(options.pid_file.c_str());
    }};

    const auto out = open_output(options);
    if (!out)
        return status_failed;
    reader log{options, *bus, *out};
    uloop_run();
    return log.failed() ? status_failed : 0;
}

} // namespace
} // namespace vx::rirudar

int main(int argc, char** argv) {
    const auto options = vx::rirudar::parse_settings(argc, argv);
    return options ? vx::rirudar::run(*options) : 1;
}
