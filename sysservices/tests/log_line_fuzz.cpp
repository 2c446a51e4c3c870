// Lines pass through the parser into a small ring, which must always end with the newest one.
#include "sysservices/log/message.h"
#include "sysservices/log/ring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto ring = vx::dora::log_ring::create(256);
    for (auto line : vx::split(vx::text_of({data, size}), '\xff')) {
        const auto message = vx::dora::parse_message(line, vx::log_source::syslog);
        const auto stored = ring->append({.priority = message.priority, .message = message.text});
        VX_CHECK(message.text.starts_with(stored.message) && !message.text.contains('\n'));
        ring->for_newest(1, [&](const vx::log_entry& entry) { VX_CHECK(entry.id == stored.id); });
        vx::dora::take_kernel_timestamp(line);
    }
    return 0;
}
