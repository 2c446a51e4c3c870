// A collector for tests. Beside "get_config", its bus object has:
//
//     set {SERVICE: SETTINGS, ...}    replaces the configuration and announces it
//     rings                           gives the slots and bytes of each ring, by name
//     export {"name", "path"}         writes what a ring holds as pcapng
//
// With "--stuck" it never reads from its clients.
#include "bus/ubus.h"
#include "core/fd_passing.h"
#include "core/files.h"
#include "core/usock.h"
#include "debugring/pcap.h"
#include "debugring/wire.h"

#include <list>
#include <sys/stat.h>

namespace vx {
namespace {

struct named_ring {
    std::string name;
    udebug_remote_buf reader;
};

class client {
public:
    // A stuck client gets no watcher, so its requests stay unread and unanswered. ULOOP_BLOCKING
    // leaves the socket blocking, which lets on_readable wait for the rest of a record.
    client(unique_fd socket, bool stuck) : socket_{std::move(socket)} {
        if (!stuck)
            uloop_fd_add(watcher_, ULOOP_READ | ULOOP_BLOCKING);
    }

    std::map<uint32_t, named_ring> rings;

private:
    // Handles one message: a fixed structure, then a blob record whose header tells its length.
    // The first read therefore takes the structure and that header together, with the descriptor
    // that may come along.
    void on_readable(unsigned /*events*/) {
        std::array<uint8_t, sizeof(udebug_ctl_msg) + blob_header_size> start;
        unique_fd fd;
        // A closed connection ends here too. The client stays in the collector's list, but without
        // rings, so visits to the rings pass it over.
        if (receive_with_fd(socket_.get(), start, fd) != start.size()) {
            uloop_fd_delete(watcher_);
            rings.clear();
            return;
        }
        byte_reader fields{start};
        const auto message = fields.object<udebug_ctl_msg>();
        // The header is copied before u32 below moves the reader past it.
        byte_vector record{fields.rest().begin(), fields.rest().end()};
        // The length includes the header and is padded on the wire: for a length of 13 the record
        // has 16 bytes, of which 12 are still to be read.
        record.resize(align_up(fields.u32() & blob_max_length, blob_alignment));
        VX_CHECK(read_full(socket_.get(), byte_span{record}.subspan(blob_header_size)));

        if (message.type == udebug_ctl_type::add_ring) {
            // An id that is already known keeps its place in the map, and gets the new name and
            // memory.
            named_ring& ring = rings[message.id];
            ring.name = blobmsg_get_string(blobmsg_find(blob_attr::from_bytes(record), "name"));
            ring.reader.memory = ring_memory::attach(std::move(fd), message.ring_size, message.data_size).value();
        } else if (message.type == udebug_ctl_type::remove_ring) {
            rings.erase(message.id);
        }
        // The message itself serves as the answer, whatever its type.
        write_all(socket_.get(), object_bytes(message));
    }

    // Declared before the watcher, which is initialised with its descriptor.
    unique_fd socket_;
    uloop_fd watcher_{bind<&client::on_readable>(this), socket_.get()};
};

// Writes the section header, the interface and then a packet for each entry. After the first
// failure `written` stays false and nothing more is written.
bool export_ring(named_ring& ring, zstring_view path) {
    const c_ptr<std::FILE, std::fclose> file{std::fopen(path.c_str(), "we")};
    pcap_context pcap;
    pcap_init(pcap, {.hardware = "none", .operating_system = "Linux", .application = "ring-collector"});
    bool written = file && pcap_block_write_file(pcap, file.get());
    pcap_interface_rbuf_init(pcap, ring.reader, ring.name, "a debug ring");
    written = written && pcap_block_write_file(pcap, file.get());

    // An offset beyond what the ring holds means its oldest entry, so an export does not depend on
    // earlier ones.
    udebug_remote_buf_set_start_offset(ring.reader, UINT32_MAX);
    // A failed snapshot counts as an empty one, and the file then has just its two leading blocks.
    const udebug_snapshot snapshot = udebug_remote_buf_snapshot(ring.reader).value_or(udebug_snapshot{});
    udebug_iter entry;
    // Packets follow the order of the ring. The loop ends at the first index that yields no entry.
    for (size_t index = 0; written && udebug_snapshot_get_entry(snapshot, entry, index); ++index) {
        pcap_packet_init(pcap, ring.reader.pcap_interface, entry.timestamp);
        pcap_packet_append(pcap, entry.data);
        pcap_packet_done(pcap);
        written = pcap_block_write_file(pcap, file.get());
    }
    return written;
}

class collector {
public:
    explicit collector(bool stuck) : stuck_{stuck} {
        uloop_fd_add(listener_, ULOOP_READ);
        // The connection is started here and not earlier because its callback registers object_,
        // which is declared after bus_.
        ubus_auto_connect(bus_);
    }

private:
    static unique_fd listen_at(zstring_view path) {
        // A socket file left by an earlier run would make the bind fail.
        unlink(path.c_str());
        umask(0); // not every daemon is root
        return usock(usock_unix | usock_server, path).value();
    }

    void on_client(unsigned /*events*/) {
        clients_.emplace_back(unique_fd{accept(socket_.get(), nullptr, nullptr)}, stuck_);
    }

    ubus_status_code get_config(ubus_incoming_request& request, blob_attr /*message*/) {
        return ubus_send_reply(request, config_.head());
    }

    ubus_status_code set(ubus_incoming_request& /*request*/, blob_attr services) {
        blob_buf_init(config_);
        // The message's own fields become the table: {"writer": {}} is stored as {"service":
        // {"writer": {}}}, which get_config then returns as well.
        blobmsg_add_field(config_, BLOBMSG_TYPE_TABLE, "service", blobmsg_data(services));
        return ubus_notify(object_, "config", config_.head());
    }

    ubus_status_code list_rings(ubus_incoming_request& request, blob_attr /*message*/) {
        blob_buf reply;
        for_each_ring([&](named_ring& ring) {
            // `sizes` keeps the array open until the lambda returns, so both numbers fall inside
            // it, as in "lines": [128, 4096].
            const auto sizes = blobmsg_array(reply, ring.name);
            blobmsg_add_u32(reply, {}, ring.reader.memory.ring_size());
            blobmsg_add_u32(reply, {}, ring.reader.memory.data_size());
        });
        return ubus_send_reply(request, reply.head());
    }

    ubus_status_code export_named(ubus_incoming_request& /*request*/, blob_attr message) {
        // Stays false when no ring has the name. If several have it, each is written to the same
        // path and the last one decides the status.
        bool exported = false;
        for_each_ring([&](named_ring& ring) {
            if (ring.name == blobmsg_get_string(blobmsg_find(message, "name")))
                exported = export_ring(ring, blobmsg_get_string(blobmsg_find(message, "path")));
        });
        return exported ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND;
    }

    void for_each_ring(function_ref<void(named_ring&)> visit) {
        for (client& owner : clients_) {
            for (auto& [id, ring] : owner.rings)
                visit(ring);
        }
    }

    bool stuck_;
    unique_fd socket_ = listen_at(udebug_default_socket);
    uloop_fd listener_{bind<&collector::on_client>(this), socket_.get()};
    // A list, because each client's watcher is bound to its address, which must not change as
    // others are added.
    std::list<client> clients_;
    blob_buf config_;
    ubus_auto_connection bus_{[this] { ubus_add_object(bus_, object_); }};
    ubus_registered_object object_{"udebug",
                                   {
                                       {"get_config", bind<&collector::get_config>(this)},
                                       {"set", bind<&collector::set>(this)},
                                       {"rings", bind<&collector::list_rings>(this)},
                                       {"export", bind<&collector::export_named>(this)},
                                   }};
};

} // namespace
} // namespace vx

int main(int argc, char** argv) {
    const vx::uloop_scope loop;
    const vx::collector collector{argc > 1 && std::string_view{argv[1]} == "--stuck"};
    vx::uloop_run();
}
