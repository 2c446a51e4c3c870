#include "core/ipv6/dhcpv6.h"

#include <net/if_arp.h>

namespace vx {

std::optional<dhcpv6_option> dhcpv6_option::read(byte_reader& in) {
    const dhcpv6_code code{in.u16()};
    const byte_view data = in.bytes(in.u16());
    if (!in.ok())
        return std::nullopt;
    return dhcpv6_option{code, data};
}

dhcpv6_option_scope::dhcpv6_option_scope(byte_writer& out, dhcpv6_code code)
    : out_{out}, start_{out.u16(std::to_underlying(code)).u16(0).size()} {}

dhcpv6_option_scope::~dhcpv6_option_scope() {
    out_.patch(start_ - sizeof(uint16_t), static_cast<uint16_t>(out_.size() - start_));
}

void put_option(byte_writer& out, dhcpv6_code code, byte_view data) {
    const dhcpv6_option_scope option{out, code};
    out.bytes(data);
}

byte_vector link_layer_duid(const mac_address& mac) {
    return byte_writer{}.u16(std::to_underlying(duid_type::link_layer)).u16(ARPHRD_ETHER).bytes(mac.bytes).take();
}

} // namespace vx
