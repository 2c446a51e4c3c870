#include "sysservices/log/streams.h"

namespace vx::dora {
namespace {

constexpr size_t max_lag = 1 << 20; // bytes, on top of the backlog

} // namespace

void stream_clients::add(unique_fd pipe, byte_view backlog, bool follow) {
    auto& added = clients_.emplace_back();
    added.pipe = std::move(pipe);
    added.queue_limit = backlog.size() + max_lag;
    added.follows = follow;
    added.stream.notify_state = bind<&stream_clients::remove_finished>(this);
    if (!follow)
        added.stream.notify_write = [this](size_t) { uloop_timeout_set(sweep_, 0ms); };

    ustream_fd_init(added.stream, added.pipe.get());
    ustream_write(added.stream, backlog);
    remove_finished();
}

void stream_clients::publish(byte_view record) {
    for (auto& reader : clients_) {
        if (reader.follows && reader.stream.output.size() < reader.queue_limit)
            ustream_write(reader.stream, record);
    }
}

void stream_clients::remove_finished() {
    clients_.remove_if([](const client& reader) { return reader.finished(); });
}

} // namespace vx::dora
