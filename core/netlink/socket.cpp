#include "core/netlink/socket.h"

#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <poll.h>

namespace vx {
namespace {

// The most that the kernel puts into one datagram of a dump. Offering it saves peeking at each datagram's size.
constexpr size_t max_datagram = 32768;
constexpr int max_buffer_size = 16 << 20;
// A flood of notifications must leave turns for the rest of the program.
constexpr int datagrams_per_turn = 64;

// libnl has error codes of its own; where a system call was the cause, errno still tells.
std::unexpected<int> failure() {
    return std::unexpected{errno != 0 ? errno : EIO};
}

// The number that an acknowledgement and the end of a dump both begin with.
sys_result<> outcome_of(netlink_view last) {
    const int error = last.header<int>().value_or(0);
    if (error < 0)
        return std::unexpected{-error};
    return {};
}

bool has_input(int fd) {
    pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&waiting, 1, 0) > 0;
}

} // namespace

void netlink_socket::release(nl_sock* socket) {
    nl_socket_free(socket);
}

sys_result<> netlink_socket::open(int protocol) {
    errno = 0;
    socket_.reset(nl_socket_alloc());
    if (!socket_ || nl_connect(socket_.get(), protocol) < 0)
        return failure();
    nl_socket_disable_auto_ack(socket_.get());
    nl_socket_disable_msg_peek(socket_.get());
    nl_socket_set_msg_buf_size(socket_.get(), max_datagram);
    return {};
}

int netlink_socket::fd() const {
    return socket_ ? nl_socket_get_fd(socket_.get()) : -1;
}

void netlink_socket::check_requests_strictly() {
    const int on = 1;
    setsockopt(fd(), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof(on));
}

sys_result<uint32_t> netlink_socket::send(netlink_message message) {
    if (!socket_)
        return std::unexpected{ENOTCONN};
    if (message.overflowed())
        return std::unexpected{EMSGSIZE};

    errno = 0;
    if (nl_send_auto(socket_.get(), message.get()) < 0)
        return failure();
    if (on_traffic)
        on_traffic(message.view().bytes());
    return message.view().sequence();
}

sys_result<> netlink_socket::request(netlink_message message, netlink_visitor on_reply) {
    // The kernel does not acknowledge a dump that it has begun, so each request gets one last message.
    nlmsg_hdr(message.get())->nlmsg_flags |= NLM_F_ACK;
    const auto sequence = send(std::move(message));
    if (!sequence)
        return std::unexpected{sequence.error()};

    std::optional<sys_result<>> outcome;
    const auto take_reply = [&](netlink_view reply) {
        if (reply.sequence() != *sequence)
            return;
        if (reply.type() == NLMSG_ERROR || reply.type() == NLMSG_DONE)
            outcome = outcome_of(reply);
        else if (on_reply)
            on_reply(reply);
    };
    while (!outcome) {
        if (const auto received = receive([&](byte_view datagram) { for_each_message(datagram, take_reply); });
            !received)
            return received;
    }
    return *outcome;
}

sys_result<> netlink_socket::receive(function_ref<void(byte_view datagram)> on_datagram) {
    sockaddr_nl sender{};
    unsigned char* data = nullptr;
    errno = 0;
    const int length = nl_recv(socket_.get(), &sender, &data, nullptr);
    if (length <= 0)
        return failure();

    const malloc_ptr<unsigned char> owner{data};
    if (sender.nl_pid == 0)
        on_datagram({data, static_cast<size_t>(length)});
    return {};
}

void netlink_socket::for_each_message(byte_view datagram, netlink_visitor visit) const {
    for (byte_reader input{datagram}; input.remaining() >= sizeof(nlmsghdr); input.align(NLMSG_ALIGNTO)) {
        const byte_view message = input.bytes(byte_reader{input.rest()}.object<nlmsghdr>().nlmsg_len);
        if (message.size() < sizeof(nlmsghdr))
            return;
        if (on_traffic)
            on_traffic(message);
        visit(netlink_view{message});
    }
}

sys_result<> netlink_event_socket::open(int protocol, std::initializer_list<int> groups, int buffer_size) {
    if (const auto opened = socket_.open(protocol); !opened)
        return opened;
    for (const int group : groups) {
        if (nl_socket_add_membership(socket_.socket_.get(), group) < 0)
            return failure();
    }
    resize_buffer(buffer_size);

    // An overrun shows as an error on the descriptor.
    watcher_.fd = socket_.fd();
    if (uloop_fd_add(watcher_, ULOOP_READ | ULOOP_ERROR_CALLBACK) < 0)
        return failure();
    return {};
}

void netlink_event_socket::resize_buffer(int size) {
    buffer_size_ = size;
    if (setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) < 0)
        setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

void netlink_event_socket::deliver(byte_view datagram) {
    if (on_datagram) {
        on_datagram(datagram);
        return;
    }
    socket_.for_each_message(datagram, [this](netlink_view message) {
        if (message.type() >= NLMSG_MIN_TYPE && on_message)
            on_message(message);
    });
}

void netlink_event_socket::on_readable(unsigned /*events*/) {
    for (int count = 0; count < datagrams_per_turn; ++count) {
        const auto received = socket_.receive(bind<&netlink_event_socket::deliver>(this));
        if (received)
            continue;
        if (received.error() == EAGAIN)
            break;
        if (received.error() != ENOBUFS) {
            uloop_fd_delete(watcher_);
            if (on_failure)
                on_failure(received.error());
            return;
        }
        overrun_ = true;
        resize_buffer(std::min(2 * buffer_size_, max_buffer_size));
    }

    if (overrun_ && !has_input(socket_.fd())) {
        overrun_ = false;
        if (on_overrun)
            on_overrun();
    }
}

} // namespace vx
