// The wire side of the client: building its messages, accepting the server's, and taking in what they carry.
#include "core/ipv6/dns_name.h"
#include "core/ipv6/hmac_md5.h"
#include "core/text.h"
#include "core/ulog.h"
#include "dhcpv6client/client.h"
#include "dhcpv6client/option_table.h"
#include "dhcpv6client/prefix_bits.h"

#include <algorithm>

namespace vx::dhcpv6c {
namespace {

// Builds outgoing messages from state_ and config_, checks what arrives against the running
// exchange, and moves its contents into state_. accept() changes nothing and comes first: the
// handlers skip the message header without testing its length again. Advertisements become a list
// of candidates in order of score, from which commit_best() takes the front one as the server. A
// Reply replaces the configuration held, merges its leases into the lists and sets the timers from
// them. Except for handle_reconfigure(), the handlers answer 1 for success, 0 for failure or
// nothing obtained, and -1 to carry on or start again.
constexpr std::string_view unrestricted_portal = "urn:ietf:params:capport:unrestricted";
// IAID, T1 and T2, of four bytes each.
constexpr size_t ia_header_size = 12;
// The address (16 bytes) and its preferred and valid lifetimes (4 each); sub-options may follow.
constexpr size_t ia_address_size = 24;
// Both lifetimes (8 bytes), the prefix length (1) and the prefix (16); sub-options may follow.
constexpr size_t ia_prefix_size = 25;
constexpr size_t auth_header_size = 11; // protocol, algorithm, replay detection method and counter
// The 11 bytes above, one byte that tells a key from a digest, and the 16 bytes of either.
constexpr size_t reconfigure_auth_size = 28;

// Stops at 0 instead of wrapping round: 100 less 130 gives 0. An infinite lifetime stays infinite
// however much time has passed.
uint64_t subtract(uint64_t value, uint64_t seconds) {
    if (value == infinite_lifetime)
        return value;
    return value > seconds ? value - seconds : 0;
}

bool is_ia(dhcpv6_code code) {
    return code == dhcpv6_code::ia_na || code == dhcpv6_code::ia_pd;
}

std::string_view status_name(uint16_t code) {
    // The position in the table is the status code, so the order matters; a code of 7 or more is
    // "Unknown".
    static constexpr std::string_view names[] = {
        "Success",     "Unspecified Failure", "No Address Available", "No Binding",
        "Not On Link", "Use Multicast",       "No Prefix Available"};
    return code < std::size(names) ? names[code] : "Unknown";
}

// The status as the log shows it: the text in parentheses, with whatever is not printable as "?".
void log_status(std::string_view scope, uint16_t code, byte_view text) {
    std::string shown;
    if (!text.empty()) {
        shown = "(";
        for (const uint8_t byte : text)
            shown += byte >= 0x20 && byte <= 0x7e ? static_cast<char>(byte) : '?';
        shown += ")";
    }
    ulog(LOG_WARNING, "Server returned %.*s status '%.*s %s'\n", static_cast<int>(scope.size()), scope.data(),
         static_cast<int>(status_name(code).size()), status_name(code).data(), shown.c_str());
}

struct status {
    uint16_t code;
    byte_view text;
};

// The first Status Code option in a list of options.
std::optional<status> find_status(byte_view options) {
    const auto data = dhcpv6_options{options}.find(dhcpv6_code::status_code);
    // An option too short for the code counts as no status, which callers treat like success. The
    // text returned is a view into the message, so it must not outlive the message's buffer.
    if (!data || data->size() < 2)
        return std::nullopt;
    byte_reader in{*data};
    const uint16_t code = in.u16();
    return status{code, in.rest()};
}

// The options of a message, up to an option with the code 0.
template <typename Visit>
void for_each_option(byte_view options, Visit visit) {
    for (const dhcpv6_option& option : dhcpv6_options{options}) {
        if (option.code == dhcpv6_code{0})
            break;
        visit(option);
    }
}

struct lease_times {
    uint32_t t1;
    uint32_t t2;
};

// Fills in the times that the server left at 0: half the preferred lifetime for T1 and four fifths
// for T2. With a preferred lifetime of 3600 and both times 0 the result is 1800 and 2880. An
// infinite preferred lifetime overrides whatever times the IA gave.
lease_times times_of(uint32_t ia_t1, uint32_t ia_t2, uint32_t preferred) {
    if (preferred == infinite_lifetime)
        return {infinite_lifetime, infinite_lifetime};
    uint32_t t1 = ia_t1 != 0 ? ia_t1 : preferred / 2;
    // The product is taken in 64 bits, because a large 32-bit lifetime times 4 would overflow.
    const uint32_t t2 = ia_t2 != 0 ? ia_t2 : static_cast<uint32_t>(uint64_t{preferred} * 4 / 5);
    // A T1 from the server can lie beyond a derived T2: with T1 3000, T2 0 and a preferred
    // lifetime of 3600, T2 becomes 2880 and T1 is lowered to it.
    t1 = std::min(t1, t2);
    return {t1, t2};
}

// stored counts the entries that update() reported as taken; failed means that the server refused
// at least one address or prefix. Both can be set by the same IA.
struct ia_outcome {
    unsigned stored = 0;
    bool failed = false;
};

// One IA_NA or IA_PD (its contents), into a list of entries.
ia_outcome parse_ia(byte_view contents, bool prefixes, entry_list& into) {
    ia_outcome outcome;
    byte_reader in{contents};
    const uint32_t iaid = in.u32();
    const uint32_t t1 = in.u32();
    const uint32_t t2 = in.u32();
    // An IA that is cut short, or whose T1 exceeds a given T2, is ignored as a whole and is not
    // reported as failed. With T2 at 0 the order can't be judged yet; times_of() settles it for
    // each entry.
    if (!in.ok() || (t2 != 0 && t1 > t2))
        return outcome;
    ulog(LOG_INFO, "%s %04x T1 %u T2 %u\n", prefixes ? "IA_PD" : "IA_NA", iaid, t1, t2);

    for (const dhcpv6_option& option : dhcpv6_options{in.rest()}) {
        if (!prefixes && option.code == dhcpv6_code::ia_address && option.data.size() >= ia_address_size) {
            byte_reader address{option.data};
            client_entry entry;
            entry.target = read_ipv6_address(address);
            entry.preferred = address.u32();
            entry.valid = address.u32();
            // Contradictory lifetimes cost only this address; the rest of the IA is still read.
            if (entry.preferred > entry.valid)
                continue;
            const lease_times times = times_of(t1, t2, entry.preferred);
            entry.t1 = times.t1;
            entry.t2 = times.t2;
            entry.length = 128;
            entry.iaid = iaid;
            // The reader now stands behind the 24 fixed bytes, so the rest is the address's own
            // sub-options. A status other than 0 refuses this one address.
            if (const auto refused = find_status(address.rest()); refused && refused->code != 0) {
                log_status("IA_ADDR", refused->code, refused->text);
                outcome.failed = true;
                continue;
            }
            if (into.update(entry, 0))
                ++outcome.stored;
            ulog(LOG_INFO, "%s preferred %u valid %u\n", entry.target.to_string().c_str(), entry.preferred,
                 entry.valid);
        } else if (prefixes && option.code == dhcpv6_code::ia_prefix && option.data.size() >= ia_prefix_size) {
            byte_reader prefix{option.data};
            client_entry entry;
            entry.preferred = prefix.u32();
            entry.valid = prefix.u32();
            entry.length = prefix.u8();
            entry.target = read_ipv6_address(prefix);
            // The length comes from the wire as a byte, so values from 129 to 255 are possible and
            // have to be turned away before it is used as a prefix length.
            if (entry.preferred > entry.valid || entry.length > 128)
                continue;
            const lease_times times = times_of(t1, t2, entry.preferred);
            entry.t1 = times.t1;
            entry.t2 = times.t2;
            entry.iaid = iaid;
            const byte_view sub_options = prefix.rest();
            // A prefix that the server refuses is not ours to use.
            if (const auto refused = find_status(sub_options); refused && refused->code != 0) {
                log_status("IA_PREFIX", refused->code, refused->text);
                outcome.failed = true;
                continue;
            }
            // A prefix whose exclusion can't be decoded is dropped entirely, so that it isn't used
            // without the exclusion the server attached to it.
            if (const auto exclude = dhcpv6_options{sub_options}.find(dhcpv6_code::pd_exclude);
                exclude && exclude->size() >= 2) {
                const auto excluded = excluded_prefix({entry.target, entry.length}, *exclude);
                if (!excluded)
                    continue;
                // For a delegated prefix, router holds the excluded prefix's address.
                // put_ia_prefix() reads the same pair of fields to send the exclusion back.
                entry.router = excluded->address;
                entry.exclusion_length = excluded->length;
            }
            if (into.update(entry, 0))
                ++outcome.stored;
            ulog(LOG_INFO, "%s/%d preferred %u valid %u\n", entry.target.to_string().c_str(), entry.length,
                 entry.preferred, entry.valid);
        }
    }
    return outcome;
}

// Whether two secrets are equal, in a time that does not depend on where they differ.
bool equal_secrets(byte_view a, byte_view b) {
    if (a.size() != b.size())
        return false;
    // Differing bits are gathered with OR and there is no early exit. Bytes 0x41 and 0x43 leave
    // 0x02 behind, and no later byte can clear it.
    uint8_t difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

// Without lifetimes both are sent as 0. build_message() passes true for a Request and false for
// the other exchanges.
void put_ia_address(byte_writer& out, const client_entry& entry, bool with_lifetimes) {
    const dhcpv6_option_scope address{out, dhcpv6_code::ia_address};
    out.bytes(entry.target.bytes());
    out.u32(with_lifetimes ? entry.preferred : 0).u32(with_lifetimes ? entry.valid : 0);
}

void put_ia_prefix(byte_writer& out, const client_entry& entry, bool with_lifetimes) {
    const dhcpv6_option_scope prefix{out, dhcpv6_code::ia_prefix};
    // The lifetimes come first here, while an IA address option starts with the address.
    out.u32(with_lifetimes ? entry.preferred : 0).u32(with_lifetimes ? entry.valid : 0);
    out.u8(entry.length).bytes(entry.target.bytes());
    // Written while the prefix's scope is still open, so that the exclusion becomes a sub-option
    // of this prefix. A length of 0 means that there is none.
    if (entry.exclusion_length != 0)
        put_option(out, dhcpv6_code::pd_exclude,
                   exclusion_option({entry.target, entry.length}, {entry.router, entry.exclusion_length}));
}

} // namespace

// Reads the state without changing it, so the same exchange can be built again with another
// elapsed time. Empty identifiers and lists simply add no bytes.
byte_vector client::build_message(exchange type, std::array<uint8_t, 3> xid, uint16_t elapsed) const {
    byte_writer out;
    out.u8(static_cast<uint8_t>(type)).bytes(xid);
    out.u16(std::to_underlying(dhcpv6_code::elapsed_time)).u16(2).u16(elapsed);

    {
        const dhcpv6_option_scope oro{out, dhcpv6_code::option_request};
        for (const uint16_t code : state_.oro) {
            // A code that the table does not know is requested as it stands. A known one must be
            // requestable and fit the exchange: one marked option_only_in_solicit, for example, is
            // left out of a Request.
            if (const option_row* row = find_option(code)) {
                if ((row->flags & option_requestable) == 0 ||
                    ((row->flags & option_only_in_solicit) != 0 && type != exchange::solicit) ||
                    ((row->flags & option_only_in_inforeq) != 0 && type != exchange::information_request) ||
                    ((row->flags & option_not_in_inforeq) != 0 && type == exchange::information_request))
                    continue;
            }
            out.u16(code);
        }
    }
    // The identifiers are kept as complete options, header included, so they are copied as raw
    // bytes. accept() compares them in the same form.
    out.bytes(state_.client_id);
    // A Rebind is open to any server, so it names none.
    if (type != exchange::rebind)
        out.bytes(state_.server_id);
    for (const raw_option& option : config_.send_options)
        put_option(out, dhcpv6_code{option.code}, option.data);
    if ((flags_ & flag_accept_reconfigure) != 0 && (type == exchange::solicit || type == exchange::request))
        put_option(out, dhcpv6_code::reconfigure_accept);
    if ((flags_ & flag_client_fqdn) != 0 && (type == exchange::solicit || type == exchange::request ||
                                             type == exchange::renew || type == exchange::rebind)) {
        // If the host name can't be encoded, the option is left out and the message still goes
        // out.
        if (const auto name = encode_dns_name(host_.host_name())) {
            const dhcpv6_option_scope fqdn{out, dhcpv6_code::client_fqdn};
            out.u8(0).bytes(*name);
        }
    }
    // An Information-request asks for configuration alone, so it ends before the IAs. accept() in
    // turn refuses a Reply to it that carries one.
    if (type == exchange::information_request)
        return out.take();

    const bool with_lifetimes = type == exchange::request;
    // Solicit and Request include the IA_NA even when it is empty, because that is how an address
    // is asked for. The other exchanges include it only when there are addresses to name.
    if ((ia_na_mode_ != request_mode::none && (type == exchange::solicit || type == exchange::request)) ||
        !state_.ia_na.empty()) {
        const dhcpv6_option_scope ia{out, dhcpv6_code::ia_na};
        // The interface index serves as IAID; take_reply_ia() ignores an IA_NA with another one.
        // T1 and T2 of 0 leave the choice to the server.
        out.u32(interface_index_).u32(0).u32(0);
        for (const client_entry& entry : state_.ia_na)
            put_ia_address(out, entry, with_lifetimes);
    }

    // Asks for prefixes from the configuration, one IA_PD for each request. A Solicit does so even
    // when prefixes are held; a Request does so only when there are none to name. The return below
    // keeps the held prefixes from being added as well.
    if (ia_pd_mode_ != request_mode::none &&
        (type == exchange::solicit || (type == exchange::request && state_.ia_pd.empty()))) {
        for (const prefix_request& request : config_.prefix_requests) {
            const dhcpv6_option_scope ia{out, dhcpv6_code::ia_pd};
            out.u32(request.iaid).u32(0).u32(0);
            // A length of 0 means no wish, so the IA_PD is sent empty.
            if (request.length != 0) {
                const dhcpv6_option_scope prefix{out, dhcpv6_code::ia_prefix};
                out.u32(0).u32(0).u8(request.length).bytes(request.hint.bytes());
            }
        }
        return out.take();
    }
    // Prefixes with the same IAID must share one IA_PD. Entries with the IAIDs 1, 2 and 1 give the
    // list 1, 2, and the first option then carries two prefixes.
    std::vector<uint32_t> iaids;
    for (const client_entry& entry : state_.ia_pd)
        if (!std::ranges::contains(iaids, entry.iaid))
            iaids.push_back(entry.iaid);
    for (const uint32_t iaid : iaids) {
        const dhcpv6_option_scope ia{out, dhcpv6_code::ia_pd};
        out.u32(iaid).u32(0).u32(0);
        for (const client_entry& entry : state_.ia_pd)
            if (entry.iaid == iaid)
                put_ia_prefix(out, entry, with_lifetimes);
    }
    return out.take();
}

// Decides whether a message belongs to the running exchange, and returns its type with the few
// facts that the caller needs. An empty result means that it is to be dropped, with nothing in the
// client changed.
std::optional<client::accepted> client::accept(const received_message& message, exchange running) const {
    const byte_view data = message.data;
    // Packet information is required because the destination address is tested below for a
    // Reconfigure. The length test comes before the first read of the header.
    if (!message.has_packet_info || data.size() < dhcpv6_header_size)
        return std::nullopt;
    const transaction& t = rows_[index(running)];
    // Bytes 1 to 3 hold the transaction id, after the type in byte 0.
    if (!std::ranges::equal(data.subspan(1, 3), t.xid))
        return std::nullopt;

    accepted result;
    result.type = dhcpv6_type{data[0]};
    switch (running) {
    // A Solicit may be answered by a Reply directly, without an Advertise in between.
    case exchange::solicit:
        if (result.type != dhcpv6_type::advertise && result.type != dhcpv6_type::reply)
            return std::nullopt;
        break;
    // Between exchanges only a Reconfigure is expected, and only if the chosen server's Advertise
    // carried Reconfigure Accept.
    case exchange::poll:
        if (result.type != dhcpv6_type::reconfigure || !server_accepts_reconfigure_)
            return std::nullopt;
        break;
    default:
        if (result.type != dhcpv6_type::reply)
            return std::nullopt;
    }

    bool client_id_matches = false;
    bool server_id_seen = false;
    bool has_ia = false;
    std::optional<dhcpv6_option> authentication;
    byte_reader in{data.subspan(dhcpv6_header_size)};
    while (!in.empty()) {
        // Taken before read() moves the reader, so that whole can include the option's header.
        const size_t start = dhcpv6_header_size + in.offset();
        const auto option = dhcpv6_option::read(in);
        // One malformed option condemns the whole message, whereas code 0 merely ends the list and
        // keeps what was read so far.
        if (!option)
            return std::nullopt;
        if (option->code == dhcpv6_code{0})
            break;
        const byte_view whole = data.subspan(start, dhcpv6_option_header_size + option->data.size());
        switch (option->code) {
        case dhcpv6_code::client_id:
            client_id_matches = std::ranges::equal(whole, state_.client_id);
            break;
        case dhcpv6_code::server_id:
            // Until a server has been chosen server_id is empty, and any server's identifier will
            // do.
            if (!state_.server_id.empty() && !std::ranges::equal(whole, state_.server_id))
                return std::nullopt;
            server_id_seen = true;
            break;
        case dhcpv6_code::authentication:
            // A second authentication option makes it unclear which one counts, so the message is
            // dropped.
            if (authentication)
                return std::nullopt;
            authentication = dhcpv6_option{option->code, whole};
            break;
        case dhcpv6_code::ia_na:
        case dhcpv6_code::ia_pd:
            if (option->data.size() < ia_header_size)
                return std::nullopt;
            has_ia = true;
            break;
        // These belong inside an IA or a prefix option; at the top level of a message they make it
        // invalid.
        case dhcpv6_code::ia_address:
        case dhcpv6_code::ia_prefix:
        case dhcpv6_code::pd_exclude:
            return std::nullopt;
        case dhcpv6_code::reconfigure_message:
            // With any other size the type stays empty, and a Reconfigure without a type is
            // refused below.
            if (option->data.size() == 1)
                result.reconfigure_type = option->data[0];
            break;
        default:
            break;
        }
    }
    if (!client_id_matches || !server_id_seen)
        return std::nullopt;

    if (authentication) {
        const byte_view whole = authentication->data; // with its header
        byte_reader auth{whole.subspan(dhcpv6_option_header_size)};
        const uint8_t protocol = auth.u8();
        const uint8_t algorithm = auth.u8();
        const uint8_t replay_method = auth.u8();
        // Skips the replay counter, which leaves the reader at byte 11: the start of the token, or
        // the byte that tells a key from a digest.
        auth.skip(8);
        const size_t size = whole.size() - dhcpv6_option_header_size;
        // The last test consumes a byte, so it has to stay last: the digest follows directly. When
        // a configuration token is in use the first test already fails, nothing is consumed, and
        // the branch below finds the whole token in rest(). A failed check does not drop the
        // message here; in this function only a Reconfigure depends on the outcome.
        if (auth_ == auth_protocol::reconfigure_key && reconfigure_key_ && protocol == auth_protocol_reconfigure_key &&
            algorithm == auth_algorithm_hmac_md5 && size == reconfigure_auth_size && auth.u8() == auth_carries_digest) {
            const byte_view digest = auth.bytes(16);
            const size_t offset = offset_in(data, digest);
            byte_vector copy(data.begin(), data.end());
            // The digest covers the whole message with its own 16 bytes set to zero, so it is
            // recomputed over a copy prepared that way; the received message stays as it was.
            std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(offset), 16, 0);
            result.authenticated = auth.ok() && equal_secrets(hmac_md5(*reconfigure_key_, copy), digest);
        } else if (auth_ == auth_protocol::configuration_token && config_.auth_token && protocol == 0 &&
                   algorithm == 0 && replay_method == 0 && size > auth_header_size) {
            result.authenticated = equal_secrets(auth.rest(), bytes_of(*config_.auth_token));
        }
    }

    if (result.type == dhcpv6_type::reply && running == exchange::information_request && has_ia)
        return std::nullopt;
    if (result.type == dhcpv6_type::reconfigure) {
        const auto requested = result.reconfigure_type;
        const bool known = requested && (*requested == std::to_underlying(dhcpv6_type::renew) ||
                                         *requested == std::to_underlying(dhcpv6_type::rebind) ||
                                         *requested == std::to_underlying(dhcpv6_type::information_request));
        // A Reconfigure makes the client act unasked, so it must name a known exchange, be
        // authenticated and have been sent to this host's own address rather than to a group.
        if (!known || !result.authenticated || message.destination.is_multicast() ||
            (*requested == std::to_underlying(dhcpv6_type::information_request) && has_ia))
            return std::nullopt;
    }
    return result;
}

// Turns an Advertise into a scored candidate. Returns 1 when the client can stop waiting and
// choose, and -1 to go on collecting; during a Rebind it only collects.
int client::handle_advertise(byte_view message, bool in_rebind) {
    server_candidate candidate;
    bool address_offered = false;
    std::optional<uint8_t> offered_prefix_length;
    int raw_preference = 0;
    for_each_option(message.subspan(dhcpv6_header_size), [&](const dhcpv6_option& option) {
        switch (option.code) {
        case dhcpv6_code::ia_pd:
            if (ia_pd_mode_ != request_mode::none && option.data.size() > ia_header_size)
                parse_ia(option.data, true, candidate.ia_pd);
            // Looks for an offer separately from parse_ia(), by the presence and size of the
            // sub-options. The min() keeps an IA shorter than its header from being cut beyond its
            // end. Byte 8, behind the two lifetimes, is the prefix length; the last prefix seen
            // counts.
            for (const dhcpv6_option& sub :
                 dhcpv6_options{option.data.subspan(std::min(option.data.size(), ia_header_size))})
                if (sub.code == dhcpv6_code::ia_prefix && sub.data.size() > 24)
                    offered_prefix_length = sub.data[8];
            break;
        case dhcpv6_code::ia_na:
            if (ia_na_mode_ != request_mode::none && option.data.size() > ia_header_size)
                parse_ia(option.data, false, candidate.ia_na);
            for (const dhcpv6_option& sub :
                 dhcpv6_options{option.data.subspan(std::min(option.data.size(), ia_header_size))})
                if (sub.code == dhcpv6_code::ia_address && sub.data.size() > 23)
                    address_offered = true;
            break;
        case dhcpv6_code::server_id:
            // An identifier that is too long leaves duid empty, and a candidate without one is not
            // stored below.
            if (option.data.size() <= max_duid_size)
                candidate.duid.assign(option.data.begin(), option.data.end());
            break;
        case dhcpv6_code::preference:
            if (!option.data.empty() && candidate.preference >= 0) {
                candidate.preference = option.data[0];
                // Kept apart because candidate.preference is overwritten with the score, while the
                // test for 255 at the end needs the server's own value.
                raw_preference = option.data[0];
            }
            break;
        case dhcpv6_code::sol_max_rt:
        case dhcpv6_code::inf_max_rt:
            if (option.data.size() == 4) {
                const uint32_t value = byte_reader{option.data}.u32();
                // A value outside 60 to 86400 seconds is ignored, and the candidate's existing
                // maximum stands.
                if (value >= 60 && value <= 86400)
                    (option.code == dhcpv6_code::sol_max_rt ? candidate.sol_max_rt : candidate.inf_max_rt) = value;
            }
            break;
        case dhcpv6_code::reconfigure_accept:
            candidate.accepts_reconfigure = true;
            break;
        default:
            break;
        }
    });

    const bool prefix_offered = offered_prefix_length.has_value();
    // An Advertise without what the settings insist on is no candidate, but its limits for
    // retransmission are taken over all the same.
    if ((stateful_only_ && !address_offered && !prefix_offered) ||
        (ia_na_mode_ == request_mode::force && !address_offered) ||
        (ia_pd_mode_ == request_mode::force && !prefix_offered)) {
        row(exchange::solicit).parameters.maximum = candidate.sol_max_rt;
        row(exchange::information_request).parameters.maximum = candidate.inf_max_rt;
        return -1;
    }

    // Prefixes outweigh addresses, and shorter prefixes win. With preference 10 and an address, a
    // /56 scores 10 + 2128 - 56 = 2082, a /64 scores 2074, and no prefix at all scores -1990. With
    // preferences of 0 to 255 the sum stays well within 16 bits.
    int score = candidate.preference;
    if (ia_na_mode_ != request_mode::none && !address_offered) {
        candidate.no_address = true;
        score -= 1000;
    }
    if (ia_pd_mode_ != request_mode::none)
        score += prefix_offered ? 2128 - *offered_prefix_length : -2000;
    candidate.preference = static_cast<int16_t>(score);

    if (!candidate.duid.empty()) {
        // A server that advertises again replaces its earlier entry. Removing that first also
        // keeps it from counting against the budget.
        std::erase_if(state_.candidates, [&](const server_candidate& c) { return c.duid == candidate.duid; });
        size_t used = candidate.stored_size();
        for (const server_candidate& c : state_.candidates)
            used += c.stored_size();
        if (used <= slot_budget) {
            // Inserts before the first entry with a lower score, so the list stays in descending
            // order and equal scores keep their order of arrival.
            const auto position = std::ranges::find_if(
                state_.candidates, [&](const server_candidate& c) { return c.preference < candidate.preference; });
            state_.candidates.insert(position, std::move(candidate));
        }
    }
    if (in_rebind)
        return -1;
    // In the first round only preference 255 with a positive score ends the wait: 255 without a
    // wanted prefix gives 255 - 2000, so the client goes on listening. Once the Solicit has been
    // repeated, any Advertise that gets this far is enough.
    return row(exchange::solicit).count > 1 || (raw_preference == 255 && score > 0) ? 1 : -1;
}

// Makes the front candidate the chosen server. Returns 1 if it offers leases to request, 0 if it
// has only configuration to give, and -1 if the client has to solicit again.
int client::commit_best() {
    // Cleared before the test for candidates, so that without one the client is left with no
    // server rather than the previous one.
    state_.server_id.clear();
    state_.ia_na.clear();
    state_.ia_pd.clear();
    if (state_.candidates.empty())
        return -1;
    server_candidate& best = state_.candidates.front();
    row(exchange::solicit).parameters.maximum = best.sol_max_rt;
    row(exchange::information_request).parameters.maximum = best.inf_max_rt;
    // The best server has neither address nor prefix, and an address was only a wish. Turning the
    // mode off makes build_message() leave the IA_NA out of the next Solicit.
    if (best.ia_pd.empty() && best.no_address && ia_na_mode_ == request_mode::attempt) {
        ia_na_mode_ = request_mode::none;
        return -1;
    }
    byte_writer out;
    put_option(out, dhcpv6_code::server_id, best.duid);
    state_.server_id = out.take();
    server_accepts_reconfigure_ = best.accepts_reconfigure;
    // A key belongs to the server that sent it. The new server's key can arrive in its Reply,
    // through store_reply_option().
    reconfigure_key_.reset();
    state_.ia_na = std::move(best.ia_na);
    state_.ia_pd = std::move(best.ia_pd);
    // best refers to this element, so everything needed must be taken out before the erase. The
    // other candidates remain in the list.
    state_.candidates.erase(state_.candidates.begin());
    return (!state_.ia_na.empty() && ia_na_mode_ != request_mode::none) ||
                   (!state_.ia_pd.empty() && ia_pd_mode_ != request_mode::none)
               ? 1
               : 0;
}

// One set of timers serves all leases: the earliest T1 and T2, and the latest expiry as T3. An
// address with T1 1800 valid for 7200 and a prefix with T1 900 valid for 3600 give T1 900 and T3
// 7200.
void client::set_timers_from_leases() {
    uint64_t t1 = UINT64_MAX;
    uint64_t t2 = UINT64_MAX;
    uint64_t t3 = 0;
    bool any = false;
    for (const entry_list* list : {&state_.ia_na, &state_.ia_pd}) {
        for (const client_entry& entry : *list) {
            // An expired lease must not pull T1 and T2 down.
            if (entry.valid == 0)
                continue;
            any = true;
            t1 = std::min<uint64_t>(t1, entry.t1);
            t2 = std::min<uint64_t>(t2, entry.t2);
            t3 = std::max<uint64_t>(t3, entry.valid);
        }
    }
    // Without a valid lease the timers keep their former values, not the start values of the
    // search.
    if (!any)
        return;
    t1_ = t1;
    t2_ = t2;
    t3_ = t3;
    // The timers count in seconds from this moment; handle_reconfigure() measures the elapsed time
    // against it.
    timers_set_at_ = now_;
    ulog(LOG_INFO, "T1 %llds, T2 %llds, T3 %llds\n", static_cast<long long>(t1_), static_cast<long long>(t2_),
         static_cast<long long>(t3_));
}

void client::clear_reply_state(exchange running) {
    // Brings the state up to now_ first, before fresh lifetimes are entered beside the old ones.
    clock_.age(state_, now_, true);
    // Before the first binding the lists hold what an Advertise offered, not what was granted, so
    // only the Reply's own leases may count. Once bound, leases in use are kept.
    if (running == exchange::request && !bound_) {
        state_.ia_na.clear();
        state_.ia_pd.clear();
    }
    // The rest is replaced rather than merged: an option that the new Reply lacks disappears from
    // the state.
    state_.dns.clear();
    state_.search.clear();
    state_.sntp.clear();
    state_.ntp.clear();
    state_.ntp_names.clear();
    state_.sip.clear();
    state_.sip_names.clear();
    state_.aftr_name.clear();
    state_.s46_mapt.clear();
    state_.s46_mape.clear();
    state_.s46_lw.clear();
    state_.portal_dhcpv6.clear();
    state_.passthru.clear();
    state_.custom_options.clear();
    refresh_time_.reset();
}

// Takes in one IA of a Reply. Returns 1 to go on, 0 if the reply has failed and -1 to start again.
// stored adds up over all IAs, and nothing_for reports an IA for which the server had nothing.
int client::take_reply_ia(const dhcpv6_option& option, exchange running, unsigned& stored, bool& nothing_for) {
    const byte_view data = option.data;
    const bool prefixes = option.code == dhcpv6_code::ia_pd;
    const request_mode mode = prefixes ? ia_pd_mode_ : ia_na_mode_;
    // 13 bytes are the IA header and at least one byte of contents. An empty IA, or a kind that
    // was not asked for, is passed over without failing the reply.
    if (data.size() < 13 || mode == request_mode::none)
        return 1;
    if (!prefixes && byte_reader{data}.u32() != interface_index_)
        return 1;
    if (const auto refused = find_status(data.subspan(ia_header_size)); refused && refused->code != 0) {
        log_status(prefixes ? "IA_PD" : "IA_NA", refused->code, refused->text);
        const auto code = dhcpv6_status{refused->code};
        // The server no longer knows the lease, so extending it is pointless; go_to_request_ marks
        // that a Request has to follow.
        if (code == dhcpv6_status::no_binding && (running == exchange::renew || running == exchange::rebind)) {
            go_to_request_ = true;
            return -1;
        }
        // Having no address or no prefix to give is not a failure of the whole reply, because the
        // other IA may still succeed. Other refusals are.
        if (code != dhcpv6_status::no_addresses_available && code != dhcpv6_status::no_prefix_available)
            return 0;
        nothing_for = true;
        return 1;
    }
    const ia_outcome outcome = parse_ia(data, prefixes, prefixes ? state_.ia_pd : state_.ia_na);
    stored += outcome.stored;
    return outcome.failed ? 0 : 1;
}

int client::take_reply_status(byte_view data, exchange running) {
    if (data.size() < 2)
        return 1;
    byte_reader status{data};
    const auto code = dhcpv6_status{status.u16()};
    log_status("message", std::to_underlying(code), status.rest());
    if (code == dhcpv6_status::unspecified_failure)
        return 0;
    // These fail a Request only; in another exchange the leases already held may still be good.
    if ((code == dhcpv6_status::no_addresses_available || code == dhcpv6_status::no_prefix_available) &&
        running == exchange::request)
        return 0;
    // The server does not accept unicast for this message, so its unicast address is forgotten
    // before the exchange is tried again.
    if (code == dhcpv6_status::use_multicast && (running == exchange::request || running == exchange::renew)) {
        state_.server_unicast.reset();
        return 0;
    }
    return 1;
}

void client::store_reply_option(const dhcpv6_option& option) {
    const auto addresses = [](byte_view data, std::vector<ip_address>& into) {
        // A list that is not a whole number of addresses is ignored entirely: 32 bytes are two
        // addresses, 40 bytes are none. When the budget is used up, the addresses stored so far
        // remain.
        if (data.size() % ipv6_address_size != 0)
            return;
        byte_reader in{data};
        while (!in.empty())
            if (!push_within_budget(into, read_ipv6_address(in), ipv6_address_size))
                break;
    };

    const byte_view data = option.data;
    switch (option.code) {
    case dhcpv6_code::authentication:
        // The size is tested first, so that the reads behind it stay inside the data. Byte 11
        // marks a key, and bytes 12 to 27 are the key with which accept() checks later messages.
        if (auth_ == auth_protocol::reconfigure_key && data.size() == reconfigure_auth_size &&
            data[0] == auth_protocol_reconfigure_key && data[1] == auth_algorithm_hmac_md5 &&
            data[auth_header_size] == auth_carries_key) {
            reconfigure_key key{};
            std::ranges::copy(data.subspan(auth_header_size + 1, key.size()), key.begin());
            reconfigure_key_ = key;
        }
        break;
    case dhcpv6_code::unicast:
        if (data.size() == ipv6_address_size && (flags_ & flag_ignore_unicast) == 0) {
            byte_reader address{data};
            state_.server_unicast = read_ipv6_address(address);
        }
        break;
    case dhcpv6_code::sip_domains:
        (void)append_within_budget(state_.sip_names, data);
        break;
    case dhcpv6_code::sip_servers:
        if (data.size() == ipv6_address_size)
            addresses(data, state_.sip);
        break;
    case dhcpv6_code::dns_servers:
        addresses(data, state_.dns);
        break;
    case dhcpv6_code::domain_list:
        (void)append_within_budget(state_.search, data);
        break;
    case dhcpv6_code::sntp_servers:
        addresses(data, state_.sntp);
        break;
    case dhcpv6_code::information_refresh_time:
        if (data.size() == 4)
            refresh_time_ = byte_reader{data}.u32();
        break;
    case dhcpv6_code::ntp_server:
        for (const dhcpv6_option& sub : dhcpv6_options{data}) {
            if ((sub.code == ntp_server_address || sub.code == ntp_multicast_address) &&
                sub.data.size() == ipv6_address_size)
                addresses(sub.data, state_.ntp);
            else if (sub.code == ntp_server_name && !sub.data.empty())
                (void)append_within_budget(state_.ntp_names, sub.data);
        }
        break;
    case dhcpv6_code::aftr_name:
        // The first name that is stored wins; a repeated option does not add to it.
        if (data.size() > 3 && state_.aftr_name.empty())
            (void)append_within_budget(state_.aftr_name, data);
        break;
    case dhcpv6_code::sol_max_rt:
    case dhcpv6_code::inf_max_rt:
        if (data.size() == 4) {
            const uint32_t value = byte_reader{data}.u32();
            if (value >= 60 && value <= 86400)
                row(option.code == dhcpv6_code::sol_max_rt ? exchange::solicit : exchange::information_request)
                    .parameters.maximum = value;
        }
        break;
    case dhcpv6_code::s46_map_e:
        if (state_.s46_mape.empty())
            (void)append_within_budget(state_.s46_mape, data);
        break;
    case dhcpv6_code::s46_map_t:
        (void)append_within_budget(state_.s46_mapt, data);
        break;
    case dhcpv6_code::s46_lightweight:
        (void)append_within_budget(state_.s46_lw, data);
        break;
    case dhcpv6_code::captive_portal:
        // The unrestricted URN says that there is no portal, so nothing is stored for it.
        if (text_of(data) != unrestricted_portal)
            state_.portal_dhcpv6 = text_of(data).substr(0, slot_budget);
        break;
    default: {
        // Options without a case of their own are kept with their code. The 4 added to the size
        // accounts for the option's header in the budget.
        const raw_option custom{std::to_underlying(option.code), {data.begin(), data.end()}};
        (void)push_within_budget(state_.custom_options, custom, 4 + data.size());
        break;
    }
    }
}

// Takes in an accepted Reply: clears the old configuration, reads the options, then sets timers
// and server address. Returns 1 when the exchange is complete, 0 when the reply failed or left no
// leases, and -1 when the exchange has to go on or start again.
int client::handle_reply(const received_message& message, exchange running) {
    int result = 1;
    clear_reply_state(running);

    unsigned stored = 0;
    bool nothing_for_some = false;
    const byte_view options = message.data.subspan(dhcpv6_header_size);
    byte_reader in{options};
    while (!in.empty()) {
        const size_t start = in.offset();
        const auto option = dhcpv6_option::read(in);
        if (!option || option->code == dhcpv6_code{0})
            break;
        // The last outcome below 1 decides: -1 to start the exchange again, 0 for a failed reply.
        if (option->code == dhcpv6_code::ia_na || option->code == dhcpv6_code::ia_pd) {
            if (const int outcome = take_reply_ia(*option, running, stored, nothing_for_some); outcome < 1)
                result = outcome;
        } else if (option->code == dhcpv6_code::status_code) {
            if (const int outcome = take_reply_status(option->data, running); outcome < 1)
                result = outcome;
        } else {
            store_reply_option(*option);
        }
        // Options other than IAs are also passed on unparsed, header included, unless the table
        // forbids it; codes missing from the table are passed on too.
        if (!is_ia(option->code)) {
            const option_row* row_found = find_option(std::to_underlying(option->code));
            if (!row_found || (row_found->flags & option_no_passthru) == 0)
                (void)append_within_budget(state_.passthru,
                                           options.subspan(start, dhcpv6_option_header_size + option->data.size()));
        }
    }

    // A failed reply leaves the timers and the server address untouched.
    if (result <= 0)
        return result;
    if (running == exchange::information_request) {
        if (!bound_)
            state_.candidates.clear();
        state_.server_address = message.source;
        // Without leases, T1 serves as the time for the next refresh, and the configured minimum
        // wins over a shorter value: a refresh time of 300 with a minimum of 600 gives 600.
        t1_ = std::max(refresh_time_.value_or(config_.irt_default), config_.irt_min);
        t2_ = t3_ = 0;
        timers_set_at_ = now_;
        return result;
    }

    set_timers_from_leases();
    if (state_.ia_na.empty() && state_.ia_pd.empty())
        return 0;
    // The first binding settles the choice of server, so the other offers are no longer needed.
    if (running == exchange::request && !bound_) {
        state_.candidates.clear();
        state_.server_address = message.source;
    }
    // Another server than the former one may have answered.
    if (running == exchange::rebind)
        state_.server_address = message.source;
    // A Reply that renews only some of the leases held, while T1 says that they are due, does not end the exchange:
    // it goes on at the pace of its retransmissions. So does a Request for leases still held (after a Renew that the
    // server answered with NoBinding) when the server has nothing for some of its IAs: taking the leases held from
    // before for fresh ones would renew them again at once, as fast as the server answers.
    const size_t held = state_.ia_na.size() + state_.ia_pd.size();
    // t1_ is the smallest T1 of all valid leases, so a single old lease that has aged to T1 0
    // brings it to 0 even if the others are fresh.
    const bool due = t1_ == 0 && (running == exchange::renew || (running == exchange::request && nothing_for_some) ||
                                  (running == exchange::rebind && t2_ == 0));
    // With three leases held and one stored, the script is told about the one that changed, and
    // the exchange continues for the other two. With none stored there is nothing to report.
    if (due && stored < held) {
        if (stored > 0)
            host_.notify("updated", 0, false);
        result = -1;
    }
    return result;
}

// Makes the requested exchange due by setting its timers to 0, and returns its message type, or -1
// if there is none. An Information-request changes no timer here.
int client::handle_reconfigure(const accepted& message) {
    const std::optional<uint8_t> requested = message.reconfigure_type;
    if (requested) {
        if (*requested == std::to_underlying(dhcpv6_type::renew)) {
            // An infinite T1 stays as it is and isn't made due.
            t1_ = t1_ == infinite_lifetime ? t1_ : 0;
        } else if (*requested == std::to_underlying(dhcpv6_type::rebind)) {
            // T1 has to fall due together with T2, since a Rebind comes after the time for a
            // Renew.
            t1_ = t1_ == infinite_lifetime ? t1_ : 0;
            t2_ = t2_ == infinite_lifetime ? t2_ : 0;
        }
        ulog(LOG_NOTICE, "Need to respond with %s in reply to %s\n",
             exchange_name(static_cast<exchange>(*requested)).data(), "RECONFIGURE");
    }
    // The timers run from when they were set, by a Reply or by the last Reconfigure.
    const auto elapsed = static_cast<uint64_t>(std::max<int64_t>(0, (now_ - timers_set_at_) / 1000));
    // After 600 seconds a T1 of 1800 becomes 1200, while one just set to 0 stays 0.
    t1_ = subtract(t1_, elapsed);
    t2_ = subtract(t2_, elapsed);
    t3_ = subtract(t3_, elapsed);
    // Moves the starting point along with the reduced timers; otherwise the next Reconfigure would
    // subtract the same seconds again.
    timers_set_at_ = now_;
    return requested ? *requested : -1;
}

} // namespace vx::dhcpv6c
