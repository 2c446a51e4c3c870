/*
 * Applies a bus request to the client's settings as a single transaction. Each member of the
 * request is checked and written to a copy of the configuration, and the copy replaces the
 * original only after the last member has passed. The first bad value ends the work with an error
 * text for the caller. Keys that are not known are passed over, but a request without a single
 * known key is refused. The outcome tells the caller whether a setting was given that calls for a
 * restart.
 */
#include "dhcpv6client/reconfigure.h"

#include "core/blobmsg.h"
#include "dhcpv6client/command_line.h"
#include "dhcpv6client/option_table.h"

namespace vx::dhcpv6c {
namespace {

using refusal = std::unexpected<std::string>;

// Ties a table argument of the request to the exchange whose retransmission row it changes.
struct message_key {
    std::string_view name;
    exchange type;
};

constexpr message_key message_keys[] = {
    {"msg_solicit", exchange::solicit},
    {"msg_request", exchange::request},
    {"msg_renew", exchange::renew},
    {"msg_rebind", exchange::rebind},
    {"msg_release", exchange::release},
    {"msg_decline", exchange::decline},
    {"msg_inforeq", exchange::information_request},
};

// The type is tested before the value is read, so a boolean or string gives nothing instead of a
// misread number. The result is signed, which is why the callers also test the lower bound.
std::optional<int32_t> number(blob_attr value) {
    if (blobmsg_type_of(value) != BLOBMSG_TYPE_INT32)
        return std::nullopt;
    return blobmsg_get_i32(value);
}

// An integer such as 1 is not taken for true; the member must have the boolean type.
std::optional<bool> flag(blob_attr value) {
    if (blobmsg_type_of(value) != BLOBMSG_TYPE_BOOL)
        return std::nullopt;
    return blobmsg_get_bool(value);
}

// The result is a view, so a setting that has to outlive the request must copy it, as "auth_token"
// does.
std::optional<std::string_view> text(blob_attr value) {
    if (blobmsg_type_of(value) != BLOBMSG_TYPE_STRING)
        return std::nullopt;
    return blobmsg_get_string(value);
}

void set_flag(unsigned& flags, unsigned bit, bool on) {
    flags = on ? flags | bit : flags & ~bit;
}

// Changes only the fields that the table names and leaves the others in the row as they were. A
// refusal may come after earlier fields were written, which does no harm because the row belongs
// to the copy that reconfigure_settings then drops.
std::expected<void, std::string> apply_timing(retransmission& row, blob_attr table) {
    if (blobmsg_type_of(table) != BLOBMSG_TYPE_TABLE)
        return refusal{"Invalid argument"};
    bool any = false;
    for (const blob_attr member : blobmsg_children(table)) {
        const std::string_view name = blobmsg_name(member);
        // Read before the name is known; a wrong type shows up as an empty value and gets the
        // error text of the field concerned.
        const auto value = number(member);
        any = true;
        if (name == "delay_max") {
            // The upper limits match the width of the fields, so the casts below lose nothing.
            if (!value || *value < 0 || *value > 255)
                return refusal{"Invalid retransmission Maximum Delay value"};
            row.max_delay = static_cast<uint8_t>(*value);
        } else if (name == "timeout_init") {
            // Unlike the other three fields, the initial timeout may not be 0.
            if (!value || *value < 1 || *value > 255)
                return refusal{"Invalid retransmission Initial Timeout value"};
            row.initial = static_cast<uint8_t>(*value);
        } else if (name == "timeout_max") {
            if (!value || *value < 0 || *value > 65535)
                return refusal{"Invalid retransmission Maximum Timeout value"};
            row.maximum = static_cast<uint32_t>(*value);
        } else if (name == "rc_max") {
            if (!value || *value < 0 || *value > 255)
                return refusal{"Invalid retransmission Retry Attempt value"};
            row.max_count = static_cast<uint8_t>(*value);
        } else {
            // An unknown name inside a timing table is an error, while an unknown key at the top
            // level is ignored.
            return refusal{"Invalid argument"};
        }
    }
    // An empty table is refused, as it would change nothing.
    if (!any)
        return refusal{"Invalid argument"};
    return {};
}

// Applies one key to the copy; false for a key that is not ours.
std::expected<bool, std::string> apply(client_config& config, std::string_view name, blob_attr value) {
    if (name == "dscp") {
        const auto dscp = number(value);
        // DSCP is a six-bit field, hence 63 as the limit.
        if (!dscp || *dscp < 0 || *dscp > 63)
            return refusal{"Invalid DSCP value"};
        config.dscp = static_cast<uint8_t>(*dscp);
    } else if (name == "release") {
        const auto on = flag(value);
        if (!on)
            return refusal{"Invalid argument"};
        config.release_on_exit = *on;
    } else if (name == "sol_timeout") {
        const auto seconds = number(value);
        if (!seconds || *seconds < 0 || *seconds > 65535)
            return refusal{"Invalid retransmission Maximum Timeout value"};
        // The same field as "timeout_max" in "msg_solicit"; if a request has both, the one that
        // comes later wins.
        config.row(exchange::solicit)->maximum = static_cast<uint32_t>(*seconds);
    } else if (name == "sk_prio") {
        const auto priority = number(value);
        // Linux lets a socket take priorities 0 to 6 without extra privileges; higher ones need
        // CAP_NET_ADMIN.
        if (!priority || *priority < 0 || *priority > 6)
            return refusal{"Invalid SK priority value"};
        config.sk_prio = static_cast<uint8_t>(*priority);
    } else if (name == "opt_requested") {
        if (blobmsg_type_of(value) != BLOBMSG_TYPE_ARRAY)
            return refusal{"Invalid argument"};
        // Collected in a new list that replaces the old one as a whole, so an empty array clears
        // the requested options.
        std::vector<uint16_t> codes;
        for (const blob_attr element : blobmsg_children(value)) {
            const auto code = number(element);
            if (!code || *code < 0 || *code > UINT16_MAX)
                return refusal{"Invalid requested option"};
            if (!push_within_budget(codes, static_cast<uint16_t>(*code), 2))
                return refusal{"Failed to set requested option"};
        }
        config.requested_options = std::move(codes);
    } else if (name == "opt_strict" || name == "opt_reconfigure" || name == "opt_fqdn" || name == "opt_unicast") {
        const auto on = flag(value);
        if (!on)
            return refusal{"Invalid argument"};
        const unsigned bit = name == "opt_strict"        ? flag_strict_oro
                             : name == "opt_reconfigure" ? flag_accept_reconfigure
                             : name == "opt_fqdn"        ? flag_client_fqdn
                                                         : flag_ignore_unicast;
        // The flags share one word, so only the chosen bit changes and the other three options
        // keep their state.
        set_flag(config.flags, bit, *on);
    } else if (name == "opt_send") {
        if (blobmsg_type_of(value) != BLOBMSG_TYPE_ARRAY)
            return refusal{"Invalid argument"};
        // Duplicates and the size budget are judged within this request alone, because the new
        // list starts empty and replaces the earlier one. A single bad entry refuses the whole
        // request.
        std::vector<raw_option> options;
        for (const blob_attr element : blobmsg_children(value)) {
            const auto entry = text(element);
            // An element that is not a string takes the same path as text that does not parse.
            auto option = entry ? parse_send_option(*entry) : std::nullopt;
            if (!option || add_send_option(options, std::move(*option)) != add_result::added)
                return refusal{"Invalid argument"};
        }
        config.send_options = std::move(options);
    } else if (name == "req_addresses") {
        const auto mode_text = text(value);
        const auto mode = mode_text ? parse_request_mode(*mode_text) : std::nullopt;
        if (!mode)
            return refusal{"Invalid IA_NA Request Addresses mode"};
        config.ia_na_mode = *mode;
    } else if (name == "req_prefixes") {
        const auto length = number(value);
        if (!length)
            return refusal{"Invalid argument"};
        // The earlier prefix requests go in either case. A length of 0 to 128 leaves one request
        // with IAID 1, so 56 asks for a /56; any other number, such as -1, turns prefix delegation
        // off.
        config.prefix_requests.clear();
        if (*length >= 0 && *length <= 128) {
            config.prefix_requests.push_back({.iaid = 1, .length = static_cast<uint8_t>(*length)});
            // A forced mode is kept, so giving a length does not weaken it to an attempt.
            if (config.ia_pd_mode != request_mode::force)
                config.ia_pd_mode = request_mode::attempt;
        } else {
            config.ia_pd_mode = request_mode::none;
        }
    } else if (name == "stateful_only") {
        const auto on = flag(value);
        if (!on)
            return refusal{"Invalid argument"};
        config.stateful_only = *on;
    } else if (name == "irt_default" || name == "irt_min") {
        const auto seconds = number(value);
        // Zero is refused as well as negative numbers, so both refresh times stay at 1 second or
        // more.
        if (!seconds || *seconds <= 0)
            return refusal{name == "irt_default" ? "Invalid Default Information Refresh Time value"
                                                 : "Invalid Minimum Information Refresh Time value"};
        (name == "irt_default" ? config.irt_default : config.irt_min) = static_cast<uint32_t>(*seconds);
    } else if (name == "rand_factor") {
        const auto factor = number(value);
        if (!factor || *factor < 10 || *factor > 999)
            return refusal{"Invalid Random Factor value"};
        config.rand_factor = static_cast<uint32_t>(*factor);
    } else if (name == "auth_protocol") {
        const auto protocol = text(value);
        // An empty optional is unequal to any string, so a value of the wrong type falls through
        // to the refusal below.
        if (protocol == "None")
            config.auth = auth_protocol::none;
        else if (protocol == "ConfigurationToken")
            config.auth = auth_protocol::configuration_token;
        else if (protocol == "ReconfigureKeyAuthentication")
            config.auth = auth_protocol::reconfigure_key;
        else
            return refusal{"Invalid Authentication protocol"};
    } else if (name == "auth_token") {
        const auto token = text(value);
        if (!token)
            return refusal{"Invalid argument"};
        config.auth_token = std::string{*token};
    } else {
        // Reached only when no plain key matched; the table keys differ just in the exchange that
        // they change.
        for (const message_key& key : message_keys) {
            if (name == key.name) {
                if (auto applied = apply_timing(*config.row(key.type), value); !applied)
                    return std::unexpected{applied.error()};
                return true;
            }
        }
        return false;
    }
    return true;
}

} // namespace

std::expected<reconfigure_outcome, std::string> reconfigure_settings(client_config& config, blob_attr request) {
    // All changes go to this copy, which is what lets any return before the final move leave the
    // caller's configuration untouched.
    client_config changed = config;
    reconfigure_outcome outcome;
    bool any = false;
    for (const blob_attr member : blobmsg_children(request)) {
        if (!blobmsg_check_attr(member, true))
            return refusal{"Invalid argument"};
        const std::string_view name = blobmsg_name(member);
        auto applied = apply(changed, name, member);
        if (!applied)
            return std::unexpected{applied.error()};
        // Not one of our keys: it neither counts as a change nor asks for a restart.
        if (!*applied)
            continue;
        any = true;
        // A request with "release" alone succeeds without a restart, since that setting only
        // concerns what happens on exit.
        if (name != "release")
            outcome.restart = true;
    }
    if (!any)
        return refusal{"Invalid argument"};
    config = std::move(changed);
    return outcome;
}

} // namespace vx::dhcpv6c
