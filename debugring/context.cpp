#include "debugring/context.h"

#include "debugring/link.h"

namespace vx {

udebug_context::udebug_context() = default;

udebug_context::~udebug_context() {
    udebug_free(*this);
}

void udebug_free(udebug_context& context) {
    collector_link{context}.shut_down();
}

int udebug_connect(udebug_context& context, zstring_view path) {
    return collector_link{context}.connect(path) ? 0 : -1;
}

void udebug_auto_connect(udebug_context& context, zstring_view path) {
    collector_link{context}.keep_connected(path);
}

void udebug_add_uloop(udebug_context& context) {
    collector_link{context}.join_loop();
}

void udebug_poll(udebug_context& context) {
    collector_link{context}.handle_messages();
}

int udebug_buf_add(udebug_context& context, udebug_buf& ring, const udebug_buf_info& info) {
    if (!ring)
        return -1;
    ring.info = info;
    ring.memory.header().format = std::to_underlying(info.format);
    ring.memory.header().sub_format = info.sub_format;
    collector_link{context}.add_ring(ring);
    return 0;
}

} // namespace vx
