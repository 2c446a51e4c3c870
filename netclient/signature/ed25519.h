// Ed25519 (RFC 8032). Written for clarity: it runs once in a process. Signing takes the same time for any key.
#pragma once

#include "netclient/signature/sha512.h"

namespace vx::signature {

using ed25519_seed = std::array<uint8_t, 32>;
using ed25519_public_key = std::array<uint8_t, 32>;
using ed25519_signature = std::array<uint8_t, 64>;

[[nodiscard]] ed25519_public_key ed25519_derive(const ed25519_seed& seed);
[[nodiscard]] ed25519_signature ed25519_sign(const ed25519_seed& seed, byte_view message);

// Takes the message in pieces, so that a firmware image need not fit into memory.
class ed25519_verifier {
public:
    ed25519_verifier(const ed25519_public_key& key, const ed25519_signature& signature);

    void add(byte_view piece) { challenge_.add(piece); }
    [[nodiscard]] bool finish();

private:
    ed25519_public_key key_;
    ed25519_signature signature_;
    sha512 challenge_;
};

} // namespace vx::signature
