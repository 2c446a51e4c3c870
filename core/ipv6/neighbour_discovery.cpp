#include "core/ipv6/neighbour_discovery.h"

namespace vx {

std::optional<nd_option> nd_option::read(byte_reader& in) {
    const nd_code code{in.u8()};
    const size_t units = in.u8();
    if (units == 0)
        return std::nullopt;
    const byte_view data = in.bytes(units * nd_unit - nd_option_header_size);
    if (!in.ok())
        return std::nullopt;
    return nd_option{code, data};
}

nd_option_scope::nd_option_scope(byte_writer& out, nd_code code) : out_{out}, start_{out.size()} {
    out.u8(std::to_underlying(code)).u8(0);
}

nd_option_scope::~nd_option_scope() {
    const size_t size = out_.size() - start_;
    const size_t padded = align_up(size, nd_unit);
    if (padded / nd_unit > UINT8_MAX) {
        out_.truncate(start_);
        return;
    }
    out_.zeros(padded - size);
    out_.patch(start_ + 1, static_cast<uint8_t>(padded / nd_unit));
}

void put_option(byte_writer& out, nd_code code, byte_view data) {
    const nd_option_scope option{out, code};
    out.bytes(data);
}

byte_writer& put_icmpv6_header(byte_writer& out, icmpv6_type type) {
    return out.u8(std::to_underlying(type)).u8(0).u16(0);
}

} // namespace vx
