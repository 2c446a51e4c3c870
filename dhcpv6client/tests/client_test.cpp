/*
 * Plays DHCPv6 servers and routers against the client on a simulated clock in milliseconds and
 * checks what it sends, reports and counts. A test moves the clock with run_until, picks the
 * client's newest message with last, builds a matching message with answer and hands it over with
 * deliver, which runs the client at once. Since last expects the newest message to have the given
 * type, it has to be called before the client sends something else. Tests that need a lease start
 * with bind, whose timers are T1 1000 s, T2 1600 s and T3 3000 s.
 */
#include "dhcpv6client/tests/client_fixture.h"

namespace vx::dhcpv6c {
namespace {

// Gives the times in the order of sending, so that neighbouring values can be subtracted to get
// the gaps.
std::vector<int64_t> send_times(const fake_host& host, dhcpv6_type type) {
    std::vector<int64_t> times;
    for (const sent_message& message : host.sent)
        if (message.type() == type)
            times.push_back(message.time);
    return times;
}

TEST_F(client_test, solicits_without_end_doubling_up_to_the_maximum) {
    host.fixed_random = 99; // the largest spread of +9.9 %
    // One hour in milliseconds, long enough for the gaps to reach the maximum and stay there for
    // many rounds.
    run_until(1000LL * 3600);
    const auto times = send_times(host, dhcpv6_type::solicit);
    ASSERT_GT(times.size(), 10U);
    // The first Solicit may be held back by up to the one second of max_delay in its default row.
    EXPECT_LE(times[0], 1000);
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t gap = times[i] - times[i - 1];
        // The gaps double as 1, 2, 4 up to 64 s; the eighth would be 128 s and is held at the 120
        // s maximum.
        const int64_t expected = std::min<int64_t>(1000LL << (i - 1), 120000);
        EXPECT_GE(gap, expected) << i;
        // The upper bound leaves 21 % for the random spread, so a nominal gap of 1000 ms may last
        // up to 1210 ms.
        EXPECT_LE(gap, expected * 121 / 100) << i;
    }
    EXPECT_EQ(machine.counters()[static_cast<size_t>(statistic::solicit)], times.size());

    // The elapsed time counts from the first message, in hundredths of a second.
    const auto elapsed = host.sent[3].option(dhcpv6_code::elapsed_time).value();
    // The clock counts milliseconds, hence the division by 10.
    EXPECT_EQ(byte_reader{elapsed}.u16(), (host.sent[3].time - host.sent[0].time) / 10);
}

TEST_F(client_test, preference_255_is_taken_at_once_and_otherwise_the_best_score_wins) {
    config.ia_pd_mode = request_mode::attempt;
    config.prefix_requests = {{.iaid = 1, .length = 0}};
    // Builds an Advertise for the newest Solicit. The address is the same in each offer, so that
    // just the preference and the prefix set the servers apart; a prefix_length of 0 leaves the
    // prefix out altogether.
    const auto offer = [&](uint8_t server, uint8_t preference, uint8_t prefix_length) {
        return answer(dhcpv6_type::advertise, last(dhcpv6_type::solicit),
                      cat({server_id(server), option(dhcpv6_code::preference, byte_vector{preference}),
                           ia(dhcpv6_code::ia_na, 2, 0, 0, ia_address("2001:db8::10", 100, 200)),
                           prefix_length == 0 ? byte_vector{}
                                              : ia(dhcpv6_code::ia_pd, 1, 0, 0,
                                                   ia_prefix("2001:db8:100::", prefix_length, 100, 200))}));
    };

    run_until(1000);
    deliver(offer(1, 10, 56));
    deliver(offer(2, 200, 0)); // a higher preference, but no prefix
    deliver(offer(3, 10, 48)); // the same score for a shorter prefix: better
    // None of the three offers has preference 255, so the client must still be waiting for better
    // ones.
    EXPECT_EQ(machine.phase(), client_phase::solicit_processing);
    run_until(now + 1500);
    const auto& request = last(dhcpv6_type::request);
    // server_id gives the whole option, while option gives its contents; subspan(4) skips the two
    // bytes of code and two of length.
    EXPECT_EQ(to_hex(*request.option(dhcpv6_code::server_id)), to_hex(byte_view{server_id(3)}.subspan(4)));

    // The restart drops the earlier choice, so the second half begins with a fresh Solicit, due
    // within the 2 s that follow.
    machine.request_restart();
    run_until(now + 2000);
    deliver(offer(2, 255, 60));
    // One millisecond is enough here, because preference 255 ends the wait for other servers.
    run_until(now + 1);
    EXPECT_EQ(to_hex(*last(dhcpv6_type::request).option(dhcpv6_code::server_id)),
              to_hex(byte_view{server_id(2)}.subspan(4)));
}

TEST_F(client_test, forced_addresses_ignore_an_advertise_without_them) {
    config.ia_na_mode = request_mode::force;
    run_until(1000);
    // Even preference 255 must not help this offer, which has name servers but no address.
    deliver(answer(dhcpv6_type::advertise, last(dhcpv6_type::solicit),
                   cat({server_id(1), option(dhcpv6_code::preference, byte_vector{255}),
                        option(dhcpv6_code::dns_servers, address_bytes("2001:db8::53"))})));
    run_until(now + 5000);
    EXPECT_TRUE(send_times(host, dhcpv6_type::request).empty());
    EXPECT_TRUE(state.candidates.empty());

    // A server's longest Solicit timeout is taken even from an ignored Advertise, and a day fits.
    deliver(answer(dhcpv6_type::advertise, last(dhcpv6_type::solicit),
                   cat({server_id(1), option(dhcpv6_code::sol_max_rt, byte_writer{}.u32(86400).view())})));
    // The default maximum is 120 s, so 86400 can only have come from the option.
    EXPECT_EQ(machine.parameters(exchange::solicit).maximum, 86400U);
}

TEST_F(client_test, a_server_without_leases_gives_its_other_information) {
    run_until(1000);
    // The status sits inside the IA_NA: the server is willing to answer but has no address to
    // give.
    deliver(answer(
        dhcpv6_type::advertise, last(dhcpv6_type::solicit),
        cat({server_id(1), ia(dhcpv6_code::ia_na, 2, 0, 0, status_option(dhcpv6_status::no_addresses_available))})));
    // The client stops asking for addresses, and so settles for information.
    run_until(now + 3000);
    const auto& question = last(dhcpv6_type::information_request);
    deliver(answer(dhcpv6_type::reply, question,
                   cat({server_id(1), option(dhcpv6_code::dns_servers, address_bytes("2001:db8::53"))})));
    run_until(now + 10);
    EXPECT_EQ(host.notifications.back(), (notification{"informed", 10, true}));
    EXPECT_EQ(state.dns, std::vector{ip_address::parse("2001:db8::53").value()});
    // The Reply has no refresh time, so T1 falls back to irt_default, which is one day.
    EXPECT_EQ(machine.t1(), 86400U);
}

TEST_F(client_test, asking_for_a_prefix_too_a_server_without_leases_gives_its_other_information_and_no_loop) {
    config.ia_pd_mode = request_mode::attempt;
    config.prefix_requests = {{.iaid = 1, .length = 0}};
    // It answers every Solicit, with its name servers and neither address nor prefix.
    const auto refusal = [&] {
        // Calls last afresh each time, so the answer carries the transaction of the Solicit that
        // is newest at that moment.
        return answer(dhcpv6_type::advertise, last(dhcpv6_type::solicit),
                      cat({server_id(1), option(dhcpv6_code::dns_servers, address_bytes("2001:db8::53")),
                           ia(dhcpv6_code::ia_na, 2, 0, 0, status_option(dhcpv6_status::no_addresses_available)),
                           ia(dhcpv6_code::ia_pd, 1, 0, 0, status_option(dhcpv6_status::no_prefix_available))}));
    };
    const auto informing = [&] {
        return std::ranges::any_of(host.sent,
                                   [](const auto& sent) { return sent.type() == dhcpv6_type::information_request; });
    };
    // How many sent messages the loop has dealt with; a larger host.sent means that there is a new
    // one to answer.
    size_t answered = 0;
    // Goes forward in steps of 50 ms and gives up after a simulated minute, so a client that keeps
    // soliciting fails the test instead of hanging it.
    while (now < 60000 && !informing()) {
        run_until(now + 50);
        if (host.sent.size() == answered)
            continue;
        // Must be noted before deliver, which runs the client: a message sent in answer to the
        // refusal then still counts as new in the next round.
        answered = host.sent.size();
        // The new message may already be the awaited question, which must not be answered with an
        // Advertise.
        if (informing())
            break;
        ASSERT_EQ(host.sent.back().type(), dhcpv6_type::solicit);
        deliver(refusal());
    }
    // Not a Solicit every few seconds for as long as the server answers so: after at most two, it asks for information.
    ASSERT_TRUE(informing());
    EXPECT_LE(std::ranges::count_if(host.sent, [](const auto& sent) { return sent.type() == dhcpv6_type::solicit; }),
              2);
    deliver(answer(dhcpv6_type::reply, last(dhcpv6_type::information_request),
                   cat({server_id(1), option(dhcpv6_code::dns_servers, address_bytes("2001:db8::53"))})));
    run_until(now + 10);
    EXPECT_EQ(host.notifications.back(), (notification{"informed", 10, true}));
    // Having been refused a prefix, the client must not bring IA_PD into the question for
    // information.
    EXPECT_FALSE(last(dhcpv6_type::information_request).option(dhcpv6_code::ia_pd));
}

TEST_F(client_test, a_lease_is_renewed_at_t1_rebound_at_t2_and_given_up_at_t3) {
    bind();
    EXPECT_EQ(host.notifications.back(), (notification{"bound", 10, true}));
    // T1 and T2 are those of both leases, and T3 equals their valid lifetime of 3000 s.
    EXPECT_EQ(std::tuple(machine.t1(), machine.t2(), machine.t3()), std::tuple(1000U, 1600U, 3000U));
    const int64_t bound_at = now;

    // Bound and idle, the client asks to run next at T1 and not before.
    EXPECT_NEAR(static_cast<double>(machine.run(now).value()), static_cast<double>(bound_at + 1000 * 1000), 100);
    run_until(bound_at + 1000 * 1000 + 10);
    const auto& renew = last(dhcpv6_type::renew);
    // A Renew is meant for the server that gave the lease and names it; the Rebind below is open
    // to any server and must not.
    EXPECT_TRUE(renew.option(dhcpv6_code::server_id));
    run_until(bound_at + 1600 * 1000 + 10);
    const auto& rebind = last(dhcpv6_type::rebind);
    EXPECT_FALSE(rebind.option(dhcpv6_code::server_id));
    // Unanswered Renews start 10 s apart and double, at about 0, 10, 30, 70, 150 and 310 s after
    // T1, so more than three fit before T2 at 600 s.
    EXPECT_GT(send_times(host, dhcpv6_type::renew).size(), 3U);

    run_until(bound_at + 3000 * 1000 + 2000);
    EXPECT_EQ(host.notifications.back().action, "unbound");
    // At T3 the client starts over, and the first Solicit's random delay of up to a second puts it
    // in the next whole second.
    EXPECT_EQ(last(dhcpv6_type::solicit).time / 1000, (bound_at + 3000 * 1000) / 1000 + 1);
}

TEST_F(client_test, a_rebind_is_answered_by_any_server) {
    bind();
    // No Renew is answered on the way, so the client passes T1 and arrives at T2 with its lease
    // still valid.
    run_until(now + 1600 * 1000 + 10);
    const auto& rebind = last(dhcpv6_type::rebind);
    // Server 7 has had no part in the binding, and its timers differ from the old ones to show
    // that they are taken over.
    deliver(answer(dhcpv6_type::reply, rebind,
                   cat({server_id(7), ia(dhcpv6_code::ia_na, 2, 500, 800, ia_address("2001:db8::10", 1000, 2000))})));
    run_until(now + 10);
    EXPECT_EQ(host.notifications.back(), (notification{"rebound", 0, true}));
    // The server that answered becomes the selected one, in place of server 1.
    EXPECT_EQ(state.server_id, server_id(7));
    EXPECT_EQ(machine.t1(), 500U);
}

TEST_F(client_test, no_binding_in_a_renew_goes_back_to_request) {
    bind();
    run_until(now + 1000 * 1000 + 10);
    deliver(answer(dhcpv6_type::reply, last(dhcpv6_type::renew),
                   cat({server_id(1), ia(dhcpv6_code::ia_na, 2, 0, 0, status_option(dhcpv6_status::no_binding))})));
    // Ten milliseconds leave no room for a retransmitted Renew: the refusal itself must lead to
    // the Request.
    run_until(now + 10);
    const auto& request = last(dhcpv6_type::request);
    EXPECT_TRUE(request.option(dhcpv6_code::ia_na));
}

// A server that has forgotten the router's binding and has no addresses left for its link answers each Renew that
// it knows no such binding, and each Request that it has no addresses; with the parameter set it still has the
// prefix and renews that. The client holds its old lease, whose T1 has passed.
class forgotten_binding_test : public client_test, public ::testing::WithParamInterface<bool> {
protected:
    // Refuses the address with the status that fits the question. The prefix is granted or refused
    // according to the parameter, so with true each Reply still delivers something.
    byte_vector reply_to(const sent_message& question) {
        const auto refused =
            question.type() == dhcpv6_type::renew ? dhcpv6_status::no_binding : dhcpv6_status::no_addresses_available;
        const byte_vector prefix =
            GetParam() ? ia(dhcpv6_code::ia_pd, 1, 1000, 1600, ia_prefix("2001:db8:100::", 56, 2000, 3000))
                       : ia(dhcpv6_code::ia_pd, 1, 0, 0, status_option(dhcpv6_status::no_prefix_available));
        return answer(dhcpv6_type::reply, question,
                      cat({server_id(1), ia(dhcpv6_code::ia_na, 2, 0, 0, status_option(refused)), prefix}));
    }

    // Answers Renews and Requests a millisecond after they are sent, until `until`. A client that asks as fast as
    // it is answered is stopped after a few hundred messages.
    void serve(int64_t until) {
        // Bounds the loop by messages as well as by time, since a client that sends at once on
        // each Reply would hardly move the clock.
        const size_t most = host.sent.size() + 300;
        while (now < until && host.sent.size() < most) {
            if (host.sent.size() > answered) {
                // Set before deliver, so that whatever the client sends while handling the Reply
                // is seen as new in the next round.
                answered = host.sent.size();
                // A copy, because deliver can make the client send again and so change host.sent.
                const sent_message question = host.sent.back();
                if (question.type() == dhcpv6_type::renew || question.type() == dhcpv6_type::request) {
                    ++now;
                    deliver(reply_to(question));
                }
                continue;
            }
            // Nothing is left to answer, so let the client act. If it sends now, the clock stays
            // for the next round to answer; otherwise it jumps to the time the client asked for,
            // by at least 1 ms so that the loop cannot stall, and not past until.
            const auto next = machine.run(now);
            if (host.sent.size() == answered)
                now = std::max(now + 1, next ? std::min(*next, until) : until);
        }
    }

    size_t answered = 0;
};

TEST_P(forgotten_binding_test, is_asked_at_the_pace_of_retransmission_until_the_client_gives_the_lease_up) {
    bind();
    // Bound and idle, the client returns T1 as the time of its next run.
    const int64_t t1 = machine.run(now).value();
    run_until(t1 - 10);
    host.notifications.clear();
    // Starting answered at the present count keeps serve from replying to the messages of bind a
    // second time.
    const size_t before = answered = host.sent.size();

    // In the first minute: the Renew at T1, the Request that it leads to, and that Request's retransmissions.
    serve(t1 + 60 * 1000);
    // After the Renew, Requests go out at about 0, 1, 3, 7, 15 and 31 s, which makes seven
    // messages; the next one, 30 s later, falls just outside the minute.
    ASSERT_EQ(host.sent.size() - before, 7U);
    EXPECT_EQ(host.sent[before].type(), dhcpv6_type::renew);
    const std::vector requests(host.sent.begin() + static_cast<ptrdiff_t>(before) + 1, host.sent.end());
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].type(), dhcpv6_type::request) << i;
        if (i > 0) {
            // The gaps are 1, 2, 4, 8 and 16 s. The 2 ms allow for the delay that serve puts
            // before each Reply; a refusal must not shorten the gap.
            EXPECT_NEAR(static_cast<double>(requests[i].time - requests[i - 1].time),
                        static_cast<double>(1000 << (i - 1)), 2)
                << i;
        }
    }
    EXPECT_TRUE(machine.bound());
    // Only a Reply that still delivers something is reported.
    const std::vector<notification> updated(GetParam() ? requests.size() : 0, {"updated", 0, false});
    EXPECT_EQ(host.notifications, updated);

    // Its Requests used up, the client gives the lease up and solicits anew.
    serve(t1 + 200 * 1000);
    const auto all_requests = send_times(host, dhcpv6_type::request);
    // Ten is the max_count of a Request. The filter leaves out the Request from bind, which was
    // sent before T1.
    EXPECT_EQ(std::ranges::count_if(all_requests, [&](int64_t time) { return time >= t1; }), 10);
    ASSERT_FALSE(host.notifications.empty());
    EXPECT_EQ(host.notifications.back(), (notification{"unbound", 0, true}));
    EXPECT_FALSE(machine.bound());
    EXPECT_EQ(host.sent.back().type(), dhcpv6_type::solicit);
}

// Runs the test once with the prefix refused and once with it still granted, and names each run
// after what the server has left.
INSTANTIATE_TEST_SUITE_P(client, forgotten_binding_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "the_prefix_left" : "nothing_left"; });

TEST_F(client_test, a_configured_identifier_survives_a_restart_and_a_generated_one_is_made_anew) {
    run_until(1000);
    const byte_vector generated = state.client_id;
    EXPECT_EQ(to_hex(generated), "0001000a00030001020000000001");
    // The generated identifier ends with the hardware address, so a new last byte shows whether
    // the restart made it afresh.
    host.mac.bytes[5] = 2;
    machine.request_restart();
    run_until(now + 2000);
    EXPECT_EQ(to_hex(state.client_id), "0001000a00030001020000000002");

    // client_id holds the whole option, code and length included, while the comparison below sees
    // just the contents.
    state.client_id = option(dhcpv6_code::client_id, byte_vector{0, 4, 1, 2});
    // Without this flag the restart would replace the identifier with a generated one.
    state.client_id_configured = true;
    machine.request_restart();
    run_until(now + 2000);
    EXPECT_EQ(to_hex(*last(dhcpv6_type::solicit).option(dhcpv6_code::client_id)), "00040102");
}

TEST_F(client_test, signals_renew_release_and_terminate) {
    config.release_on_exit = false;
    bind();
    machine.request_renew();
    machine.run(now);
    // The Renew goes out at the very moment of the request, without waiting for T1.
    EXPECT_EQ(last(dhcpv6_type::renew).time, now);

    // A release and restart sends a Release even with release on exit off; terminating then does not.
    machine.request_restart();
    machine.run(now);
    EXPECT_EQ(host.sent.back().type(), dhcpv6_type::release);
    EXPECT_EQ(host.notifications.back().action, "unbound");
    // A second lease is needed, since the restart has given up the first and terminating must have
    // something to drop.
    bind();
    const size_t sent = host.sent.size();
    machine.request_terminate();
    machine.run(now);
    EXPECT_TRUE(machine.finished());
    EXPECT_EQ(host.sent.size(), sent);
    // Although no Release is sent, the end of the lease is still reported.
    EXPECT_EQ(host.notifications.back(), (notification{"unbound", 0, true}));
}

TEST_F(client_test, a_renew_requested_while_soliciting_follows_the_binding) {
    // At this point there is no lease to renew, so the request has to be remembered until bind has
    // finished.
    run_until(500);
    machine.request_renew();
    bind();
    run_until(now + 10);
    EXPECT_FALSE(send_times(host, dhcpv6_type::renew).empty());
}

class reconfigure_test : public client_test {
protected:
    static constexpr std::array<uint8_t, 16> key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    // Binds twice. The first Reply delivers a key, but its Advertise did not offer Reconfigure;
    // the second exchange offers it in the Advertise and delivers the key again, leaving the
    // client bound and ready for a Reconfigure.
    void SetUp() override {
        byte_writer authentication;
        authentication.u8(3).u8(1).u8(0).u64(1).u8(1).bytes(key);
        bind(cat({option(dhcpv6_code::authentication, authentication.view())}));
        // The Advertise lacked Reconfigure Accept: say that the server offered it.
        config.ia_pd_mode = request_mode::none;
        machine.request_restart();
        host.sent.clear();
        // Long enough for the Solicit, which may be delayed by up to a second.
        run_until(now + 1100);
        byte_writer accept_key;
        accept_key.u8(3).u8(1).u8(0).u64(1).u8(1).bytes(key);
        const byte_vector leases = ia(dhcpv6_code::ia_na, 2, 1000, 1600, ia_address("2001:db8::10", 2000, 3000));
        deliver(answer(dhcpv6_type::advertise, last(dhcpv6_type::solicit),
                       cat({server_id(1), option(dhcpv6_code::preference, byte_vector{255}),
                            option(dhcpv6_code::reconfigure_accept), leases})));
        run_until(now + 10);
        deliver(answer(dhcpv6_type::reply, last(dhcpv6_type::request),
                       cat({server_id(1), leases, option(dhcpv6_code::authentication, accept_key.view())})));
        run_until(now + 10);
    }
};

TEST_F(reconfigure_test, only_the_delivered_key_and_a_unicast_message_make_the_client_renew) {
    ASSERT_EQ(machine.phase(), client_phase::bound_processing);
    const std::array<uint8_t, 16> wrong = {9};
    const std::array<uint8_t, 16> zero{};
    const size_t before = host.sent.size();
    deliver(keyed_reconfigure(wrong));
    deliver(keyed_reconfigure(zero));
    // The signature is right here, but the message is addressed to a multicast group, which alone
    // must get it refused.
    deliver(keyed_reconfigure(key), ip_address::parse("ff02::1").value());
    run_until(now + 2000);
    EXPECT_EQ(host.sent.size(), before);
    // Each of the three refused messages counts once.
    EXPECT_EQ(machine.counters()[static_cast<size_t>(statistic::discarded_packets)], 3U);

    const int64_t delivered = now;
    // The same message as the last refused one, now sent to the client's own address, is accepted.
    deliver(keyed_reconfigure(key));
    run_until(now + 1100);
    EXPECT_GE(last(dhcpv6_type::renew).time, delivered);
    // The client may put off its Renew, but by no more than a second.
    EXPECT_LE(last(dhcpv6_type::renew).time, delivered + 1000);
}

TEST_F(client_test, a_client_that_never_got_a_key_refuses_every_reconfigure) {
    // Called without extra options, bind delivers no Authentication option, so the client holds no
    // key to check a signature with.
    bind();
    const size_t before = host.sent.size();
    deliver(keyed_reconfigure(std::array<uint8_t, 16>{}));
    run_until(now + 2000);
    EXPECT_EQ(host.sent.size(), before);
}

TEST_F(client_test, replies_that_do_not_belong_are_discarded) {
    bind();
    // Ten milliseconds past T1 the client has a Renew under way, to which the messages below
    // pretend to belong.
    run_until(now + 1000 * 1000 + 10);
    const auto& renew = last(dhcpv6_type::renew);
    const byte_vector lease = ia(dhcpv6_code::ia_na, 2, 10, 20, ia_address("2001:db8::10", 50, 60));
    byte_vector other_transaction = answer(dhcpv6_type::reply, renew, cat({server_id(1), lease}));
    // Bytes 1 to 3 hold the transaction, so this changes its last bit.
    other_transaction[3] ^= 1;
    byte_vector truncated = answer(dhcpv6_type::reply, renew, cat({server_id(1), lease}));
    // The last option now claims one byte more than the message has.
    truncated.pop_back();
    byte_vector foreign_client = answer(dhcpv6_type::reply, renew, cat({server_id(1), lease}));
    foreign_client[10] ^= 1;
    // The other cases are a Reply from server 2, one that names no server, an Advertise where a
    // Reply is due, an address standing outside an IA, and two bytes that do not even fill the
    // four-byte header.
    const byte_vector cases[] = {
        other_transaction,
        truncated,
        foreign_client,
        answer(dhcpv6_type::reply, renew, cat({server_id(2), lease})),
        answer(dhcpv6_type::reply, renew, lease),
        answer(dhcpv6_type::advertise, renew, cat({server_id(1), lease})),
        answer(dhcpv6_type::reply, renew, cat({server_id(1), ia_address("2001:db8::10", 50, 60)})),
        byte_vector{7, 0},
    };
    for (const byte_vector& message : cases)
        deliver(message);
    EXPECT_EQ(machine.counters()[static_cast<size_t>(statistic::discarded_packets)], std::size(cases));
    // None of them may end the exchange: the Renew must still be waiting for its real answer.
    EXPECT_EQ(machine.phase(), client_phase::renew_processing);
}

TEST_F(reconfigure_test, a_reconfigure_counts_the_timers_from_when_they_were_last_set) {
    const byte_vector lease = ia(dhcpv6_code::ia_na, 2, 1000, 1600, ia_address("2001:db8::10", 2000, 3000));
    // Waits out the delay of up to a second after a Reconfigure, answers the Renew and thereby
    // sets the timers anew.
    const auto renew_with_lease = [&] {
        run_until(now + 1100);
        deliver(answer(dhcpv6_type::reply, last(dhcpv6_type::renew), cat({server_id(1), lease})));
        run_until(now + 10);
    };
    deliver(keyed_reconfigure(key));
    renew_with_lease();
    // Renewals at T1 set the timers anew, long after that first Reconfigure.
    for (int i = 0; i < 4; ++i) {
        // Stops 1100 ms short, which the lambda then makes up. With the 10 ms that it spent after
        // the previous Reply, the Renew at T1 is 10 ms old when answered.
        run_until(now + 1000 * 1000 - 1100);
        renew_with_lease();
    }
    // By now about 4500 s have passed since the first Reconfigure, more than the 3000 s of the
    // lease, so counting from there would leave nothing.
    run_until(now + 500 * 1000);
    deliver(keyed_reconfigure(key));
    // What is left of the valid lifetime is 3000 - 500 = 2500 s; the margin of 10 s covers the
    // small waits.
    EXPECT_GE(machine.t3(), 2490U);
    EXPECT_LE(machine.t3(), 2500U);
    renew_with_lease();
    EXPECT_EQ(machine.phase(), client_phase::bound_processing);
}

TEST_F(client_test, information_refresh_time_has_a_default_and_a_floor) {
    // With neither addresses nor prefixes to ask for, the client sends an Information-request.
    config.ia_na_mode = request_mode::none;
    // No option gives irt_default, 86400; 300 is raised to irt_min, 600; 7200 lies above that and
    // is kept.
    const std::pair<std::optional<uint32_t>, uint64_t> cases[] = {{std::nullopt, 86400}, {300, 600}, {7200, 7200}};
    for (const auto& [refresh, t1] : cases) {
        // Each case needs a new question, as the previous one has been answered.
        machine.request_restart();
        run_until(now + 1100);
        const byte_vector refresh_option =
            refresh ? option(dhcpv6_code::information_refresh_time, byte_writer{}.u32(*refresh).view()) : byte_vector{};
        deliver(
            answer(dhcpv6_type::reply, last(dhcpv6_type::information_request), cat({server_id(1), refresh_option})));
        EXPECT_EQ(machine.t1(), t1);
    }
}

TEST_F(client_test, requests_go_to_the_servers_unicast_address_only_when_reachable) {
    const byte_vector unicast = option(dhcpv6_code::unicast, address_bytes("2001:db8::1"));
    // The Reply that completes the binding also carries the server's unicast address.
    bind(unicast);
    machine.request_renew();
    machine.run(now);
    EXPECT_EQ(last(dhcpv6_type::renew).destination.to_string(), "2001:db8::1");

    host.unicast_possible = false;
    // The first Renew stays unanswered and is repeated after about 10 s. The repetition must
    // choose its destination anew and go to the multicast group.
    run_until(now + 12000);
    EXPECT_EQ(last(dhcpv6_type::renew).destination.to_string(), "ff02::1:2");
}

} // namespace
} // namespace vx::dhcpv6c

namespace vx::dhcpv6c {
namespace {

TEST_F(client_test, a_configuration_token_authenticates_a_reconfigure) {
    config.auth = auth_protocol::configuration_token;
    config.auth_token = "secret";
    run_until(1000);
    const byte_vector lease = ia(dhcpv6_code::ia_na, 2, 1000, 1600, ia_address("2001:db8::10", 2000, 3000));
    // The Advertise offers Reconfigure, but no key is delivered afterwards: the token from the
    // configuration has to be enough.
    deliver(answer(dhcpv6_type::advertise, last(dhcpv6_type::solicit),
                   cat({server_id(1), option(dhcpv6_code::preference, byte_vector{255}),
                        option(dhcpv6_code::reconfigure_accept), lease})));
    run_until(now + 10);
    deliver(answer(dhcpv6_type::reply, last(dhcpv6_type::request), cat({server_id(1), lease})));
    run_until(now + 10);

    // The leading 0 is the value of auth_protocol::configuration_token, and the token follows as
    // plain text.
    const auto reconfigure = [&](std::string_view token) {
        byte_writer authentication;
        authentication.u8(0).u8(0).u8(0).u64(1).text(token);
        return reconfigure_message(authentication.view());
    };
    // Wrong in the last letter, then right but one character too long: the comparison must cover
    // the whole token and its length.
    deliver(reconfigure("secreT"));
    deliver(reconfigure("secret!"));
    EXPECT_EQ(machine.counters()[static_cast<size_t>(statistic::discarded_packets)], 2U);
    deliver(reconfigure("secret"));
    run_until(now + 1100);
    EXPECT_EQ(machine.counters()[static_cast<size_t>(statistic::reconfigure)], 1U);
    // Called for its check that the newest message is a Renew.
    last(dhcpv6_type::renew);
}

TEST_F(client_test, router_changes_are_reported_and_a_new_link_starts_anew) {
    run_until(10);
    machine.link_and_routers_changed(false, true, false);
    machine.link_and_routers_changed(false, true, false);
    machine.link_and_routers_changed(true, true, false); // a new link: its first report waits again
    EXPECT_EQ(host.notifications, (std::vector<notification>{
                                      {"ra-updated", 10, false}, {"ra-updated", 1, false}, {"ra-updated", 10, false}}));
    const size_t solicits = host.sent.size();
    run_until(now + 2000);
    // The new link has made the client close its sockets once and, as the next check shows,
    // solicit again.
    EXPECT_EQ(host.sockets_closed, 1);
    EXPECT_GT(host.sent.size(), solicits);

    // New prefixes from a router that says "managed" start the exchange anew; from another router they do not.
    client_entry route;
    route.router = ip_address::parse("fe80::1").value();
    route.ra_flags = 0x80;
    route.valid = 1800;
    // A hold-off of 0 is of no consequence here, as the list has no equal entry yet and the route
    // is simply added.
    state.ra_routes.update(route, 0);
    machine.link_and_routers_changed(false, false, true);
    run_until(now + 10);
    EXPECT_EQ(host.sockets_closed, 2);
    // Clears the flag in place, so that the same call as before now finds no router that asks for
    // DHCPv6 and leaves the exchange alone.
    state.ra_routes.entries()[0].ra_flags = 0;
    machine.link_and_routers_changed(false, false, true);
    run_until(now + 10);
    EXPECT_EQ(host.sockets_closed, 2);

    // When router information alone is not acceptable and there is no lease, router changes must
    // not be reported.
    config.allow_slaac_only = false;
    host.notifications.clear();
    machine.link_and_routers_changed(false, true, false);
    EXPECT_TRUE(host.notifications.empty());
}

} // namespace
} // namespace vx::dhcpv6c
