// Answering a server's challenge: Basic, and Digest with MD5 (RFC 2617).
#pragma once

#include "core/export.h"
#include "netclient/http/response.h"

#include <optional>
#include <string>
#include <string_view>

namespace vx {

struct http_digest_data {
    std::string_view auth_hash;
    std::string_view method;
    std::string_view uri;
    std::string_view nonce;
    std::string_view nc;
    std::string_view cnonce;
    std::string_view qop;
};

[[nodiscard]] VX_EXPORT std::string http_digest_calculate_auth_hash(std::string_view user, std::string_view realm,
                                                                    std::string_view secret);
[[nodiscard]] VX_EXPORT std::string http_digest_calculate_response(const http_digest_data& data);

// The value of a header that presents the credentials as they are; nothing when they are too long.
[[nodiscard]] std::optional<std::string> http_basic_authorization(std::string_view credentials);

// What a client has learnt of how one server wants to be told who is asking.
class VX_EXPORT http_authorization {
public:
    // Takes the strongest challenge that the head offers and that can be answered.
    void learn(const http_head& head);
    [[nodiscard]] bool challenged() const { return scheme_ != scheme::none; }

    // The value of the next request's Authorization header; nothing when the challenge or the credentials are unfit.
    [[nodiscard]] std::optional<std::string> answer(std::string_view credentials, std::string_view method,
                                                    std::string_view uri);

private:
    enum class scheme : uint8_t { none, basic, digest };

    scheme scheme_ = scheme::none;
    std::string parameters_;
    uint32_t nonce_count_ = 0;
};

} // namespace vx
