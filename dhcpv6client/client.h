// The DHCPv6 client's decisions: the states from soliciting to bound and back, the retransmission of each exchange,
// the choice of server, the lifetimes, and what the messages carry. It owns no socket and reads no clock: the daemon
// hands it the time, the messages that arrive and the signals, and it answers through client_host and with the time
// at which it wants to run again.
//
// Times are milliseconds of a monotonic clock. T1, T2 and T3 are seconds, all bits of 32 set being infinite.
#pragma once

#include "core/ipv6/dhcpv6.h"
#include "dhcpv6client/state.h"

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <syslog.h>

namespace vx::dhcpv6c {

enum class client_phase : uint8_t {
    init,
    solicit,
    solicit_processing,
    advert,
    request,
    request_processing,
    reply,
    bound,
    bound_processing,
    bound_reply,
    reconf,
    reconf_processing,
    reconf_reply,
    renew,
    renew_processing,
    renew_reply,
    rebind,
    rebind_processing,
    rebind_reply,
    info,
    info_processing,
    info_reply,
    exit,
    restart,
};

// The name that the status shows; the restart state has none of its own.
[[nodiscard]] std::string_view phase_name(client_phase phase);

enum class statistic : uint8_t {
    solicit,
    advertise,
    request,
    confirm,
    renew,
    rebind,
    reply,
    release,
    decline,
    reconfigure,
    information_request,
    discarded_packets,
    transmit_failures,
};
inline constexpr size_t statistic_count = 13;
[[nodiscard]] std::string_view statistic_name(statistic which);
using statistics = std::array<uint64_t, statistic_count>;

// How loudly to report a failed send. While the link-local address is still in duplicate-address detection the
// kernel refuses it as a source; the series of retries sends again once the address is usable, so that is no error.
[[nodiscard]] constexpr int send_failure_priority(int error) {
    return error == EADDRNOTAVAIL ? LOG_NOTICE : LOG_ERR;
}

// What the client does to the world.
class client_host {
public:
    virtual ~client_host() = default;

    // Opens the DHCPv6 socket on the device; false with errno set.
    virtual bool start_socket() = 0;
    virtual void stop_socket() = 0;
    [[nodiscard]] virtual uint32_t interface_index() = 0;
    // The device's address, or the first non-zero one of the host's.
    [[nodiscard]] virtual mac_address hardware_address() = 0;
    [[nodiscard]] virtual std::string host_name() = 0;
    // Whether the device has a usable address of the same kind as the server's.
    [[nodiscard]] virtual bool can_unicast_to(const ip_address& server) = 0;
    // False with errno set.
    virtual bool send(byte_view message, const ip_address& destination) = 0;
    // A signed 32-bit number from the random source.
    [[nodiscard]] virtual int32_t random() = 0;
    // Runs the status script and tells the bus.
    virtual void notify(std::string_view action, int delay, bool keep) = 0;
};

// A received message as the daemon saw it.
struct received_message {
    byte_view data;
    ip_address source;
    ip_address destination;
    bool has_packet_info = true;
};

// Subtracts the time since the last call from every lifetime that the client holds.
class lifetime_clock {
public:
    void age(client_state& state, int64_t now_ms, bool remove_prefixes);
    void reset(int64_t now_ms) { last_s_ = now_ms / 1000; }

private:
    int64_t last_s_ = 0;
};

class client {
public:
    client(std::string interface, client_config& config, client_state& state, client_host& host, lifetime_clock& clock);

    // --- Inputs ---
    void request_renew() { renew_requested_ = true; }
    void request_restart() { restart_requested_ = true; }
    void request_terminate() { terminate_requested_ = true; }
    // What the router advertisements and the link did since the last pass.
    void link_and_routers_changed(bool carrier_changed, bool routers_changed, bool prefixes_resized);
    void receive(const received_message& message, int64_t now);

    // Runs the states until the client has to wait; returns when it wants to run next, or nothing for "not before
    // something happens".
    std::optional<int64_t> run(int64_t now);

    // --- What it shows ---
    [[nodiscard]] client_phase phase() const { return phase_; }
    [[nodiscard]] bool finished() const { return finished_; }
    // The program's exit status once finished.
    [[nodiscard]] int exit_status() const { return exit_status_; }
    [[nodiscard]] const std::string& interface() const { return interface_; }
    [[nodiscard]] bool bound() const { return bound_; }
    [[nodiscard]] bool stateless() const {
        return ia_na_mode_ == request_mode::none && ia_pd_mode_ == request_mode::none;
    }
    [[nodiscard]] uint64_t t1() const { return t1_; }
    [[nodiscard]] uint64_t t2() const { return t2_; }
    [[nodiscard]] uint64_t t3() const { return t3_; }
    [[nodiscard]] const statistics& counters() const { return statistics_; }
    void reset_counters() { statistics_ = {}; }
    [[nodiscard]] const retransmission& parameters(exchange type) const { return rows_[index(type)].parameters; }

    // The message that would be sent now for an exchange; for tests and for the Release.
    [[nodiscard]] byte_vector build_message(exchange type, std::array<uint8_t, 3> xid, uint16_t elapsed) const;

private:
    struct transaction {
        retransmission parameters;
        bool started = false;
        uint64_t limit = infinite_lifetime; // seconds
        unsigned count = 0;
        int64_t start = 0;
        int64_t last_step = 0;
        int64_t timeout = 0; // RT
        int64_t deadline = 0;
        int result = -1;
        std::array<uint8_t, 3> xid{};
        std::optional<int64_t> delay_until;
    };

    enum class step : uint8_t { advanced, again, wait };

    static size_t index(exchange type) { return static_cast<size_t>(type); }
    transaction& row(exchange type) { return rows_[index(type)]; }
    void advance() { phase_ = static_cast<client_phase>(static_cast<int>(phase_) + 1); }
    void back() { phase_ = static_cast<client_phase>(static_cast<int>(phase_) - 1); }
    void go(client_phase phase) { phase_ = phase; }
    void wake_at(int64_t time);
    [[nodiscard]] int64_t spread(int64_t value);
    [[nodiscard]] uint64_t limit_for(exchange type) const;
    [[nodiscard]] bool any_signal() const { return renew_requested_ || restart_requested_ || terminate_requested_; }

    bool step_state();
    step start_transaction(exchange type);
    step processing(bool renew_jumps, bool clears_renew);
    void end_transaction();
    int finish(exchange type);
    bool start_dhcpv6();
    void enter_init();
    void enter_exit();
    void enter_restart();
    void send(exchange type, const transaction& t);
    void send_release();
    [[nodiscard]] ip_address destination(exchange type) const;
    void unbind();

    // Messages.
    struct accepted {
        dhcpv6_type type{};
        std::optional<uint8_t> reconfigure_type;
        bool authenticated = false;
    };
    [[nodiscard]] std::optional<accepted> accept(const received_message& message, exchange running) const;
    int handle_advertise(byte_view message, bool in_rebind);
    int commit_best();
    int handle_reply(const received_message& message, exchange running);
    // What a Reply replaces is forgotten first.
    void clear_reply_state(exchange running);
    // An IA or the message's status: -1 when the exchange must start again, 0 when the reply fails, else 1. An IA
    // that the server has no addresses or prefixes for sets `nothing_for`.
    int take_reply_ia(const dhcpv6_option& option, exchange running, unsigned& stored, bool& nothing_for);
    int take_reply_status(byte_view data, exchange running);
    // Any other option: what it tells of the servers and the network is kept.
    void store_reply_option(const dhcpv6_option& option);
    int handle_reconfigure(const accepted& message);
    void set_timers_from_leases();

    std::string interface_;
    client_config& config_;
    client_state& state_;
    client_host& host_;
    lifetime_clock& clock_;
    statistics statistics_{};

    client_phase phase_ = client_phase::init;
    exchange running_ = exchange::solicit;
    exchange reconfigure_type_ = exchange::renew;
    int exit_status_ = 0;
    std::array<transaction, 12> rows_{};
    int result_ = -1;
    int64_t now_ = 0;
    std::optional<int64_t> wake_;

    // The run-time copies, which a server's answers may change until the next start.
    request_mode ia_na_mode_ = request_mode::attempt;
    request_mode ia_pd_mode_ = request_mode::none;
    unsigned flags_ = 0;
    bool stateful_only_ = false;
    auth_protocol auth_ = auth_protocol::reconfigure_key;
    uint32_t interface_index_ = 0;
    size_t user_oro_count_ = 0;

    uint64_t t1_ = 0;
    uint64_t t2_ = 0;
    uint64_t t3_ = 0;
    int64_t timers_set_at_ = 0;
    std::optional<uint32_t> refresh_time_;
    bool server_accepts_reconfigure_ = false;
    std::optional<reconfigure_key> reconfigure_key_;
    bool go_to_request_ = false;

    bool renew_requested_ = false;
    bool restart_requested_ = false;
    bool terminate_requested_ = false;
    bool bound_ = false;
    bool finished_ = false;
    bool socket_open_ = false;
    bool ra_reported_ = false;
};

} // namespace vx::dhcpv6c
