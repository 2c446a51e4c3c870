// A server on the client library, for tests and benchmarks: bus-sample-server SOCKET.
#include "bus/ubus.h"
#include "core/files.h"

namespace vx {
namespace {

// The constructor body runs once all members exist, so on_connected can use object_ however early
// the connection comes up. Members are destroyed in reverse order, object_ before bus_. The
// callbacks bound to `this` keep its address, which is why the class is pinned.
class sample_server : pinned {
public:
    explicit sample_server(const char* socket) {
        bus_.path = socket;
        ubus_auto_connect(bus_);
    }

private:
    static constexpr blobmsg_policy_entry shout_policy[] = {{"suffix", BLOBMSG_TYPE_STRING}};

    void on_connected() {
        ++connections_;
        ubus_add_object(bus_, object_);
        ubus_register_acl(bus_);
    }

    static ubus_status_code echo(ubus_incoming_request& request, blob_attr message) {
        return ubus_send_reply(request, message);
    }

    // Reads the caller's descriptor, and passes back another with the text and a suffix.
    static ubus_status_code shout(ubus_incoming_request& request, blob_attr message) {
        const auto [suffix] = blobmsg_fields(shout_policy, message);
        const auto text = read_all(request.caller_fd.get());
        // Nothing reads this pipe until the reply hands over its read end, so text and suffix
        // together have to fit in the pipe's buffer. The write end stays local and goes with
        // `pipe` on return, which lets the receiver reach end of file.
        auto pipe = make_pipe();
        if (!text || !pipe || !write_all(pipe->write.get(), concat(*text, blobmsg_get_string(suffix))))
            return UBUS_STATUS_INVALID_ARGUMENT;
        request.reply_fd = std::move(pipe->read);
        return UBUS_STATUS_OK;
    }

    ubus_status_code report(ubus_incoming_request& request, blob_attr /*message*/) const {
        blob_buf reply;
        blobmsg_add_string(reply, "caller", concat(request.user, ":", request.group, "@", request.object_name));
        blobmsg_add_u32(reply, "connections", connections_);
        {
            // The inner block ends the table's lifetime before reply.head() is sent.
            const auto table = blobmsg_table(reply, "acl");
            for (const ubus_acl_object& entry : acl_objects())
                blobmsg_add_blob(reply, concat(entry.user, ":", entry.group, "@", entry.path), entry.acl);
        }
        return ubus_send_reply(request, reply.head());
    }

    unsigned connections_ = 0;
    ubus_auto_connection bus_{bind<&sample_server::on_connected>(this)};
    ubus_registered_object object_{
        "sample", {{"echo", echo}, {"shout", shout, shout_policy}, {"report", bind<&sample_server::report>(this)}}};
};

} // namespace
} // namespace vx

int main(int argc, char** argv) {
    // Declared first so that it outlives the server, whose connection depends on the loop.
    const vx::uloop_scope loop;
    const vx::sample_server server{argc > 1 ? argv[1] : ""};
    vx::uloop_run();
}
