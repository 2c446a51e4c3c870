// Whatever a server sends, in whatever state the client is: it must neither crash nor report anything unsafe.
//
// The first byte picks the exchange and the second the message type; the rest are the options, after the client's own
// identifier, under the transaction id that the client expects.
#include "core/check.h"
#include "dhcpv6client/report.h"
#include "dhcpv6client/tests/fake_host.h"

namespace vx::dhcpv6c {
namespace {

void check_environment(const client_state& state, const client& machine) {
    for (const std::string& variable : script_environment({state, phase_name(machine.phase()), machine.bound()})) {
        const auto [name, value] = split_once(variable, '=');
        for (const char c : value.value_or(""))
            VX_CHECK(static_cast<unsigned char>(c) > ' ' || (c == ' ' && name != "CAPTIVE_PORTAL_URI"));
        if (name != "CAPTIVE_PORTAL_URI" && name != "MAPE" && name != "MAPT" && name != "LW4O6")
            for (const char c : value.value_or(""))
                VX_CHECK(c != '*' && c != '?' && c != '`' && c != '$' && c != ';' && c != '\'' && c != '"');
    }
    blob_buf blob;
    add_state_blob(blob, {state, phase_name(machine.phase()), machine.bound()});
}

void exercise(byte_view input) {
    if (input.size() < 2)
        return;
    const uint8_t scenario = input[0];
    const uint8_t type = input[1];
    const byte_view options = input.subspan(2);

    int64_t now = 0;
    client_config config;
    config.ia_pd_mode = request_mode::attempt;
    config.prefix_requests = {{.iaid = 1, .length = 56}};
    config.auth = (scenario & 0x10) != 0 ? auth_protocol::configuration_token : auth_protocol::reconfigure_key;
    config.auth_token = "token";
    client_state state;
    lifetime_clock clock;
    fake_host host;
    host.now = &now;
    client machine{"wan", config, state, host, clock};

    const auto run_until = [&](int64_t until) {
        for (int i = 0; i < 1000; ++i) {
            const auto next = machine.run(now);
            if (machine.finished() || !next || *next > until)
                break;
            now = std::max(now, *next);
        }
        now = until;
        machine.run(now);
    };
    const auto deliver = [&](byte_view body, uint8_t as_type, bool zero_xid) {
        const sent_message& last = host.sent.back();
        byte_writer out;
        out.u8(as_type);
        if (zero_xid)
            out.u8(0).u16(0);
        else
            out.bytes(byte_view{last.data}.subspan(1, 3));
        put_option(out, dhcpv6_code::client_id, last.option(dhcpv6_code::client_id).value_or(byte_view{}));
        out.bytes(body);
        machine.receive({out.view(), server_address(), ip_address::parse("fe80::1").value(), true}, now);
        machine.run(now);
    };

    // Every scenario but the first goes through a binding to a well-behaved server.
    run_until(2000);
    const byte_vector leases = cat({ia(dhcpv6_code::ia_na, 2, 100, 160, ia_address("2001:db8::10", 200, 300)),
                                    ia(dhcpv6_code::ia_pd, 1, 100, 160, ia_prefix("2001:db8:100::", 56, 200, 300))});
    switch (scenario & 0x0f) {
    case 0:
        deliver(options, type, false);
        run_until(now + 5000);
        break;
    default: {
        deliver(cat({server_id(1), option(dhcpv6_code::preference, byte_vector{255}),
                     option(dhcpv6_code::reconfigure_accept), leases}),
                2, false);
        run_until(now + 10);
        byte_writer key;
        key.u8(3).u8(1).u8(0).u64(1).u8(1).zeros(16);
        if ((scenario & 0x0f) == 1) {
            deliver(options, type, false); // the Reply to the Request
            run_until(now + 5000);
            break;
        }
        deliver(cat({server_id(1), leases, option(dhcpv6_code::authentication, key.view())}), 7, false);
        run_until(now + 10);
        if ((scenario & 0x0f) == 2) {
            deliver(options, type, true); // a Reconfigure, or something like one
        } else if ((scenario & 0x0f) == 3) {
            run_until(now + 100 * 1000 + 10);
            deliver(options, type, false); // in the Renew
        } else {
            run_until(now + 160 * 1000 + 10);
            deliver(options, type, false); // in the Rebind
        }
        run_until(now + 400 * 1000);
    }
    }
    check_environment(state, machine);
    machine.request_terminate();
    machine.run(now);
}

} // namespace
} // namespace vx::dhcpv6c

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vx::dhcpv6c::exercise({data, size});
    return 0;
}
