#include "bus/client/connection.h"

#include "bus/client/link.h"

#include <cstdio>
#include <sys/socket.h>

namespace vx {
namespace {

constexpr milliseconds retry_interval = 1000ms;

} // namespace

ubus_connection::ubus_connection() : link_{std::make_shared<ubus_link>(*this)} {}

ubus_connection::~ubus_connection() {
    link_->shut_down();
    link_->owner = nullptr;
}

int ubus_connection::fd() const {
    return link_->fd();
}

uint32_t ubus_connection::local_id() const {
    return link_->local_id();
}

std::unique_ptr<ubus_connection> ubus_connect(zstring_view path) {
    auto bus = std::make_unique<ubus_connection>();
    if (ubus_connect_ctx(*bus, path) != 0)
        return nullptr;
    return bus;
}

int ubus_connect_ctx(ubus_connection& bus, zstring_view path) {
    return uloop_init() == 0 && ubus_reconnect(bus, path) == UBUS_STATUS_OK ? 0 : -1;
}

int ubus_reconnect(ubus_connection& bus, zstring_view path) {
    return bus.is_channel() ? -1 : bus.link().connect(path);
}

void ubus_add_uloop(ubus_connection& bus) {
    bus.link().join_loop();
}

void ubus_handle_event(ubus_connection& bus) {
    bus.link().serve();
}

void ubus_shutdown(ubus_connection& bus) {
    bus.link().shut_down();
}

sys_result<unique_fd> ubus_channel_create(ubus_connection& channel, ubus_handler handler) {
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) < 0)
        return last_error();
    unique_fd other{ends[1]};
    if (ubus_channel_connect(channel, unique_fd{ends[0]}, handler) != 0)
        return last_error();
    return other;
}

int ubus_channel_connect(ubus_connection& channel, unique_fd socket, ubus_handler handler) {
    return uloop_init() == 0 && channel.link().become_channel(std::move(socket), handler) ? 0 : -1;
}

void ubus_auto_connect(ubus_auto_connection& bus) {
    bus.retry_timer_.cb = bind<&ubus_auto_connection::connect>(&bus);
    bus.connect();
}

void ubus_auto_connection::connect() {
    if (ubus_connect_ctx(*this, path) != 0) {
        std::fputs("failed to connect to ubus\n", stderr);
        uloop_timeout_set(retry_timer_, retry_interval);
        return;
    }
    retry_timer_.cb = bind<&ubus_auto_connection::reconnect>(this);
    on_lost = [this] { uloop_timeout_set(retry_timer_, retry_interval); };
    ubus_add_uloop(*this);
    if (on_connected)
        on_connected();
}

void ubus_auto_connection::reconnect() {
    if (ubus_reconnect(*this, path) == UBUS_STATUS_OK)
        ubus_add_uloop(*this);
    else
        uloop_timeout_set(retry_timer_, retry_interval);
}

} // namespace vx
