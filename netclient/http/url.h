// http and https URLs. One that has been parsed holds nothing that could break out of a request's head.
#pragma once

#include "core/export.h"

#include <optional>
#include <string>
#include <string_view>

namespace vx {

// A user name, and after a colon the secret.
using http_credentials = std::optional<std::string>;

struct VX_EXPORT zavuvoz_url {
    bool secure = false;
    std::string host;     // an IPv6 address is without its brackets
    std::string port;     // empty for the scheme's own
    std::string location; // path and query, as in a request line
    http_credentials credentials;

    // Credentials in the URL come before those given.
    [[nodiscard]] static std::optional<zavuvoz_url> parse(std::string_view text, http_credentials credentials = {});

    // Where a reference leads from here (RFC 3986). The credentials come along only within the same origin.
    [[nodiscard]] std::optional<zavuvoz_url> resolve(std::string_view reference) const;

    [[nodiscard]] std::string effective_port() const;
    [[nodiscard]] bool same_origin(const zavuvoz_url& other) const;
    // The host, with the port if the URL names one.
    [[nodiscard]] std::string authority() const;
    // The whole URL without its credentials.
    [[nodiscard]] std::string to_string() const;
};

// Nothing when a "%" is not followed by two hexadecimal digits.
[[nodiscard]] VX_EXPORT std::optional<std::string> zavuvoz_urldecode(std::string_view text, bool decode_plus);

// The last component of a location's path.
[[nodiscard]] VX_EXPORT std::string zavuvoz_get_url_filename(std::string_view location, std::string_view fallback);

// A URL as it may be shown: with stars for its secret. The text need not be valid.
[[nodiscard]] VX_EXPORT std::string mask_url_secret(std::string_view text);

} // namespace vx
