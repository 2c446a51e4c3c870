// The DHCPv6 server's decisions: bindings, the delegation pool, errors, relaying and Reconfigure.
#include "core/ipv6/hmac_md5.h"
#include "core/ulog.h"
#include "ipv6server/dhcpv6/relay.h"
#include "ipv6server/tests/fixtures.h"

#include <gtest/gtest.h>

#include <set>

namespace vx::dorozo {
namespace {

using namespace testing;

// Sends hand-built client messages to a DHCPv6 server on an interface with a /56 and compares the
// replies, the interface's bindings and the calls the hooks recorded. The fixture makes a new
// server, hooks and interface for each test; within a test bindings accumulate, so later
// expectations depend on earlier requests. Messages come from this origin unless a test passes
// another, because a unicast destination changes the answer. The relay tests at the end need no
// server and call the wrapping, parsing and rewriting functions on raw bytes.
dhcpv6_origin multicast() {
    dhcpv6_origin origin;
    origin.peer.sin6_family = AF_INET6;
    origin.peer.sin6_addr = ip_address::parse("fe80::99").value().v6();
    origin.peer.sin6_port = htons(546);
    return origin;
}

// The number fills the last six bytes, where this kind of DUID holds the hardware address: client
// 2 gets 00:00:00:00:01:02, which the static lease tests match by MAC.
std::string duid_of(unsigned client) {
    return strprintf("00030001%012x", client + 0x100);
}

class server_test : public ::testing::Test {
protected:
    void SetUp() override {
        // The fourth group runs from 0x100 to 0x1ff, 256 networks of /64, and the router's own
        // address takes the first of them.
        serve(iface, {address("2001:db8:0:100::1/56")});
        server.setup(iface, true);
    }

    // No value means that the server stayed silent, which the tests tell apart from a reply with
    // an error status. The result holds copies, so it outlives the reply's bytes.
    std::optional<reply_view> send(const client_message& message, dhcpv6_origin origin = multicast()) {
        const auto reply = server.handle(iface, message.bytes(), origin);
        if (!reply)
            return std::nullopt;
        return reply_view{*reply};
    }

    // A REQUEST for one IA_PD of the given length, by a new client.
    reply_view request_pd(unsigned client, uint8_t length) {
        return send(client_message{dhcpv6_type::request, duid_of(client)}.ia_pd(1, length)).value();
    }

    server_globals globals;
    fake_hooks hooks;
    dhcpv6_server server{globals, hooks};
    dorozo_interface iface;
};

TEST_F(server_test, a_slash_56_holds_63_slash_62_then_a_63_a_64_and_no_more) {
    for (unsigned client = 0; client < 63; ++client) {
        const reply_view reply = request_pd(client, 62);
        ASSERT_EQ(reply.prefixes.size(), 1U) << client;
        // A /56 has 64 blocks of /62. The router's /64 spoils the first, so client 0 gets 0x104
        // and client 62 gets 4 * 63 = 252, that is 0x1fc.
        EXPECT_EQ(reply.prefixes[0], strprintf("2001:db8:0:1%02x::/62", 4 * (client + 1))) << client;
    }
    // Only the router's own block has room left. With 0x100 taken, a /62 no longer fits: the
    // aligned pair 0x102 and 0x103 goes out as a /63, then 0x101 as a /64.
    EXPECT_EQ(request_pd(63, 62).prefixes, std::vector<std::string>{"2001:db8:0:102::/63"});
    EXPECT_EQ(request_pd(64, 62).prefixes, std::vector<std::string>{"2001:db8:0:101::/64"});
    // Now 63 * 4 + 2 + 1 + 1 = 256 networks are in use, so the IA comes back with a status and no
    // prefix.
    const reply_view full = request_pd(65, 62);
    EXPECT_TRUE(full.prefixes.empty());
    EXPECT_EQ(full.ia_statuses, std::vector<uint16_t>{std::to_underlying(dhcpv6_status::no_prefix_available)});
}

TEST_F(server_test, request_lengths_fall_back_and_are_bounded) {
    // A /48 is more than the interface has, and the router's /64 rules out the whole /56, so the
    // client gets the free upper half. The next greedy request gets the upper half of what
    // remains, 0x140.
    EXPECT_EQ(request_pd(1, 48).prefixes, std::vector<std::string>{"2001:db8:0:180::/57"});
    EXPECT_EQ(request_pd(2, 1).prefixes, std::vector<std::string>{"2001:db8:0:140::/58"});
    // A request longer than /64 is served with a /64.
    EXPECT_EQ(request_pd(3, 80).prefixes, std::vector<std::string>{"2001:db8:0:101::/64"});
    // The limit keeps a client from taking more than a /60: 0x120 would still have room for a /59,
    // yet the /48 request ends up with 0x110::/60.
    iface.settings.dhcpv6_pd_min_len = 60;
    EXPECT_EQ(request_pd(4, 48).prefixes, std::vector<std::string>{"2001:db8:0:110::/60"});
}

// A LAN with an address of /64 in a /60 assignment delegates from the assignment, never its own /64.
TEST_F(server_test, hints_are_honoured_only_on_a_block_boundary) {
    serve(iface, {address("2001:db8:0:10::1/64")});
    iface.assignments = {ip_prefix::parse("2001:db8:0:10::/60").value()};
    server.setup(iface, true);
    const auto hinted = [&](unsigned client, std::string_view hint) {
        return send(client_message{dhcpv6_type::request, duid_of(client)}.ia_pd(1, 62, hint)).value().prefixes;
    };
    // The /62 blocks of this /60 start at 0x10, 0x14, 0x18 and 0x1c. 0x11 is not one of them, so
    // the hint is ignored and the first free block is given; 0x10 holds the router's own /64.
    EXPECT_EQ(hinted(1, "2001:db8:0:11::"), std::vector<std::string>{"2001:db8:0:14::/62"});
    EXPECT_EQ(hinted(2, "2001:db8:0:1c::"), std::vector<std::string>{"2001:db8:0:1c::/62"});
    // The hinted block went to client 2, so the hint yields to another free block and the request
    // still succeeds.
    EXPECT_EQ(hinted(3, "2001:db8:0:1c::"), std::vector<std::string>{"2001:db8:0:18::/62"});
}

TEST_F(server_test, routes_go_to_delegated_prefixes_only_and_leave_with_them) {
    // This second address is a /64 with nothing to delegate from, so the request below must
    // produce a single route, for the /56.
    iface.addresses.push_back(address("2001:db8:1:1::1/64"));
    request_pd(1, 62);
    EXPECT_EQ(hooks.routes, (std::vector<recorded_route>{{"2001:db8:0:104::/62", true}}));

    // Renumbered, and a managed-config flag makes no difference.
    iface.settings.ra_flags = 0xc0;
    // Copied before the list is replaced, because refit takes the old addresses as an argument and
    // finds the new ones on the interface.
    const address_list previous = iface.addresses;
    iface.addresses = {address("2001:db8:5:100::1/56")};
    hooks.routes.clear();
    server.refit(iface, previous);
    // The binding keeps its place, 4, under the new prefix. The order counts too: the old route is
    // withdrawn before the new one is added.
    EXPECT_EQ(hooks.routes,
              (std::vector<recorded_route>{{"2001:db8:0:104::/62", false}, {"2001:db8:5:104::/62", true}}));
}

TEST_F(server_test, unicast_solicit_is_dropped_and_unicast_renew_told_to_use_multicast) {
    dhcpv6_origin unicast = multicast();
    unicast.to_multicast = false;
    EXPECT_FALSE(send(client_message{dhcpv6_type::solicit}.ia_na(1), unicast));
    const auto reply = send(client_message{dhcpv6_type::renew}.ia_na(1), unicast);
    ASSERT_TRUE(reply);
    // The list is compared whole and in order, so a reply that also carried an IA would fail.
    EXPECT_EQ(reply->codes, (std::vector{dhcpv6_code::server_id, dhcpv6_code::client_id, dhcpv6_code::status_code}));
    EXPECT_EQ(reply->status, std::to_underlying(dhcpv6_status::use_multicast));
}

TEST_F(server_test, advertise_then_request_bind_one_address_and_renew_keeps_it) {
    const reply_view advertise = send(client_message{dhcpv6_type::solicit}.ia_na(7)).value();
    EXPECT_EQ(advertise.type, dhcpv6_type::advertise);
    ASSERT_EQ(advertise.prefixes.size(), 1U);
    // The advertised address already has an entry in the list, but stays unbound until the client
    // requests it.
    EXPECT_FALSE(iface.bindings.front().bound);

    // The same client and IAID 7 find the entry made by the SOLICIT, so the request binds it and
    // adds no second one.
    const reply_view reply = send(client_message{dhcpv6_type::request}.ia_na(7, advertise.prefixes[0])).value();
    EXPECT_EQ(reply.type, dhcpv6_type::reply);
    EXPECT_EQ(reply.prefixes, advertise.prefixes);
    EXPECT_TRUE(iface.bindings.front().bound);
    EXPECT_EQ(iface.bindings.size(), 2U) << "the binding and the border";

    // A renewal lists the old address with the new: the old comes back with lifetimes of 0.
    const reply_view renewed = send(client_message{dhcpv6_type::renew}.ia_na(7, "2001:db8:0:100::99").ia_na(8)).value();
    EXPECT_EQ(renewed.prefixes, (std::vector<std::string>{advertise.prefixes[0], "2001:db8:0:100::99"}));
    EXPECT_EQ(renewed.ia_statuses, std::vector<uint16_t>{std::to_underlying(dhcpv6_status::no_binding)});
}

TEST_F(server_test, request_for_a_foreign_address_is_not_on_link) {
    const reply_view reply = send(client_message{dhcpv6_type::request}.ia_na(1, "2001:db8:9::1")).value();
    EXPECT_EQ(reply.ia_statuses, std::vector<uint16_t>{std::to_underlying(dhcpv6_status::not_on_link)});
    // The one entry is the border: a refused request leaves no binding behind.
    EXPECT_EQ(iface.bindings.size(), 1U);

    const reply_view confirm = send(client_message{dhcpv6_type::confirm}.ia_na(1, "2001:db8:9::1")).value();
    EXPECT_EQ(confirm.status, std::to_underlying(dhcpv6_status::not_on_link));
    EXPECT_FALSE(send(client_message{dhcpv6_type::confirm}.ia_na(1))) << "nothing to confirm";
}

TEST_F(server_test, a_confirm_is_logged_like_every_other_message) {
    std::vector<std::string> logged;
    // The hook is global and captures a local by reference, so it must be reset before this test
    // ends, or a later log message would write to a dead vector.
    ulog_ring_hook = [&logged](std::string_view message) {
        if (message.starts_with("DHCPV6 CONFIRM"))
            logged.emplace_back(message);
    };
    // CONFIRM only asks whether the address fits the link, so ::5 succeeds although no binding for
    // it exists.
    EXPECT_EQ(send(client_message{dhcpv6_type::confirm}.ia_na(1, "2001:db8:0:100::5"))->status,
              std::to_underlying(dhcpv6_status::success));
    EXPECT_EQ(send(client_message{dhcpv6_type::confirm}.ia_na(1, "2001:db8:9::1"))->status,
              std::to_underlying(dhcpv6_status::not_on_link));
    ulog_ring_hook = nullptr;
    EXPECT_EQ(logged,
              (std::vector<std::string>{"DHCPV6 CONFIRM IA_NA from 000300010a0000000001 on lan: ok\n",
                                        "DHCPV6 CONFIRM IA_NA from 000300010a0000000001 on lan: not on-link\n"}));
}

TEST_F(server_test, decline_quarantines_the_address_for_an_hour) {
    const reply_view bound = send(client_message{dhcpv6_type::request}.ia_na(1)).value();
    const auto declined = send(client_message{dhcpv6_type::decline}.ia_na(1, bound.prefixes[0]));
    EXPECT_EQ(declined->status, std::to_underlying(dhcpv6_status::success));
    const dhcpv6_binding& quarantined = iface.bindings.front();
    EXPECT_FALSE(quarantined.bound);
    // The clock has not moved since the start, so the hour counts from test_now and ends at 4600.
    EXPECT_EQ(quarantined.valid_until, test_now + 3600);
    // The entry stays, to keep the address taken, but its ten DUID bytes are zeroed. The client
    // therefore no longer matches it and is given a new address below.
    EXPECT_EQ(quarantined.duid, byte_vector(10, 0));

    // Another request by the same client gets another address; after the hour the first is free again.
    const reply_view again = send(client_message{dhcpv6_type::request}.ia_na(1)).value();
    EXPECT_NE(again.prefixes, bound.prefixes);
    // One second past the hour: 1000 + 3601 = 4601, just beyond valid_until.
    hooks.clock += 3601;
    EXPECT_FALSE(server.sweep(iface)) << "no bound binding among those freed";
    // What remains is the client's second binding and the border.
    EXPECT_EQ(iface.bindings.size(), 2U);
    EXPECT_EQ(iface.bindings.front().duid, from_hex("000300010a0000000001").value());
}

TEST_F(server_test, information_request_gets_refresh_times_and_no_ia) {
    const reply_view reply = send(client_message{dhcpv6_type::information_request}.ia_na(1)).value();
    // The request carried an IA_NA, and the exact list shows that the reply has none.
    EXPECT_EQ(reply.codes,
              (std::vector{dhcpv6_code::server_id, dhcpv6_code::client_id, dhcpv6_code::inf_max_rt,
                           dhcpv6_code::dns_servers, dhcpv6_code::domain_list, dhcpv6_code::information_refresh_time}));
}

TEST_F(server_test, without_a_valid_address_the_link_local_one_is_announced_as_dns_server) {
    // With lifetimes of 0 the address runs out at test_now, which is the current time, so it is on
    // the interface but no longer valid.
    iface.addresses = {address("2001:db8::1/64", 0, 0)};
    hooks.link_local_address = ip_address::parse("fe80::1");
    const auto dns = [&] {
        // The reply needs a name of its own: the option found below is a view into it. Its options
        // start after four bytes, the type and the transaction id.
        const byte_vector reply =
            server.handle(iface, client_message{dhcpv6_type::information_request}.bytes(), multicast()).value();
        const auto servers = dhcpv6_options{byte_view{reply}.subspan(4)}.find(dhcpv6_code::dns_servers);
        return servers ? to_hex(*servers) : "";
    };
    EXPECT_EQ(dns(), to_hex(hooks.link_local_address->bytes()));
    iface.settings.dns_service = false;
    EXPECT_EQ(dns(), "");
}

TEST_F(server_test, messages_for_another_server_or_from_ourselves_are_dropped) {
    EXPECT_FALSE(
        send(client_message{dhcpv6_type::request}.option(dhcpv6_code::server_id, from_hex("0003000102").value())));
    // The client id here is the server's own DUID, so the message counts as its own and gets no
    // answer, though a SOLICIT from another client would.
    EXPECT_FALSE(send(client_message{dhcpv6_type::solicit, to_hex(server.server_id(iface))}.ia_na(1)));
    // A configured DUID replaces the derived one at once, without another setup, and the client
    // must now name it.
    globals.server_duid = from_hex("000400112233445566778899").value();
    EXPECT_TRUE(
        send(client_message{dhcpv6_type::request}.option(dhcpv6_code::server_id, globals.server_duid).ia_na(1)));
}

TEST_F(server_test, static_leases_by_duid_and_mac_and_one_that_silences_the_client) {
    static_lease by_duid;
    // Without an IAID the lease holds for any IAID of this DUID; the silenced lease below names
    // IAID 9 and leaves the client's others alone.
    by_duid.duids = {{from_hex(duid_of(1)).value(), std::nullopt}};
    by_duid.hostid = 0x42;
    by_duid.has_hostid = true;
    by_duid.hostname = "printer";
    static_lease by_mac;
    // The hardware address inside duid_of(2). That client has no lease by DUID, so only the MAC
    // can lead to 0x123.
    by_mac.macs = {mac_address::parse("00:00:00:00:01:02").value()};
    by_mac.hostid = 0x123;
    by_mac.has_hostid = true;
    static_lease silenced;
    silenced.duids = {{from_hex(duid_of(3)).value(), 9}};
    silenced.hostid_ignore = true;
    for (const static_lease& lease : {by_duid, by_mac, silenced})
        vlist_add(globals.leases, std::make_unique<static_lease_entry>(lease));

    EXPECT_EQ(send(client_message{dhcpv6_type::request, duid_of(1)}.ia_na(1))->prefixes,
              std::vector<std::string>{"2001:db8:0:100::42"});
    EXPECT_EQ(iface.bindings.front().hostname, "printer");
    EXPECT_EQ(send(client_message{dhcpv6_type::request, duid_of(2)}.ia_na(1))->prefixes,
              std::vector<std::string>{"2001:db8:0:100::123"});
    // Same client, two IAIDs: 9 matches the silenced lease and gets no answer at all, 8 does not
    // match and is served from the pool.
    EXPECT_FALSE(send(client_message{dhcpv6_type::solicit, duid_of(3)}.ia_na(9)));
    EXPECT_TRUE(send(client_message{dhcpv6_type::solicit, duid_of(3)}.ia_na(8)));

    // Without dynamic leases only the client with a lease is served.
    iface.settings.dynamicdhcp = false;
    // Client 4 has no lease. It still gets a reply, with a status in the IA, unlike the silenced
    // client.
    EXPECT_EQ(send(client_message{dhcpv6_type::request, duid_of(4)}.ia_na(1))->ia_statuses,
              std::vector<uint16_t>{std::to_underlying(dhcpv6_status::no_addresses_available)});
}

TEST_F(server_test, a_lease_for_the_same_clients_replaces_the_old_one_and_the_order_is_that_of_the_clients) {
    const byte_vector client = from_hex(duid_of(2)).value();
    const mac_address mac = mac_address::parse("00:00:00:00:01:02").value();
    const auto lease = [](std::vector<configured_duid> duids, std::vector<mac_address> macs, uint64_t hostid) {
        static_lease made;
        made.duids = std::move(duids);
        made.macs = std::move(macs);
        made.hostid = hostid;
        made.has_hostid = true;
        return made;
    };
    // In the first three cases both leases name the same clients, so the second must replace the
    // first. In the last they differ by a DUID that this client does not have; both match its MAC,
    // and the one with fewer DUIDs must win although it was added later.
    const struct {
        const char* match;
        static_lease first, second;
    } cases[] = {
        {"DUID and IAID", lease({{client, 1}}, {}, 0x42), lease({{client, 1}}, {}, 0x43)},
        {"DUID", lease({{client, std::nullopt}}, {}, 0x42), lease({{client, std::nullopt}}, {}, 0x43)},
        {"MAC", lease({}, {mac}, 0x42), lease({}, {mac}, 0x43)},
        {"MAC, fewer DUIDs first", lease({{from_hex("0004aabbccdd").value(), std::nullopt}}, {mac}, 0x42),
         lease({}, {mac}, 0x43)},
    };
    for (const auto& [match, first, second] : cases) {
        vlist_add(globals.leases, std::make_unique<static_lease_entry>(first));
        vlist_add(globals.leases, std::make_unique<static_lease_entry>(second));
        EXPECT_EQ(send(client_message{dhcpv6_type::request, duid_of(2)}.ia_na(1))->prefixes,
                  std::vector<std::string>{"2001:db8:0:100::43"})
            << match;
        // Leases and bindings are cleared between cases; otherwise the address from one case could
        // be found again and hide a wrong choice in the next.
        vlist_flush_all(globals.leases);
        server.setup(iface, false);
        server.setup(iface, true);
    }
}

TEST_F(server_test, random_host_ids_are_stable_per_duid_and_avoid_reserved_ones) {
    iface.settings.dhcpv6_hostidlength = 64;
    const auto first = send(client_message{dhcpv6_type::request, duid_of(5)}.ia_na(1))->prefixes;
    // Switching the server off and on drops the binding, so the second request can only get the
    // same address if it is derived from the DUID.
    server.setup(iface, false);
    server.setup(iface, true);
    EXPECT_EQ(send(client_message{dhcpv6_type::request, duid_of(5)}.ia_na(1))->prefixes, first);
    const uint64_t id = iface.bindings.front().assigned;
    EXPECT_GE(id, 256U);
    // Shifting out the low 24 bits leaves the 40-bit prefix shared by the reserved proxy
    // identifiers, so one comparison covers their whole range.
    EXPECT_NE(id >> 24, 0x02005efffeULL);
}

TEST(host_ids, only_the_proxy_and_subnet_anycast_identifiers_are_reserved) {
    // Both ranges are tested at their first and last value and just outside. The proxy range
    // leaves the low 24 bits free, the anycast range the low 7, hence 0x80 to 0xff in the last
    // byte.
    const std::pair<uint64_t, bool> cases[] = {
        {0, true},
        {1, false},
        {0x02005efffdffffffULL, false},
        {0x02005efffe000000ULL, true},
        {0x02005efffeffffffULL, true},
        {0x02005effff000000ULL, false},
        {0xfdffffffffffff7fULL, false},
        {0xfdffffffffffff80ULL, true},
        {0xfdffffffffffffffULL, true},
        {0xfe00000000000000ULL, false},
        {0xffffffffffffff80ULL, false},
        {UINT64_MAX, false},
    };
    for (const auto& [id, reserved] : cases)
        EXPECT_EQ(reserved_host_id(id), reserved) << std::hex << id;
}

TEST_F(server_test, every_client_gets_an_address_from_64_bit_host_ids) {
    iface.settings.dhcpv6_hostidlength = 64;
    constexpr unsigned clients = 3000;
    for (unsigned client = 0; client < clients; ++client) {
        // A SOLICIT is enough to hold an address, so all these clients compete for identifiers
        // without one being bound.
        const reply_view reply = send(client_message{dhcpv6_type::solicit, duid_of(client)}.ia_na(1)).value();
        ASSERT_EQ(reply.prefixes.size(), 1U) << duid_of(client);
    }
    std::set<uint64_t> ids;
    for (const dhcpv6_binding& binding : iface.bindings)
        if (binding.is_na()) {
            EXPECT_FALSE(reserved_host_id(binding.assigned));
            ids.insert(binding.assigned);
        }
    // A set drops duplicates, so a smaller size would mean that two clients share an identifier.
    EXPECT_EQ(ids.size(), clients);
}

TEST_F(server_test, nested_relay_forward_is_answered_inside_out_with_the_trailing_options) {
    const client_message inner = client_message{dhcpv6_type::information_request};
    const auto wrap = [](byte_view message, uint8_t hops) {
        byte_writer out;
        // Type and hop count, then 32 bytes for the link and peer addresses: the 34 bytes that the
        // loop below skips at each level.
        out.u8(std::to_underlying(dhcpv6_type::relay_forward)).u8(hops).zeros(32);
        put_option(out, dhcpv6_code::relay_message, message);
        // Placed after the message, so the server must read past the nested part to find the
        // option it has to echo.
        put_option(out, dhcpv6_code::interface_id, bytes_of("eth9"));
        return out.take();
    };
    // The relay nearest the client comes first, with hop count 0; the next one wraps its message
    // with 1.
    const byte_vector twice = wrap(wrap(inner.bytes(), 0), 1);
    const auto reply = server.handle(iface, twice, multicast());
    ASSERT_TRUE(reply);
    byte_view level = *reply;
    for (int depth = 0; depth < 2; ++depth) {
        ASSERT_EQ(static_cast<dhcpv6_type>(level[0]), dhcpv6_type::relay_reply);
        const dhcpv6_options options{level.subspan(34)};
        EXPECT_EQ(options.find(dhcpv6_code::interface_id).value().size(), 4U);
        // Steps one level inwards. The view stays valid because it points into the reply, which
        // outlives the loop.
        level = options.find(dhcpv6_code::relay_message).value();
    }
    EXPECT_EQ(reply_view{level}.type, dhcpv6_type::reply);

    // Too deep, cut short or wrapping nothing: no answer.
    byte_vector deep{inner.bytes().begin(), inner.bytes().end()};
    for (uint8_t hops = 0; hops < 40; ++hops)
        deep = wrap(deep, hops);
    EXPECT_FALSE(server.handle(iface, deep, multicast()));
    // The cut falls inside the relay message option: 34 bytes of header and 4 of option header
    // leave 2 bytes of the nested message.
    EXPECT_FALSE(server.handle(iface, byte_view{twice}.first(40), multicast()));
}

TEST_F(server_test, reconfigure_accept_gives_a_key_and_renumbering_sends_an_authenticated_reconfigure) {
    const reply_view reply =
        send(client_message{dhcpv6_type::request}.option(dhcpv6_code::reconfigure_accept).ia_pd(1, 62).ia_pd(2, 62))
            .value();
    EXPECT_EQ(std::ranges::count(reply.codes, dhcpv6_code::authentication), 1);
    const auto pd = std::ranges::find_if(iface.bindings, [](const dhcpv6_binding& b) { return b.is_pd(); });
    EXPECT_EQ(pd->reconf_key, std::next(pd)->reconf_key) << "one key per client";

    const address_list previous = iface.addresses;
    iface.addresses = {address("2001:db8:7:100::1/56")};
    server.refit(iface, previous);
    ASSERT_EQ(hooks.sent.size(), 1U) << "one Reconfigure for the client";

    byte_vector message = hooks.sent[0];
    EXPECT_EQ(static_cast<dhcpv6_type>(message[0]), dhcpv6_type::reconfigure);
    const byte_view auth = dhcpv6_options{byte_view{message}.subspan(4)}.find(dhcpv6_code::authentication).value();
    // Before this byte come protocol, algorithm and replay method, one byte each, and 8 bytes of
    // replay detection: 3 + 8 = 11. The 16 bytes of digest follow it.
    EXPECT_EQ(auth[11], auth_carries_digest);
    // The digest is computed over a message whose digest field is zero, so it has to be copied out
    // before the field is cleared. Taking the last 16 bytes relies on the authentication option
    // being the last.
    const byte_vector digest{auth.end() - 16, auth.end()};
    std::fill(message.end() - 16, message.end(), 0);
    const md5_digest expected = hmac_md5(pd->reconf_key, message);
    EXPECT_TRUE(std::ranges::equal(digest, expected));

    // A message from the client stops the retransmissions.
    EXPECT_EQ(pd->reconf_count, 1U);
    send(client_message{dhcpv6_type::renew}.ia_pd(1));
    EXPECT_EQ(pd->reconf_count, 0U);
}

TEST_F(server_test, truncated_and_malformed_messages_get_no_answer_or_a_safe_one) {
    const client_message whole = client_message{dhcpv6_type::request}.ia_pd(1, 62).ia_na(2);
    // Cuts the message at every length from 0 up, inside the header, the option headers and the
    // nested options. Answers are ignored; the test is that none of these reads goes astray.
    for (size_t size = 0; size < whole.bytes().size(); ++size)
        std::ignore = server.handle(iface, whole.bytes().first(size), multicast());
    // A REQUEST header and an IA_NA whose length of 2 is consistent but too short for the 12 bytes
    // of IAID and times that such an option starts with.
    const std::vector<uint8_t> odd = {3, 0, 0, 0, 0, 3, 0, 2, 1, 2};
    std::ignore = server.handle(iface, odd, multicast());
}

} // namespace
} // namespace vx::dorozo

namespace vx::dorozo {
namespace {

TEST(relay, client_messages_are_wrapped_and_server_messages_refused) {
    const ip_address peer = *ip_address::parse("fe80::99");
    const ip_address link = *ip_address::parse("2001:db8::1");
    const byte_vector solicit = {1, 0, 0, 1};
    const byte_vector forward = relay_forward(solicit, peer, link, 7).value();
    // Type 12 with hop count 0, the two addresses, then two options: the interface id, 4 bytes
    // holding index 7, and the client's message unchanged.
    EXPECT_EQ(to_hex(forward),
              concat("0c00", to_hex(link.bytes()), to_hex(peer.bytes()), "0012000400000007", "0009000401000001"));

    byte_vector relayed = forward;
    // The hop count received is raised by one: 31 goes on as 32, while 32 is refused.
    relayed[1] = 31;
    EXPECT_EQ(relay_forward(relayed, peer, link, 7).value()[1], 32);
    relayed[1] = 32;
    EXPECT_FALSE(relay_forward(relayed, peer, link, 7)) << "too many hops";
    // These types are sent by servers, so a relay must not carry them towards one.
    for (const uint8_t server_type : {2, 7, 10, 13, 21})
        EXPECT_FALSE(relay_forward(byte_vector{server_type, 0, 0, 1}, peer, link, 7)) << int{server_type};
}

TEST(relay, replies_go_back_with_our_dns_servers_unless_authenticated) {
    byte_writer inner;
    inner.u8(7).u8(0).u16(1);
    // Room for two addresses. The rewrite keeps this length and fills both places, repeating the
    // one server it has, so no length around it changes.
    put_option(inner, dhcpv6_code::dns_servers, byte_vector(32, 0xee));
    byte_writer reply;
    reply.u8(13).u8(0).zeros(16).bytes(ip_address::parse("fe80::99")->bytes());
    {
        // The scope completes the option when it ends, so the braces must close before the next
        // option is written.
        const dhcpv6_option_scope id{reply, dhcpv6_code::interface_id};
        reply.u32(3);
    }
    put_option(reply, dhcpv6_code::relay_message, inner.view());
    const auto parsed = parse_relay_reply(reply.view()).value();
    // The index returns in the interface id option and tells the relay which link the client is
    // on.
    EXPECT_EQ(parsed.ifindex, 3U);
    EXPECT_EQ(parsed.peer, *ip_address::parse("fe80::99"));

    const std::vector servers = {*ip_address::parse("2001:db8::53")};
    const byte_vector rewritten = rewrite_relayed_dns(parsed.inner, servers).value();
    EXPECT_EQ(to_hex(rewritten),
              concat("07000001", "00170020", to_hex(servers[0].bytes()), to_hex(servers[0].bytes())));
    EXPECT_FALSE(rewrite_relayed_dns(parsed.inner, {})) << "no server to put in";
    put_option(inner, dhcpv6_code::authentication, byte_vector(11));
    // The authentication digest covers the whole message, so changing the DNS servers would make
    // the client reject it.
    EXPECT_FALSE(rewrite_relayed_dns(inner.view(), servers));
    // One byte less than the fixed header of 34.
    EXPECT_FALSE(parse_relay_reply(reply.view().first(33)));

    // For a relay further down: its link address looks like a DNS option to one that reads from the fourth byte.
    byte_writer nested;
    // The link address begins 0000 0017 0010, and its second group lies at offset 4. Read as
    // options from there, it would be code 23, DNS servers, with length 16, and the rewrite would
    // overwrite the header.
    nested.u8(13).u8(0).bytes(ip_address::parse("0:17:10::")->bytes()).bytes(ip_address::parse("fe80::98")->bytes());
    put_option(nested, dhcpv6_code::relay_message, inner.view());
    const byte_vector onward = nested.take();
    EXPECT_EQ(rewrite_relayed_dns(onward, servers).value(), onward);
}

} // namespace
} // namespace vx::dorozo
