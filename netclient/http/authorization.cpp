/*
 * Builds the value of an Authorization header from a server's challenge. learn picks a scheme from
 * the WWW-Authenticate headers and keeps the digest parameters as raw text. answer parses that
 * text anew for each digest request, raises the nonce count and has digest_authorization hash and
 * quote the result; with Basic the credentials are only encoded. Until learn has found a
 * challenge, answer gives nothing.
 */
#include "netclient/http/authorization.h"

#include "core/base64.h"
#include "core/kvlist.h"
#include "core/md5.h"

#include <array>
#include <sys/random.h>

namespace vx {
namespace {

constexpr size_t max_credentials = 512;
constexpr size_t max_user_name = 256;

template <typename... Parts>
std::string hash_of(const Parts&... parts) {
    // The parts are joined with colons before hashing, so u, r and s become the MD5 of u:r:s in
    // hex.
    return to_hex(md5_of(bytes_of(join(std::array{std::string_view{parts}...}, ":"))));
}

// Takes a value off the front: quoted with backslash escapes, or bare up to the next comma.
std::string take_value(std::string_view& text) {
    if (!consume_prefix(text, "\"")) {
        const auto [bare, rest] = split_once(text, ',');
        text = rest.value_or("");
        return std::string{trim(bare)};
    }

    std::string value;
    while (!text.empty() && !consume_prefix(text, "\"")) {
        // A lone backslash at the end stands for itself; dropping it would leave front() with
        // empty text.
        if (text.size() > 1)
            consume_prefix(text, "\\");
        value += text.front();
        text.remove_prefix(1);
    }
    return value;
}

kvlist<std::string> parse_parameters(std::string_view text) {
    kvlist<std::string> parameters;
    for (;;) {
        // After a quoted value the text still begins with its comma, which the trim of the name
        // removes: `realm="a, b", qop=auth` gives realm `a, b`, then qop `auth`.
        const auto [name, rest] = split_once(text, '=');
        if (!rest)
            return parameters;
        text = trim(*rest);
        parameters.emplace(to_lower(trim(name, ", \t")), take_value(text));
    }
}

void append_parameter(std::string& header, std::string_view name, std::string_view value) {
    header += concat(", ", name, "=\"");
    for (const char character : value) {
        // The reverse of what take_value does: `a"b` is sent as `a\"b`.
        if (character == '"' || character == '\\')
            header += '\\';
        header += character;
    }
    header += '"';
}

std::optional<std::string> digest_authorization(const kvlist<std::string>& challenge, std::string_view credentials,
                                                http_digest_data data) {
    const std::string* realm = kvlist_get(challenge, "realm");
    const std::string* nonce = kvlist_get(challenge, "nonce");
    const auto [user, secret] = split_once(credentials, ':');
    std::array<uint8_t, 4> random{};
    // A challenge without realm, nonce or qop gets no answer, and neither does a user name that is
    // too long.
    if (!realm || !nonce || !challenge.contains("qop") || user.size() > max_user_name ||
        getentropy(random.data(), random.size()) < 0)
        return std::nullopt;

    // data holds only views, so this string and cnonce have to live until the header is complete.
    const std::string auth_hash = http_digest_calculate_auth_hash(user, *realm, secret.value_or(""));
    const std::string cnonce = to_hex(random);
    data.auth_hash = auth_hash;
    data.nonce = *nonce;
    data.cnonce = cnonce;
    data.qop = "auth";

    std::string header = concat("Digest nc=", data.nc, ", qop=", data.qop);
    append_parameter(header, "username", user);
    append_parameter(header, "realm", *realm);
    append_parameter(header, "nonce", data.nonce);
    append_parameter(header, "uri", data.uri);
    append_parameter(header, "cnonce", data.cnonce);
    append_parameter(header, "response", http_digest_calculate_response(data));
    if (const std::string* opaque = kvlist_get(challenge, "opaque"))
        append_parameter(header, "opaque", *opaque);

    // A user name that was percent-encoded may hold anything.
    if (header.find_first_of("\r\n") != std::string::npos)
        return std::nullopt;
    return header;
}

} // namespace

std::string http_digest_calculate_auth_hash(std::string_view user, std::string_view realm, std::string_view secret) {
    return hash_of(user, realm, secret);
}

std::string http_digest_calculate_response(const http_digest_data& data) {
    return hash_of(data.auth_hash, data.nonce, data.nc, data.cnonce, data.qop, hash_of(data.method, data.uri));
}

std::optional<std::string> http_basic_authorization(std::string_view credentials) {
    if (credentials.size() > max_credentials)
        return std::nullopt;
    return "Basic " + b64_encode(bytes_of(credentials));
}

void http_authorization::learn(const http_head& head) {
    scheme best = scheme::none;
    for (const blob_attr header : blobmsg_children(head.headers)) {
        // Once Digest is found the rest is skipped, so Basic followed by Digest ends with Digest,
        // and so does the reverse order.
        if (blobmsg_name(header) != "www-authenticate" || best == scheme::digest)
            continue;
        const auto [word, parameters] = split_once(blobmsg_get_string(header), ' ');
        if (equal_ignoring_case(word, "basic")) {
            best = scheme::basic;
        } else if (equal_ignoring_case(word, "digest")) {
            best = scheme::digest;
            parameters_ = parameters.value_or("");
        }
    }
    // A head without a usable challenge leaves what was learnt before.
    if (best != scheme::none)
        scheme_ = best;
}

std::optional<std::string> http_authorization::answer(std::string_view credentials, std::string_view method,
                                                      std::string_view uri) {
    if (scheme_ == scheme::basic)
        return http_basic_authorization(credentials);
    // Counting starts at 1, sent as 00000001; it starts over when http_exchange replaces this
    // object for a new target.
    const std::string count = strprintf("%08x", ++nonce_count_);
    return digest_authorization(parse_parameters(parameters_), credentials,
                                {.method = method, .uri = uri, .nc = count});
}

} // namespace vx
