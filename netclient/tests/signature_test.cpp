/*
 * Checks Ed25519 key derivation, signing and verification against published vectors, then checks
 * that an altered but mathematically equivalent signature is refused. Hex text is turned into
 * fixed arrays for the calls, and results are turned back into hex for comparison.
 */
#include "core/text.h"
#include "netclient/signature/ed25519.h"
#include "netclient/signature/wide.h"

#include <gtest/gtest.h>

namespace vx::signature {
namespace {

template <typename Array>
Array array_of(std::string_view hex) {
    return byte_reader{from_hex(hex).value()}.object<Array>();
}

bool verifies(const ed25519_public_key& key, const ed25519_signature& signature, byte_view message) {
    ed25519_verifier verifier{key, signature};
    verifier.add(message);
    return verifier.finish();
}

TEST(ed25519, rfc_8032_vectors) {
    const struct {
        const char* seed;
        const char* key;
        const char* message;
        const char* signature;
    } vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
         "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
         "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const auto& vector : vectors) {
        const auto seed = array_of<ed25519_seed>(vector.seed);
        const byte_vector message = from_hex(vector.message).value();
        EXPECT_EQ(to_hex(ed25519_derive(seed)), vector.key);
        EXPECT_EQ(to_hex(ed25519_sign(seed, message)), vector.signature);
        EXPECT_TRUE(verifies(ed25519_derive(seed), array_of<ed25519_signature>(vector.signature), message));
    }
}

TEST(ed25519, refuses_a_signature_with_the_group_order_added) {
    const ed25519_seed seed{1};
    ed25519_signature signature = ed25519_sign(seed, {});
    ASSERT_TRUE(verifies(ed25519_derive(seed), signature, {}));

    // The second half of a signature is a little-endian scalar, and the words added here are the
    // group order, lowest first; the top word 0x10000000 stands for 2^252. Adding the order leaves
    // the curve equation true, so only a range check on the scalar can refuse the result. Without
    // it, anybody could turn one valid signature into a second one for the same message.
    wide proof = from_little_endian(byte_view{signature}.subspan(32));
    add_to(proof, {0x5cf5d3ed, 0x5812631a, 0xa2f79cd6, 0x14def9de, 0, 0, 0, 0x10000000});
    std::ranges::copy(to_little_endian(proof), &signature[32]);
    EXPECT_FALSE(verifies(ed25519_derive(seed), signature, {}));
}

} // namespace
} // namespace vx::signature
