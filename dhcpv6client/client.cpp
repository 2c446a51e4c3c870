/*
 * Drives the DHCPv6 exchanges as a state machine that never blocks. run() steps through the phases
 * until one has to wait, then returns the wake-up time. An exchange takes three neighbouring
 * phases: start_transaction() sends and advances, processing() waits, retransmits by stepping back
 * or finishes, and the reply phase picks the next state from result_. receive() mostly just leaves
 * its verdict in the row of the running exchange, where processing() finds it on the next run.
 * Since advance() and back() do arithmetic on the phase, the order of client_phase is part of the
 * logic.
 */
#include "dhcpv6client/client.h"

#include "core/ulog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vx::dhcpv6c {
namespace {

// Both lists are appended to the user's option requests in start_dhcpv6(); flag_strict_oro drops
// this one but not the next.
constexpr uint16_t default_requested_options[] = {21, 22, 23, 24, 31, 56, 67, 103};
constexpr uint16_t always_requested_options[] = {83, 82, 32};

// A run of state changes that never waits is a fault; this many ends the run and tries again a second later.
constexpr int max_steps_per_run = 256;

// Indexed by client_phase, so the order must match the enum. The last phase, restart, has no entry
// and falls to the bounds check in phase_name().
constexpr std::string_view phase_names[] = {
    "INIT",         "SOLICIT", "SOLICIT_PROCESSING", "ADVERT",      "REQUEST", "REQUEST_PROCESSING",
    "REPLY",        "BOUND",   "BOUND_PROCESSING",   "BOUND_REPLY", "RECONF",  "RECONF_PROCESSING",
    "RECONF_REPLY", "RENEW",   "RENEW_PROCESSING",   "RENEW_REPLY", "REBIND",  "REBIND_PROCESSING",
    "REBIND_REPLY", "INFO",    "INFO_PROCESSING",    "INFO_REPLY",  "EXIT",
};

// Indexed by statistic without a bounds check: a new enumerator needs its name here, at the same
// position.
constexpr std::string_view statistic_names[] = {
    "dhcp_solicit",
    "dhcp_advertise",
    "dhcp_request",
    "dhcp_confirm",
    "dhcp_renew",
    "dhcp_rebind",
    "dhcp_reply",
    "dhcp_release",
    "dhcp_decline",
    "dhcp_reconfigure",
    "dhcp_information_request",
    "dhcp_discarded_packets",
    "dhcp_transmit_failures",
};

} // namespace

std::string_view phase_name(client_phase phase) {
    const auto i = static_cast<size_t>(phase);
    return i < std::size(phase_names) ? phase_names[i] : "INVALID_STATE";
}

std::string_view statistic_name(statistic which) {
    return statistic_names[static_cast<size_t>(which)];
}

// Works in whole seconds, yet loses no fractions over time, because last_s_ is itself a whole
// second of the clock: calls at 1900 ms and 2100 ms count one second between them. A clock that
// steps back counts as 0, and the upper bound stays one below the value that means infinite.
void lifetime_clock::age(client_state& state, int64_t now_ms, bool remove_prefixes) {
    const int64_t now_s = now_ms / 1000;
    const auto elapsed = static_cast<uint32_t>(std::clamp<int64_t>(now_s - last_s_, 0, UINT32_MAX - 1));
    last_s_ = now_s;
    for (entry_list* list : {&state.ra_prefixes, &state.ra_routes, &state.ra_dns, &state.ra_search, &state.ia_na})
        list->age(elapsed, true);
    state.ia_pd.age(elapsed, remove_prefixes);
}

// The client keeps references to the configuration, state, host and clock, so all four must
// outlive it.
client::client(std::string interface, client_config& config, client_state& state, client_host& host,
               lifetime_clock& clock)
    : interface_{std::move(interface)}, config_{config}, state_{state}, host_{host}, clock_{clock} {}

// Keeps the earliest time asked for. run() clears wake_ before each step, so a time left by an
// earlier step is not returned.
void client::wake_at(int64_t time) {
    if (!wake_ || time < *wake_)
        wake_ = time;
}

// A random share of the value, of either sign, since the remainder takes the sign of r. With
// rand_factor 100 the remainder lies in -999..999, so 1000 ms gives -99..99 ms, about a tenth
// either way. rand_factor must not be 0, as it ends up as a divisor.
int64_t client::spread(int64_t value) {
    const int64_t modulus = 10 * int64_t{config_.rand_factor};
    const int64_t r = host_.random();
    return value * (r % modulus) / 10000;
}

void client::link_and_routers_changed(bool carrier_changed, bool routers_changed, bool prefixes_resized) {
    if (carrier_changed) {
        restart_requested_ = true;
        ra_reported_ = false;
    } else if (prefixes_resized) {
        // Resized prefixes only matter if a default route names a router whose flags have bit 0x40
        // or a higher one set; a value such as 0x3f does not count.
        const bool managed = std::ranges::any_of(state_.ra_routes, [](const client_entry& e) {
            return e.length == 0 && !e.router.is_unspecified() && e.ra_flags >= 0x40;
        });
        if (managed)
            restart_requested_ = true;
    }
    if (!routers_changed)
        return;
    if (bound_) {
        host_.notify("ra-updated", 1, false);
    } else if (config_.allow_slaac_only) {
        // Without a lease, the first report after a carrier change gets the longer delay of 10,
        // and later ones get 1.
        host_.notify("ra-updated", ra_reported_ ? 1 : 10, false);
        ra_reported_ = true;
    }
}

std::optional<int64_t> client::run(int64_t now) {
    now_ = now;
    for (int i = 0; i < max_steps_per_run && !finished_; ++i) {
        wake_.reset();
        const bool progressed = step_state();
        // Requests are looked at after the step, even one that wants to wait, so a restart or
        // termination breaks off any exchange. The transactions are ended first, or the next start
        // would continue them with their old identifier and count.
        if ((restart_requested_ || terminate_requested_) && phase_ != client_phase::exit && !finished_) {
            end_transaction();
            go(client_phase::exit);
            continue;
        }
        if (!progressed)
            return wake_;
    }
    return finished_ ? std::nullopt : std::optional{now + 1000};
}

// Marks every row as not started: receive() then discards late answers, and the next start draws a
// new identifier and initial delay.
void client::end_transaction() {
    for (transaction& t : rows_) {
        t.started = false;
        t.delay_until.reset();
    }
}

// The seconds an exchange may last, from the distance between the timers. With T1 1800 and T2
// 2880, Renew gets 1080. Where no distance is left the result is 0, which makes processing() give
// up on its first pass, unless the earlier timer is infinite.
uint64_t client::limit_for(exchange type) const {
    switch (type) {
    case exchange::poll:
        return t1_;
    case exchange::renew:
        if (t1_ < t2_)
            return t2_ - t1_;
        return t1_ == infinite_lifetime ? infinite_lifetime : 0;
    case exchange::rebind:
        if (t2_ < t3_)
            return t3_ - t2_;
        return t2_ == infinite_lifetime ? infinite_lifetime : 0;
    default:
        return infinite_lifetime;
    }
}

// Called for the first message and again for each retransmission; t.started tells them apart. It
// asks to wait only during the random delay before the first message.
client::step client::start_transaction(exchange type) {
    running_ = type;
    transaction& t = row(type);
    if (!t.started && t.parameters.max_delay > 0) {
        if (!t.delay_until) {
            const int64_t d = t.parameters.max_delay;
            // Spreads the start over roughly zero to max_delay seconds. For max_delay 1 and
            // rand_factor 100 this is 500 ms plus -499..499 ms, so 1 to 999 ms. The time is
            // stored, so that later passes do not draw it again.
            t.delay_until = now_ + std::max<int64_t>(0, d * 500 + spread(d * 5000));
        }
        if (now_ < *t.delay_until) {
            wake_at(*t.delay_until);
            return step::wait;
        }
    }
    if (!t.started) {
        t.started = true;
        t.delay_until.reset();
        t.limit = limit_for(type);
        t.count = 0;
        t.result = -1;
        t.start = t.last_step = now_;
        t.timeout = 0;
        if (t.limit == 0)
            return step::again;
        ulog(LOG_NOTICE, "Starting %s transaction (timeout %llus, max rc %d)\n", exchange_name(type).data(),
             static_cast<unsigned long long>(t.limit), t.parameters.max_count);
        if (type != exchange::poll) {
            const auto r = static_cast<uint32_t>(host_.random());
            // Takes the low 24 bits, so 0x12345678 gives 34 56 78. Retransmissions skip this block
            // and keep the identifier, which lets an answer to an earlier copy still match.
            t.xid = {static_cast<uint8_t>(r >> 16), static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r)};
        } else {
            t.xid = {};
        }
    }

    if (type == exchange::poll) {
        // Nothing is sent while waiting for a Reconfigure: the wait lasts until T1 in one go.
        t.deadline = t.limit == infinite_lifetime ? INT64_MAX : t.start + static_cast<int64_t>(t.limit) * 1000;
    } else {
        const int64_t irt = int64_t{t.parameters.initial} * 1000;
        const int64_t mrt = int64_t{t.parameters.maximum} * 1000;
        if (t.count == 0) {
            // A Solicit's first timeout has to be longer than the initial one, so a random part
            // that is not positive is drawn again. The tries are bounded, and 1 ms stands in if
            // none succeeds.
            int64_t random_part = spread(irt);
            for (int tries = 0; type == exchange::solicit && random_part <= 0 && tries < 64; ++tries)
                random_part = spread(irt);
            if (type == exchange::solicit && random_part <= 0)
                random_part = 1;
            t.timeout = irt + random_part;
        } else {
            // Roughly doubles the previous timeout: 1000 ms becomes 1901..2099 ms with rand_factor
            // 100.
            t.timeout = 2 * t.timeout + spread(t.timeout);
        }
        // A maximum of 0 means no cap. At the cap the timeout still varies around it.
        if (mrt != 0 && t.timeout >= mrt)
            t.timeout = mrt + spread(mrt);
        t.timeout = std::max<int64_t>(t.timeout, 0);
        t.deadline = t.last_step + t.timeout;
        // The last wait is cut short where the limit of the whole exchange ends.
        if (t.limit != infinite_lifetime)
            t.deadline = std::min(t.deadline, t.start + static_cast<int64_t>(t.limit) * 1000);
        send(type, t);
    }
    ++t.count;
    if (phase_ != client_phase::exit)
        advance();
    return step::advanced;
}

// With renew_jumps, a pending renew request abandons the current wait. The request stays set
// through the jump and is cleared by the processing phase it leads to, which passes clears_renew.
client::step client::processing(bool renew_jumps, bool clears_renew) {
    if (renew_jumps && renew_requested_) {
        end_transaction();
        go(stateless() ? client_phase::info : client_phase::renew);
        return step::advanced;
    }
    if (clears_renew)
        renew_requested_ = false;

    transaction& t = row(running_);
    t.last_step = now_;
    if (t.result < 0 && t.deadline > now_) {
        // An endless poll asks for no wake-up, so run() returns nothing and only an outside event
        // moves the client on.
        if (t.deadline != INT64_MAX)
            wake_at(t.deadline);
        return step::wait;
    }
    // Advertisements may come from several servers, so the choice among the candidates is made
    // only when the wait is over.
    if (running_ == exchange::solicit)
        t.result = commit_best();
    const bool within_limit = t.limit == infinite_lifetime || static_cast<uint64_t>((now_ - t.start) / 1000) < t.limit;
    // No usable answer yet: go back to the sending phase. t.started stays true, so the identifier,
    // count and growing timeout carry on. A max_count of 0 sets no bound on the tries.
    if (t.result < 0 && within_limit && (t.parameters.max_count == 0 || t.count < t.parameters.max_count)) {
        back();
        return step::advanced;
    }
    t.started = false;
    result_ = t.result;
    advance();
    return step::advanced;
}

// Runs one phase and returns false when the client has to wait. Reply phases read result_:
// negative for no usable answer, otherwise what the handler returned.
bool client::step_state() {
    const auto sending = [this](exchange type) { return start_transaction(type) != step::wait; };
    switch (phase_) {
    case client_phase::init:
        enter_init();
        return !finished_;
    case client_phase::solicit:
        // With neither addresses nor prefixes wanted there is no server to choose; the request
        // phase then sends an Information-Request.
        if (stateless()) {
            go(client_phase::request);
            return true;
        }
        return sending(exchange::solicit);
    case client_phase::solicit_processing:
    case client_phase::request_processing:
        return processing(false, false) != step::wait;
    case client_phase::advert:
        if (result_ > 0) {
            go(client_phase::request);
        } else if (result_ == 0) {
            // The server offers neither addresses nor prefixes that we asked for: take its other information, rather
            // than soliciting anew every few seconds for as long as it answers so.
            ia_na_mode_ = ia_pd_mode_ = request_mode::none;
            go(client_phase::request);
        } else {
            go(client_phase::restart);
        }
        return true;
    case client_phase::request:
        return sending(stateless() ? exchange::information_request : exchange::request);
    case client_phase::reply:
        if (result_ > 0) {
            go(client_phase::bound);
        } else if (any_signal() && result_ < 0) {
            go(client_phase::restart);
        } else {
            // The chosen server failed, so try the next candidate; start over once none is left.
            go(commit_best() < 0 ? client_phase::restart : client_phase::request);
        }
        return true;
    case client_phase::bound:
        // This phase is entered again after every renewal, and bound_ keeps the script from being
        // told of the same binding twice.
        if (!bound_) {
            bound_ = true;
            if (stateless()) {
                ulog(LOG_NOTICE, "entering stateless-mode on %s\n", interface_.c_str());
                renew_requested_ = false;
                host_.notify("informed", 10, true);
            } else {
                host_.notify("bound", 10, true);
                ulog(LOG_NOTICE, "entering stateful-mode on %s\n", interface_.c_str());
            }
        }
        return sending(exchange::poll);
    case client_phase::bound_processing:
    case client_phase::reconf_processing:
    case client_phase::rebind_processing:
        return processing(true, false) != step::wait;
    case client_phase::bound_reply:
        // A positive result here is the exchange that a Reconfigure asked for. When T1 simply runs
        // out, result_ is -1, and reconf_reply takes its failure branch into Renew, or
        // Information-Request when stateless. That is how an ordinary renewal begins.
        if (result_ == static_cast<int>(exchange::renew) || result_ == static_cast<int>(exchange::rebind) ||
            result_ == static_cast<int>(exchange::information_request)) {
            reconfigure_type_ = static_cast<exchange>(result_);
            go(client_phase::reconf);
        } else {
            go(client_phase::reconf_reply);
        }
        return true;
    case client_phase::reconf:
        return sending(reconfigure_type_);
    case client_phase::reconf_reply:
        if (result_ > 0) {
            go(client_phase::bound);
            if (!stateless())
                host_.notify("updated", 0, false);
        } else {
            go(stateless() ? client_phase::info : client_phase::renew);
        }
        return true;
    case client_phase::renew:
        return sending(exchange::renew);
    case client_phase::renew_processing:
    case client_phase::info_processing:
        return processing(false, true) != step::wait;
    case client_phase::renew_reply:
        if (result_ > 0) {
            host_.notify("updated", 0, false);
            go(client_phase::bound);
        } else {
            go(client_phase::rebind);
        }
        return true;
    case client_phase::rebind:
        // Rebind is open to any server, so the old one is forgotten. This also runs before each
        // retransmission, as back() returns to this phase.
        state_.server_id.clear();
        state_.server_address.reset();
        if (state_.ia_na.empty() && state_.ia_pd.empty()) {
            go(client_phase::restart);
            return true;
        }
        return sending(exchange::rebind);
    case client_phase::rebind_reply:
        if (result_ < 0) {
            go(client_phase::restart);
        } else {
            host_.notify("rebound", 0, true);
            go(client_phase::bound);
        }
        return true;
    case client_phase::info:
        return sending(exchange::information_request);
    case client_phase::info_reply:
        // Unlike the renewal replies, a result of 0 is good enough here.
        go(result_ >= 0 ? client_phase::bound : client_phase::restart);
        return true;
    case client_phase::exit:
        enter_exit();
        return !finished_;
    case client_phase::restart:
        enter_restart();
        return true;
    }
    return false;
}

// Drops what earlier servers supplied but leaves the lists learned from router advertisements
// alone.
void client::enter_init() {
    state_.server_id.clear();
    state_.server_address.reset();
    state_.server_unicast.reset();
    state_.candidates.clear();
    state_.ia_na.clear();
    state_.ia_pd.clear();
    state_.sntp.clear();
    state_.ntp.clear();
    state_.ntp_names.clear();
    state_.sip.clear();
    state_.sip_names.clear();
    state_.portal_dhcpv6.clear();
    bound_ = false;
    state_.oro = config_.requested_options;
    // Must be taken before start_dhcpv6() appends the built-in options, since enter_restart() cuts
    // the list back to this length.
    user_oro_count_ = state_.oro.size();
    if (!start_dhcpv6()) {
        ulog(LOG_ERR, "failed to initialize: %s\n", std::strerror(errno));
        finished_ = true;
        exit_status_ = 1;
        return;
    }
    ulog(LOG_NOTICE, "(re)starting transaction on %s\n", interface_.c_str());
    // A fresh start satisfies a pending renew or restart; a request to terminate stays.
    renew_requested_ = restart_requested_ = false;
    go(client_phase::solicit);
}

bool client::start_dhcpv6() {
    for (size_t i = 0; i < rows_.size(); ++i) {
        rows_[i] = {};
        const auto type = static_cast<exchange>(i);
        rows_[i].parameters = default_retransmission(type);
        if (const retransmission* configured = config_.row(type)) {
            retransmission& p = rows_[i].parameters;
            // Only the fields listed for an exchange are taken from the configuration. A max_count
            // configured for Solicit, for example, has no effect and the default stays.
            switch (type) {
            case exchange::solicit:
            case exchange::information_request:
                p.max_delay = configured->max_delay;
                p.initial = configured->initial;
                p.maximum = configured->maximum;
                break;
            case exchange::request:
                p.initial = configured->initial;
                p.maximum = configured->maximum;
                p.max_count = configured->max_count;
                break;
            case exchange::renew:
            case exchange::rebind:
                p.initial = configured->initial;
                p.maximum = configured->maximum;
                break;
            case exchange::release:
            case exchange::decline:
                p.initial = configured->initial;
                p.max_count = configured->max_count;
                break;
            case exchange::poll:
                break;
            }
        }
    }
    // Copied afresh on each start, because an earlier run may have switched both modes to none in
    // the advert phase.
    ia_na_mode_ = config_.ia_na_mode;
    ia_pd_mode_ = config_.ia_pd_mode;
    flags_ = config_.flags;
    stateful_only_ = config_.stateful_only;
    auth_ = config_.auth;
    server_accepts_reconfigure_ = false;
    reconfigure_key_.reset();
    t1_ = t2_ = t3_ = 0;

    if (!host_.start_socket())
        return false;
    socket_open_ = true;
    interface_index_ = host_.interface_index();
    if (state_.client_id.empty()) {
        byte_writer out;
        put_option(out, dhcpv6_code::client_id, link_layer_duid(host_.hardware_address()));
        state_.client_id = out.take();
        // Marks the identifier as generated, so that enter_restart() discards it.
        state_.client_id_configured = false;
    }
    if ((flags_ & flag_strict_oro) == 0)
        state_.oro.insert(state_.oro.end(), std::begin(default_requested_options), std::end(default_requested_options));
    state_.oro.insert(state_.oro.end(), std::begin(always_requested_options), std::end(always_requested_options));
    return true;
}

// Guarded by bound_, so when enter_exit() is followed by enter_restart() the script hears of it
// only once.
void client::unbind() {
    if (!bound_)
        return;
    bound_ = false;
    host_.notify("unbound", 0, true);
}

// Order matters: the script is told and the Release sent while the leases are still held, and only
// then are they cleared. A restart releases them regardless of release_on_exit, which governs
// termination alone.
void client::enter_exit() {
    clock_.age(state_, now_, false);
    unbind();
    if (!state_.server_id.empty() && (!state_.ia_na.empty() || !state_.ia_pd.empty()) &&
        (!terminate_requested_ || config_.release_on_exit))
        send_release();
    state_.ia_na.clear();
    state_.ia_pd.clear();
    if (terminate_requested_) {
        finished_ = true;
        return;
    }
    restart_requested_ = false;
    go(client_phase::restart);
}

void client::enter_restart() {
    // An identifier that the user gave stays; only a generated one is made anew from the hardware address.
    if (!state_.client_id_configured)
        state_.client_id.clear();
    unbind();
    if (state_.oro.size() > user_oro_count_)
        state_.oro.resize(user_oro_count_);
    if (socket_open_) {
        host_.stop_socket();
        socket_open_ = false;
    }
    go(client_phase::init);
}

// Multicast is the rule. Unicast needs an exchange aimed at one known server, that server's
// unicast address, and a suitable address on the device. Solicit, Rebind and Information-Request
// therefore always go to all agents.
ip_address client::destination(exchange type) const {
    const bool may_unicast =
        type == exchange::request || type == exchange::renew || type == exchange::release || type == exchange::decline;
    if (may_unicast && state_.server_unicast && host_.can_unicast_to(*state_.server_unicast))
        return *state_.server_unicast;
    return all_dhcp_agents();
}

void client::send(exchange type, const transaction& t) {
    // Hundredths of a second, held at the 16-bit maximum: 2500 ms gives 250, and anything past
    // about 655 seconds gives 65535.
    const int64_t elapsed = std::clamp<int64_t>((t.last_step - t.start) / 10, 0, UINT16_MAX);
    const byte_vector message = build_message(type, t.xid, static_cast<uint16_t>(elapsed));
    const ip_address to = destination(type);
    // A failure is logged and counted but not returned: the caller still counts the try, and the
    // usual timeout brings the next one.
    if (!host_.send(message, to)) {
        ulog(send_failure_priority(errno), "Failed to send %s message to %s (%s)\n", exchange_name(type).data(),
             to.to_string().c_str(), std::strerror(errno));
        ++statistics_[static_cast<size_t>(statistic::transmit_failures)];
        return;
    }
    if (type != exchange::solicit && type != exchange::information_request)
        ulog(LOG_NOTICE, "Send %s message (elapsed %llums, rc %u)\n", exchange_name(type).data(),
             static_cast<unsigned long long>(t.last_step - t.start), t.count);
    statistic counter = statistic::solicit;
    switch (type) {
    case exchange::solicit:
        counter = statistic::solicit;
        break;
    case exchange::request:
        counter = statistic::request;
        break;
    case exchange::renew:
        counter = statistic::renew;
        break;
    case exchange::rebind:
        counter = statistic::rebind;
        break;
    case exchange::release:
        counter = statistic::release;
        break;
    case exchange::decline:
        counter = statistic::decline;
        break;
    case exchange::information_request:
        counter = statistic::information_request;
        break;
    case exchange::poll:
        return;
    }
    ++statistics_[static_cast<size_t>(counter)];
}

// Uses a transaction of its own outside rows_, so the Release goes out once, with no retry and no
// wait for the Reply.
void client::send_release() {
    transaction t;
    const auto r = static_cast<uint32_t>(host_.random());
    t.xid = {static_cast<uint8_t>(r >> 16), static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r)};
    t.start = t.last_step = now_;
    send(exchange::release, t);
}

void client::receive(const received_message& message, int64_t now) {
    now_ = now;
    transaction& t = row(running_);
    const auto discard = [this] { ++statistics_[static_cast<size_t>(statistic::discarded_packets)]; };
    // A message that arrives while no exchange is started, such as during the initial delay, is
    // discarded unread.
    const auto accepted_message = t.started ? accept(message, running_) : std::nullopt;
    if (!accepted_message) {
        discard();
        return;
    }
    const auto type = accepted_message->type;
    statistic counter = statistic::reply;
    if (type == dhcpv6_type::advertise)
        counter = statistic::advertise;
    else if (type == dhcpv6_type::reconfigure)
        counter = statistic::reconfigure;
    ++statistics_[static_cast<size_t>(counter)];
    const char* name = type == dhcpv6_type::advertise     ? "ADVERTISE"
                       : type == dhcpv6_type::reconfigure ? "RECONFIGURE"
                                                          : "REPLY";
    ulog(LOG_NOTICE, "Got a valid %s after %llums\n", name, static_cast<unsigned long long>(now - t.start));

    int result = -1;
    switch (running_) {
    case exchange::solicit:
        result = handle_advertise(message.data, false);
        break;
    case exchange::rebind:
        // The server was forgotten on entering Rebind, so the Reply is first treated as an
        // advertisement to make its sender a candidate. Only if one can be committed is the same
        // message handled as a Reply.
        handle_advertise(message.data, true);
        if (commit_best() >= 0)
            result = handle_reply(message, running_);
        break;
    case exchange::request:
    case exchange::renew:
    case exchange::information_request:
        result = handle_reply(message, running_);
        break;
    case exchange::poll:
        result = handle_reconfigure(*accepted_message);
        break;
    default:
        break;
    }
    // The handlers can ask for a new Request instead of giving a result. The flag is cleared here
    // so that it acts once.
    if (go_to_request_) {
        go_to_request_ = false;
        end_transaction();
        go(client_phase::request);
        return;
    }
    t.result = result;
    if (result > 0)
        t.deadline = std::min(t.deadline, now + 1000);
}

} // namespace vx::dhcpv6c
