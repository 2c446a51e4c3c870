#include "bus/daemon/monitors.h"

namespace vx::ravad {

void monitor_list::add(client& watcher) {
    remove(watcher);
    monitors_.push_back({&watcher});
}

void monitor_list::remove(const client& watcher) {
    std::erase_if(monitors_, [&](const monitor& each) { return each.watcher == &watcher; });
}

void monitor_list::copy(const client& party, direction way, const ubus_message_header& header,
                        const ubus_message_pieces& message, size_t container_offset) {
    if (monitors_.empty() || (way == direction::sent && header.type == UBUS_MSG_MONITOR))
        return;

    byte_writer joined;
    for (const byte_view piece : message)
        joined.bytes(piece);
    const auto payload = shared_bytes::copy_of(joined.view().subspan(container_offset + blob_header_size));

    blob_buf attributes;
    blob_put_u32(attributes, UBUS_MONITOR_CLIENT, party.id);
    blob_put_u32(attributes, UBUS_MONITOR_PEER, header.peer);
    blob_put_u8(attributes, UBUS_MONITOR_SEND, way == direction::sent ? 1 : 0);
    blob_put_u32(attributes, UBUS_MONITOR_SEQ, header.seq);
    blob_put_u32(attributes, UBUS_MONITOR_TYPE, header.type);
    for (monitor& each : monitors_)
        each.watcher->send({{UBUS_MSG_MONITOR, ++each.last_seq}, attributes, UBUS_MONITOR_DATA, payload});
}

} // namespace vx::ravad
