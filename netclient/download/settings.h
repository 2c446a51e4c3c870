// What the download tool's command line asks for.
#pragma once

#include "netclient/http/url.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace vx::download {

enum exit_status : uint8_t {
    success = 0,
    setup_failure = 1,
    output_failure = 3,
    network_failure = 4,
    certificate_failure = 5,
    http_failure = 8,
};

struct request_header {
    std::string name;
    std::string value;
};

struct settings {
    const char* program = "";
    std::vector<std::string> urls;

    std::optional<std::string> output; // "-" is the standard output
    std::optional<std::string> directory;
    bool resume = false;
    bool spider = false;
    bool quiet = false;
    int verbosity = 0;

    int address_family = AF_UNSPEC;
    std::optional<std::chrono::seconds> timeout;
    bool use_proxy = true;

    std::string user_agent = "zavuvoz-izori";
    std::vector<request_header> headers;
    http_credentials credentials;
    std::optional<std::string> content_type;
    std::optional<std::string> post_data;
    std::optional<std::string> post_file;

    bool check_certificate = true;
    std::vector<std::string> ca_certificates;
    std::optional<std::string> ciphers;

    // A status message, unless the tool is to be quiet.
    [[gnu::format(printf, 2, 3)]] void say(const char* format, ...) const;
};

// Overwrites the credentials in `argv`, which every user can read. Nothing, and the usage is printed, for a bad line.
[[nodiscard]] std::optional<settings> parse_command_line(int argc, char** argv);

} // namespace vx::download
