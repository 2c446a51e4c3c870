// Key and signature files: a line of comment, which nothing vouches for, and one binary record in Base64.
#pragma once

#include "netclient/signature/ed25519.h"

#include <optional>
#include <string>

namespace vx::signature {

using key_id = uint64_t;

struct ruror_public_key {
    static constexpr const char* kind = "public key";

    key_id id;
    ed25519_public_key key;

    [[nodiscard]] static ruror_public_key read(byte_reader& record);
    void write(byte_writer& record) const;
};

struct ruror_secret_key {
    static constexpr const char* kind = "private key";

    uint32_t rounds; // of a passphrase's key derivation; 0 for none
    std::array<uint8_t, 16> salt;
    key_id id;
    ed25519_seed seed;
    ed25519_public_key key;

    [[nodiscard]] static ruror_secret_key read(byte_reader& record);
    void write(byte_writer& record) const;
};

struct ruror_signature {
    static constexpr const char* kind = "signed by key";

    key_id id;
    ed25519_signature signature;

    [[nodiscard]] static ruror_signature read(byte_reader& record);
    void write(byte_writer& record) const;
};

[[nodiscard]] std::string key_id_text(key_id id);

// The record in the text after a file's comment line, without the algorithm's name that it begins with.
[[nodiscard]] std::optional<byte_vector> unwrap_record(std::string_view text);
[[nodiscard]] std::string wrap_record(byte_view record, std::string_view comment);

template <typename Record>
[[nodiscard]] std::optional<Record> decode_record(std::string_view text) {
    const byte_vector bytes = unwrap_record(text).value_or(byte_vector{});
    byte_reader reader{bytes};
    const Record record = Record::read(reader);
    return reader.ok() && reader.empty() ? std::optional{record} : std::nullopt;
}

// The whole file. The usual comment says what it holds.
template <typename Record>
[[nodiscard]] std::string encode_file(const Record& record, const std::optional<std::string>& comment) {
    byte_writer writer;
    record.write(writer);
    return wrap_record(writer.view(), comment.value_or(Record::kind + (' ' + key_id_text(record.id))));
}

} // namespace vx::signature
