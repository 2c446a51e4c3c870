/*
 * Turns argv into a settings value, or prints the usage and gives nothing. parse_command_line runs
 * the option scanner and hands each option to a command_line_reader, which writes straight into
 * the settings it refers to. User name and password wait in the reader, because they can come in
 * either order, and are joined once the scan is over.
 */
#include "netclient/download/settings.h"

#include "core/options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vx::download {
namespace {

// These start above the largest character value, so a long option without a letter can't collide
// with a letter in the switch of apply.
enum long_key : uint16_t {
    key_ca_certificate = 256,
    key_ciphers,
    key_header,
    key_no_check_certificate,
    key_no_proxy,
    key_password,
    key_post_data,
    key_post_file,
    key_user,
};

// An entry with a letter lands in the same case as its short option. `true` marks an option that
// takes an argument, which has to agree with the colons in the scanner's short option string.
constexpr long_option long_options[] = {
    {"ca-certificate", key_ca_certificate, true},
    {"ciphers", key_ciphers, true},
    {"continue", 'c'},
    {"header", key_header, true},
    {"no-check-certificate", key_no_check_certificate},
    {"no-proxy", key_no_proxy},
    {"password", key_password, true},
    {"post-data", key_post_data, true},
    {"post-file", key_post_file, true},
    {"proxy", 'Y', true},
    {"quiet", 'q'},
    {"spider", 's'},
    {"timeout", 'T', true},
    {"user", key_user, true},
    {"user-agent", 'U', true},
    {"verbose", 'v'},
};

// This is a printf format whose single %s takes the program name, so a literal percent sign added
// here has to be doubled.
constexpr const char* usage = R"(Usage: %s [options] <URL>
Options:
	-4				Use IPv4 only
	-6				Use IPv6 only
	-O <file>			Write everything to this file ("-": standard output)
	-P <dir>			Change to this directory first
	-q, --quiet			Print no status messages and no progress
	-c, --continue			Resume a partial download
	-s, --spider			Only check that the URL exists
	-T <N>, --timeout=<N>		Give up after N seconds without an answer
	-U <str>, --user-agent=<str>	Set the User-Agent header
	-v, --verbose			Trace the TLS protocol
	-Y on|off, --proxy=on|off	Follow http_proxy and https_proxy, or not
	--no-proxy			The same as --proxy=off
	--header='Name: value'		Add a request header
	--user=<user>			The user name to log in with
	--password=<password>		The password to log in with
	--post-data=STRING		POST this text
	--post-file=FILE		POST the contents of this file
	--no-check-certificate		Accept any server certificate
	--ca-certificate=<cert>		Trust the authorities in this file instead of the usual ones
	--ciphers=<cipherlist>		Use these TLS ciphers
)";

bool is_header_name(std::string_view name) {
    // The casts matter: the character functions are undefined for a negative char. X-Id2 passes;
    // 2X and X_Id do not.
    return !name.empty() && std::isalpha(static_cast<uint8_t>(name.front())) &&
           std::ranges::all_of(name, [](uint8_t letter) { return std::isalnum(letter) || letter == '-'; });
}

bool fits_on_a_line(std::string_view value) {
    return value.find_first_of("\r\n") == std::string_view::npos;
}

class command_line_reader {
public:
    explicit command_line_reader(settings& result) : result_{result} {}

    [[nodiscard]] bool apply(int key, zstring_view argument);

    [[nodiscard]] http_credentials credentials() const {
        // ann and pw give ann:pw, ann alone gives ann, and a password without a user gives
        // nothing.
        return user_ && password_ ? concat(*user_, ':', *password_) : user_;
    }

private:
    bool add_header(std::string_view line);

    // The scanner's arguments are views into argv, which is writable.
    static std::string take_secret(zstring_view argument) {
        std::string secret{argument};
        // The length stays as it was, so abc becomes ***; the copy has to be made before this.
        std::fill_n(const_cast<char*>(argument.data()), argument.size(), '*');
        return secret;
    }

    settings& result_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
};

bool command_line_reader::add_header(std::string_view line) {
    // `Accept: text/html` gives Accept and text/html. A line without a colon ends up with an empty
    // value and is refused.
    const auto [name, rest] = split_once(line, ':');
    const std::string_view value = trim(rest.value_or(""), " \t");
    if (!is_header_name(name) || value.empty() || !fits_on_a_line(value))
        return false;

    // These two have a single field each, so the last one given wins; other headers pile up,
    // repeated names included.
    if (equal_ignoring_case(name, "User-Agent"))
        result_.user_agent = value;
    else if (equal_ignoring_case(name, "Content-Type"))
        result_.content_type = value;
    else
        result_.headers.emplace_back(std::string{name}, std::string{value});
    return true;
}

bool command_line_reader::apply(int key, zstring_view argument) {
    // clang-format off
    switch (key) {
    case '4': result_.address_family = AF_INET; break;
    case '6': result_.address_family = AF_INET6; break;
    case 'c': result_.resume = true; break;
    case 'O': result_.output = argument; break;
    case 'P': result_.directory = argument; break;
    case 'q': result_.quiet = true; break;
    case 's': result_.spider = true; break;
    case 'v': ++result_.verbosity; break;
    // Only the exact word on enables the proxy, and the last of -Y and --no-proxy wins.
    case 'Y': result_.use_proxy = argument == "on"; break;
    case key_ca_certificate: result_.ca_certificates.emplace_back(argument); break;
    case key_ciphers: result_.ciphers = argument; break;
    case key_no_check_certificate: result_.check_certificate = false; break;
    case key_no_proxy: result_.use_proxy = false; break;
    case key_password: password_ = take_secret(argument); break;
    case key_post_data: result_.post_data = argument; break;
    case key_post_file: result_.post_file = argument; break;
    case key_user: user_ = take_secret(argument); break;
    // clang-format on
    case 'T':
        result_.timeout =
            parse_number<uint32_t>(argument).transform([](uint32_t n) { return std::chrono::seconds{n}; });
        return result_.timeout.has_value();
    case 'U':
        result_.user_agent = argument;
        return fits_on_a_line(argument);
    case key_header:
        return add_header(argument);
    default:
        return false;
    }
    return true;
}

} // namespace

void settings::say(const char* format, ...) const {
    if (quiet)
        return;
    va_list arguments;
    va_start(arguments, format);
    // Standard error keeps messages out of a download that goes to standard output.
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

std::optional<settings> parse_command_line(int argc, char** argv) {
    settings result{.program = argv[0]};
    command_line_reader reader{result};
    option_scanner options{argc, argv, "46cO:P:qsT:U:vY:", long_options};
    options.allow_options_after_operands();

    bool sound = true;
    // apply stands on the left of && so that it runs for every option even after a bad one: in `-T
    // abc --password=x` the password is still overwritten in argv.
    while (const auto option = options.next())
        sound = reader.apply(option->key, option->argument) && sound;
    if (!sound || options.operands().empty()) {
        std::fprintf(stderr, usage, result.program);
        return std::nullopt;
    }

    result.credentials = reader.credentials();
    result.urls.assign(options.operands().begin(), options.operands().end());
    return result;
}

} // namespace vx::download
