#include "dhcpv6client/command_line.h"

#include "core/ipv6/dhcpv6.h"
#include "core/options.h"
#include "core/text.h"
#include "core/ulog.h"
#include "dhcpv6client/option_table.h"

#include <cstdio>

namespace vx::dhcpv6c {
namespace {

constexpr int usage_error = 1;

// "[prefix/]length[,iaid|:hexiaid]"
std::optional<prefix_request> parse_prefix_request(std::string_view text, uint32_t counter) {
    prefix_request request;
    request.iaid = counter;
    // The address has colons of its own: the identifier follows the length.
    const size_t slash = text.find('/');
    const size_t end = text.find_first_of(",:", slash == std::string_view::npos ? 0 : slash);
    std::string_view prefix = text.substr(0, end);
    if (end != std::string_view::npos) {
        const std::string_view iaid = text.substr(end + 1);
        if (text[end] == ',') {
            std::array<uint8_t, 4> bytes{};
            std::ranges::copy(bytes_of(iaid.substr(0, 4)), bytes.begin());
            request.iaid = byte_reader{bytes}.u32();
        } else {
            const auto number = parse_number<uint32_t>(iaid, 16);
            if (!number)
                return std::nullopt;
            request.iaid = *number;
        }
    }
    const auto [address, length] = split_once(prefix, '/');
    std::string_view length_text = address;
    if (length) {
        const auto hint = ip_address::parse(address, AF_INET6);
        if (!hint)
            return std::nullopt;
        request.hint = *hint;
        length_text = *length;
    }
    const auto bits = parse_number<uint8_t>(length_text);
    if (!bits || *bits > 128)
        return std::nullopt;
    request.length = *bits;
    return request;
}

bool add_option(std::vector<raw_option>& options, std::optional<raw_option> option) {
    if (!option)
        return false;
    const uint16_t code = option->code;
    switch (add_send_option(options, std::move(*option))) {
    case add_result::added:
        return true;
    case add_result::duplicate:
        return false;
    case add_result::full:
        ulog(LOG_ERR, "Failed to add option %hu\n", code);
        std::exit(1);
    }
    return false;
}

} // namespace

std::optional<request_mode> parse_request_mode(std::string_view text) {
    if (text == "try")
        return request_mode::attempt;
    if (text == "force")
        return request_mode::force;
    if (text == "none")
        return request_mode::none;
    return std::nullopt;
}

void print_usage(const char* program) {
    std::fprintf(stderr,
                 "Usage: %s [options] <interface>\n"
                 "\nFeature options:\n"
                 "\t-S\t\tDo not report router advertisements without a lease\n"
                 "\t-D\t\tDiscard advertisements that offer neither address nor prefix\n"
                 "\t-N <mode>\tMode for requesting addresses [try|force|none]\n"
                 "\t-P <[pfx/]len>\tRequest a prefix (0 = any length), with \",iaid\" or \":hexiaid\"\n"
                 "\t-F\t\tForce a prefix\n"
                 "\t-V <hex>\tSend a Vendor Class option\n"
                 "\t-u <class>\tSend a User Class option\n"
                 "\t-x <opt>:<val>\tSend an option (by name or number)\n"
                 "\t-c <clientid>\tClient identifier (a DUID in hexadecimal)\n"
                 "\t-i <iface-id>\tInterface identifier for addresses from advertisements [eui64|random|address]\n"
                 "\t-r <options>\tRequest options (comma-separated numbers)\n"
                 "\t-R\t\tDo not request any option but those given with -r\n"
                 "\t-s <script>\tStatus script (default /lib/zuvidi/dhcpv6.script)\n"
                 "\t-E\t\tRun no status script\n"
                 "\t-a\t\tDo not send Reconfigure Accept\n"
                 "\t-f\t\tDo not send a Client FQDN\n"
                 "\t-k\t\tDo not send a Release when stopping\n"
                 "\t-K <sk-prio>\tSocket priority (0 to 6)\n"
                 "\t-C <dscp>\tDSCP of sent packets (0 to 63)\n"
                 "\t-t <seconds>\tMaximum Solicit timeout (default 120)\n"
                 "\t-m <seconds>\tHold-off for router advertisement updates (default 3)\n"
                 "\t-L\t\tKeep the lifetimes of DNS servers from advertisements\n"
                 "\t-U\t\tIgnore the Server Unicast option\n"
                 "\nInvocation options:\n"
                 "\t-p <pidfile>\tPid file (default /var/run/rudir6u.<interface>.pid)\n"
                 "\t-d\t\tRun as a daemon\n"
                 "\t-e\t\tLog to standard error too\n"
                 "\t-v\t\tLog more\n"
                 "\t-h\t\tShow this help\n",
                 program);
}

std::expected<program_settings, int> parse_command_line(int argc, const char* const* argv) {
    program_settings settings;
    client_config& config = settings.config;
    option_scanner options{argc, argv, "SDN:V:P:FB:c:i:r:Ru:Ux:s:EkK:t:C:m:Lhedp:fav"};
    bool no_script = false;
    uint32_t prefix_counter = 0;
    const auto usage = [&] {
        print_usage(argv[0]);
        return std::unexpected{usage_error};
    };
    while (const auto option = options.next()) {
        const std::string_view argument = option->argument;
        switch (option->key) {
        case 'S':
            config.allow_slaac_only = false;
            break;
        case 'D':
            config.stateful_only = true;
            break;
        case 'N': {
            const auto mode = parse_request_mode(argument);
            if (!mode) {
                ulog(LOG_ERR, "Invalid IA_NA Request Addresses mode\n");
                return usage();
            }
            config.ia_na_mode = *mode;
            if (*mode == request_mode::force)
                config.allow_slaac_only = false;
            break;
        }
        case 'P': {
            const auto request = parse_prefix_request(argument, ++prefix_counter);
            if (!request) {
                ulog(LOG_ERR, "invalid argument: '%s'\n", option->argument.c_str());
                return std::unexpected{1};
            }
            if (!push_within_budget(config.prefix_requests, *request, 21)) {
                ulog(LOG_ERR, "Failed to set request IPv6-Prefix\n");
                return std::unexpected{1};
            }
            if (config.ia_pd_mode == request_mode::none)
                config.ia_pd_mode = request_mode::attempt;
            break;
        }
        case 'F':
            config.ia_pd_mode = request_mode::force;
            config.allow_slaac_only = false;
            break;
        case 'V': {
            auto data = encode_value(value_type::hex, false, argument);
            if (!add_option(config.send_options, data ? std::optional{raw_option{16, std::move(*data)}} : std::nullopt))
                return usage();
            break;
        }
        case 'u': {
            auto data = encode_value(value_type::user_class, true, argument);
            if (!add_option(config.send_options, data ? std::optional{raw_option{15, std::move(*data)}} : std::nullopt))
                return usage();
            break;
        }
        case 'x':
            if (!add_option(config.send_options, parse_send_option(argument)))
                return usage();
            break;
        case 'c': {
            const auto duid = from_hex(argument);
            if (!duid || duid->empty() || duid->size() > max_duid_size) {
                ulog(LOG_ERR, "Failed to override client-ID\n");
                return std::unexpected{1};
            }
            byte_writer out;
            put_option(out, dhcpv6_code::client_id, *duid);
            settings.client_id = out.take();
            break;
        }
        case 'i':
            if (argument == "eui64") {
                settings.id_mode = identifier_mode::eui64;
            } else if (argument == "random") {
                settings.id_mode = identifier_mode::random;
            } else if (const auto address = ip_address::parse(argument, AF_INET6)) {
                settings.id_mode = identifier_mode::given;
                settings.identifier = *address;
                settings.identifier.bytes()[0] = 0xfe;
                settings.identifier.bytes()[1] = 0x80;
            } else {
                ulog(LOG_ERR, "Invalid interface-ID: %s\n", option->argument.c_str());
            }
            break;
        case 'r':
            for (const std::string_view code : split(argument, ',')) {
                const auto number = parse_number<uint16_t>(code);
                if (!number || !push_within_budget(config.requested_options, *number, 2)) {
                    ulog(LOG_ERR, "Failed to add requested option\n");
                    return std::unexpected{1};
                }
            }
            break;
        case 'R':
            config.flags |= flag_strict_oro;
            break;
        case 'U':
            config.flags |= flag_ignore_unicast;
            break;
        case 'a':
            config.flags &= ~flag_accept_reconfigure;
            break;
        case 'f':
            config.flags &= ~flag_client_fqdn;
            break;
        case 's':
            if (!no_script)
                settings.script = argument;
            break;
        case 'E':
            no_script = true;
            settings.script.clear();
            break;
        case 'k':
            config.release_on_exit = false;
            break;
        case 'K':
            if (const auto value = parse_number<uint8_t>(argument); value && *value <= 6)
                config.sk_prio = *value;
            else
                ulog(LOG_ERR, "Invalid SK priority value\n");
            break;
        case 'C':
            if (const auto value = parse_number<uint8_t>(argument); value && *value <= 63)
                config.dscp = *value;
            else
                ulog(LOG_ERR, "Invalid DSCP value\n");
            break;
        case 't': {
            const auto value = parse_number<uint16_t>(argument);
            if (!value)
                return usage();
            config.row(exchange::solicit)->maximum = *value;
            break;
        }
        case 'm': {
            const auto value = parse_number<uint32_t>(argument);
            if (!value)
                return usage();
            settings.routers.hold_off = *value;
            break;
        }
        case 'L':
            settings.routers.cap_dns_lifetime = false;
            break;
        case 'e':
            settings.log_to_stderr = true;
            break;
        case 'v':
            ++settings.verbosity;
            break;
        case 'd':
            settings.daemonize = true;
            break;
        case 'p':
            settings.pid_file = argument;
            break;
        default:
            return usage();
        }
    }
    if (options.operands().size() != 1)
        return usage();
    settings.interface = options.operands()[0];
    if (settings.pid_file.empty())
        settings.pid_file = strprintf("/var/run/rudir6u.%s.pid", settings.interface.c_str());
    return settings;
}

} // namespace vx::dhcpv6c
