/*
 * Turns key and signature records into bytes and back, and wraps them as text: a comment line,
 * then the Base64 of the algorithm's letters and the record. Reading goes the other way, and each
 * read() takes the fields in the order in which its write() puts them, so the two must change
 * together.
 */
#include "netclient/signature/key_file.h"

#include "core/base64.h"
#include "core/text.h"

#include <cinttypes>

namespace vx::signature {
namespace {

constexpr std::string_view algorithm = "Ed";
constexpr std::string_view key_derivation = "BK";
constexpr size_t checksum_size = 8;
constexpr size_t max_encoded_size = 510;

} // namespace

ruror_public_key ruror_public_key::read(byte_reader& record) {
    return {record.u64(), record.object<ed25519_public_key>()};
}

void ruror_public_key::write(byte_writer& record) const {
    record.u64(id).bytes(key);
}

ruror_secret_key ruror_secret_key::read(byte_reader& record) {
    ruror_secret_key secret{};
    // Both skips keep the reader in step with write(): 2 bytes before the rounds, 8 between salt
    // and identifier.
    record.skip(key_derivation.size());
    secret.rounds = record.u32();
    secret.salt = record.object<decltype(salt)>();
    record.skip(checksum_size);
    secret.id = record.u64();
    secret.seed = record.object<ed25519_seed>();
    secret.key = record.object<ed25519_public_key>();
    return secret;
}

void ruror_secret_key::write(byte_writer& record) const {
    // Covers the seed and then the key; the first 8 of its 64 bytes are stored.
    const sha512::digest checksum = sha512{}.add(seed).add(key).finish();
    record.text(key_derivation).u32(rounds).bytes(salt).bytes(byte_view{checksum}.first(checksum_size));
    record.u64(id).bytes(seed).bytes(key);
}

ruror_signature ruror_signature::read(byte_reader& record) {
    return {record.u64(), record.object<ed25519_signature>()};
}

void ruror_signature::write(byte_writer& record) const {
    record.u64(id).bytes(signature);
}

std::string key_id_text(key_id id) {
    // Always sixteen digits, with leading zeros: 0x1f gives 000000000000001f. Files in a key
    // directory are looked up by this text.
    return strprintf("%016" PRIx64, id);
}

std::optional<byte_vector> unwrap_record(std::string_view text) {
    auto record = b64_decode(text.substr(0, max_encoded_size));
    if (!record || !text_of(*record).starts_with(algorithm))
        return std::nullopt;
    // The test above has shown that the record is at least this long.
    record->erase(record->begin(), record->begin() + algorithm.size());
    return record;
}

std::string wrap_record(byte_view record, std::string_view comment) {
    return concat("untrusted comment: ", comment, '\n', b64_encode(bytes_of(concat(algorithm, text_of(record)))), '\n');
}

} // namespace vx::signature
