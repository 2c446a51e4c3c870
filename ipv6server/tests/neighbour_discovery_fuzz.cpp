// Router advertisements that the master hears, forwarded to the other links; and the kernel's route table lines.
#include "core/ulog.h"
#include "ipv6server/router/advertisement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    using namespace vx::dorozo;

    // With the threshold at LOG_CRIT, complaints about malformed input are not printed on every
    // run.
    ulog_open(ulog_stderr, LOG_DAEMON, "fuzz");
    ulog_threshold(LOG_CRIT);
    const byte_view message{data, size};
    const std::vector dns = {*ip_address::parse("2001:db8::53")};
    // The input's length also picks the two switches: 6 bytes set both, 4 only the relay, 3 only
    // the DNS one, 5 neither.
    const ra_forward_settings target{.ifname = "lan",
                                     .hardware_address = {},
                                     .ra_flags = 0x80,
                                     .dhcpv6_relay = size % 2 == 0,
                                     .dns_configured = size % 3 == 0,
                                     .dns = dns,
                                     .dns_address = std::nullopt,
                                     .ra_mtu = 1400};
    // No result means that the message was refused; one that is forwarded must keep its length.
    if (const auto forwarded = ra_rewrite_forwarded(message, target))
        VX_CHECK(forwarded->size() == size);
    // The same bytes serve as a text line.
    std::ignore = parse_ipv6_route_line(text_of(message));
    return 0;
}
