/*
 * Feeds arbitrary bytes to three record decoders, and runs whatever decodes as a public key or a
 * signature through the verifier, whose verdict is ignored.
 */
#include "netclient/signature/key_file.h"

using namespace vx::signature;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = vx::text_of({data, size});
    (void)decode_record<ruror_secret_key>(text);
    if (const auto signer = decode_record<ruror_public_key>(text))
        (void)ed25519_verifier{signer->key, {}}.finish();
    if (const auto signature = decode_record<ruror_signature>(text))
        (void)ed25519_verifier{{}, signature->signature}.finish();
    return 0;
}
