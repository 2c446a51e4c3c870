// ruror, also installed as signify: makes and checks detached Ed25519 signatures.
#include "core/files.h"
#include "core/options.h"
#include "core/owner.h"
#include "netclient/signature/key_file.h"

#include <cstdio>
#include <sys/mman.h>
#include <sys/stat.h>

namespace vx::signature {
namespace {

// A printf format: its one %s takes the program's name, and a literal percent sign would have to
// be doubled.
constexpr const char* usage_text = R"(Usage: %s <command> <options>
Commands:
  -V:			verify (needs -m, and -p or -P)
  -S:			sign (needs -m and -s)
  -F:			print the key identifier of one of -s, -p and -x
  -G:			generate a key pair (needs -p and -s)
Options:
  -c <comment>:		the comment of the files written
  -m <file>:		the message
  -p <file>:		the public key
  -P <path>:		a directory of public keys, named by their identifiers
  -q:			print nothing when verifying
  -s <file>:		the secret key
  -x <file>:		the signature (the default is <message>.sig)
)";

constexpr size_t max_key_file_size = size_t{1} << 20;
// The secret key file is for its owner alone.
constexpr mode_t private_mode = 0600;

// What to say before giving up.
using complaint = std::string;

template <typename T = void>
using outcome = std::expected<T, complaint>;

// An empty string means that the option was not given, and command 0 that no command was. Only the
// comment tells an empty one from none, since none selects the usual comment in encode_file().
struct request {
    int command = 0;
    bool quiet = false;
    std::optional<std::string> comment;
    std::string message;
    std::string public_key;
    std::string key_directory;
    std::string secret_key;
    std::string signature;
};

// --- Files. The name "-" is the standard input or output. ---

sys_result<unique_fd> open_named(const std::string& name, int flags, mode_t mode = 0644) {
    // A duplicate, because the unique_fd closes what it holds and the standard stream should stay
    // open. Any flags but plain O_RDONLY select the output.
    if (name == "-")
        return unique_fd{dup(flags == O_RDONLY ? STDIN_FILENO : STDOUT_FILENO)};
    return open_file(name, flags, mode);
}

std::unexpected<complaint> cannot_open(const std::string& name, const char* purpose) {
    return std::unexpected{strprintf("Cannot open file '%s' for %s", name.c_str(), purpose)};
}

template <typename Record>
outcome<Record> load(const std::string& name, const char* what) {
    // Opening and reading are one chain, so a failure of either ends in the same complaint.
    const auto text = open_named(name, O_RDONLY).and_then([](const unique_fd& file) {
        return read_all(file.get(), max_key_file_size);
    });
    if (!text)
        return cannot_open(name, "reading");

    // The first newline ends the comment, whose text is not looked at. A file without any newline
    // holds no record.
    const auto after_comment = split_once(*text, '\n').tail;
    if (!after_comment)
        return std::unexpected{"Premature end of file"};
    if (const auto record = decode_record<Record>(*after_comment))
        return *record;
    return std::unexpected{concat("Failed to decode ", what)};
}

outcome<> write_text(const std::string& name, const unique_fd& file, std::string_view text) {
    if (const auto written = write_all(file.get(), text); !written)
        return std::unexpected{strprintf("Cannot write file '%s': %s", name.c_str(), strerror(written.error()))};
    return {};
}

outcome<> save(const std::string& name, std::string_view text) {
    // Unlike save_pair(), this replaces what is there: a signature can be made again.
    const auto file = open_named(name, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file)
        return cannot_open(name, "writing");
    return write_text(name, *file, text);
}

struct new_file {
    // A reference, so the string must outlive this object. In generate() it belongs to the
    // request.
    const std::string& name;
    std::string text;
    mode_t mode = 0644;
};

// Creates both files or neither, and replaces none: a key that is overwritten cannot be had back.
outcome<> save_pair(const new_file& first, const new_file& second) {
    const auto create = [](const new_file& file) -> outcome<unique_fd> {
        // O_EXCL makes the check for an existing file and the creation one step, so that no other
        // process can get in between.
        auto created = open_named(file.name, O_WRONLY | O_CREAT | O_EXCL, file.mode);
        if (!created && created.error() == EEXIST)
            return std::unexpected{strprintf("Key file '%s' exists already", file.name.c_str())};
        if (!created)
            return cannot_open(file.name, "writing");
        return std::move(*created);
    };
    const auto remove = [](const new_file& file) {
        // Standard output has no name to remove.
        if (file.name != "-")
            unlink(file.name.c_str());
    };

    auto first_file = create(first);
    if (!first_file)
        return std::unexpected{first_file.error()};
    // Each guard is set only once its own file has been created. If the second file exists
    // already, the first is removed again and the existing one stays untouched.
    scope_exit forget_first{[&] { remove(first); }};
    auto second_file = create(second);
    if (!second_file)
        return std::unexpected{second_file.error()};
    scope_exit forget_second{[&] { remove(second); }};

    if (auto written = write_text(first.name, *first_file, first.text); !written)
        return written;
    if (auto written = write_text(second.name, *second_file, second.text); !written)
        return written;
    // Reached only with both texts written; an earlier return lets the guards remove the files.
    forget_first.dismiss();
    forget_second.dismiss();
    return {};
}

// A large message is mapped; a pipe or an empty file cannot be, and is read.
sys_result<ed25519_signature> sign_file(const ed25519_seed& seed, int fd) {
    struct stat status{};
    // A negative size must not turn into a huge unsigned one.
    if (fstat(fd, &status) == 0 && std::in_range<size_t>(status.st_size)) {
        const auto size = static_cast<size_t>(status.st_size);
        // Mapping zero bytes fails, which leads an empty file to the reading below.
        if (void* memory = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); memory != MAP_FAILED) {
            // The guard runs after the signature has been computed, so the memory stays mapped for
            // as long as it is read.
            const scope_exit unmap{[&] { munmap(memory, size); }};
            return ed25519_sign(seed, {static_cast<const uint8_t*>(memory), size});
        }
    }
    // ed25519_sign() goes through the message twice, for the nonce and for the challenge, so a
    // pipe has to be held in memory whole.
    return read_all(fd).transform([&](const std::string& message) { return ed25519_sign(seed, bytes_of(message)); });
}

// --- The commands ---

outcome<> generate(const request& asked) {
    const auto source = open_file("/dev/urandom", O_RDONLY);
    if (!source)
        return std::unexpected{"Can't open /dev/urandom"};
    // One read for everything: 8 bytes of identifier, 32 of seed and 16 of salt, taken below in
    // this order.
    std::array<uint8_t, sizeof(key_id) + sizeof(ed25519_seed) + sizeof(ruror_secret_key::salt)> random{};
    if (read_full(source->get(), random) != random.size())
        return std::unexpected{"Can't read data from /dev/urandom"};

    byte_reader randomness{random};
    // Initializers run in the order written, so the identifier gets the first bytes. The rounds
    // stay 0, which marks a key without a passphrase.
    ruror_secret_key secret{.id = randomness.u64(), .seed = randomness.object<ed25519_seed>()};
    secret.salt = randomness.object<decltype(secret.salt)>();
    secret.seed.front() &= 0xf8;
    secret.seed.back() = (secret.seed.back() & 0x7f) | 0x40;
    // Comes after the last change to the seed, because signing derives the public key anew from
    // the stored seed, and the two must agree.
    secret.key = ed25519_derive(secret.seed);

    // The secret key goes first, with its narrow mode; the public one keeps the default 0644. Both
    // carry the same identifier.
    return save_pair({asked.secret_key, encode_file(secret, asked.comment), private_mode},
                     {asked.public_key, encode_file(ruror_public_key{secret.id, secret.key}, asked.comment)});
}

outcome<> sign(const request& asked) {
    const auto secret = load<ruror_secret_key>(asked.secret_key, "secret key");
    if (!secret)
        return std::unexpected{secret.error()};
    // With rounds the seed is stored under a passphrase, and signing with the bytes as they stand
    // would give a useless signature.
    if (secret->rounds != 0)
        return std::unexpected{"Password protected secret keys are not supported"};

    const auto signature = open_named(asked.message, O_RDONLY).and_then([&](const unique_fd& file) {
        return sign_file(secret->seed, file.get());
    });
    if (!signature)
        return std::unexpected{concat("Cannot open message file: ", strerror(signature.error()))};
    // The signature carries the key's identifier, by which verify() can find the public key in a
    // directory.
    return save(asked.signature, encode_file(ruror_signature{secret->id, *signature}, asked.comment));
}

outcome<> verify(const request& asked) {
    const auto message = open_named(asked.message, O_RDONLY);
    if (!message)
        return std::unexpected{"Cannot open message file"};
    const auto signature = load<ruror_signature>(asked.signature, "signature");
    if (!signature)
        return std::unexpected{signature.error()};
    // A key named with -p wins over the directory. Otherwise the signature's identifier gives the
    // file name, such as keys/000000000000001f. It merely chooses the key: the result rests on the
    // signature check.
    const auto signer = load<ruror_public_key>(
        asked.public_key.empty() ? concat(asked.key_directory, '/', key_id_text(signature->id)) : asked.public_key,
        "public key");
    if (!signer)
        return std::unexpected{signer.error()};

    // The key and signature are hashed ahead of the message, so both must be loaded before the
    // first block is read.
    ed25519_verifier verifier{signer->key, signature->signature};
    std::array<uint8_t, 16384> block;
    sys_result<size_t> count;
    // The end of the file and an error both stop the loop, as each gives 0 here. The count keeps
    // the difference for the test below, without which a message read in part would go on to
    // finish().
    while ((count = read_full(message->get(), block)).value_or(0) > 0)
        verifier.add(byte_view{block}.first(*count));
    if (!count)
        return std::unexpected{"Cannot open message file"}; // a directory, say: it opens, and cannot be read
    if (!verifier.finish())
        return std::unexpected{"verification failed"};

    if (!asked.quiet)
        std::fputs("OK\n", stderr);
    return {};
}

outcome<> print_fingerprint(const request& asked) {
    const auto id_of = [](const auto& record) { return record.id; };
    // has_its_options() has made sure that exactly one of the three is given, so the order of the
    // tests decides nothing.
    const outcome<key_id> id =
        !asked.secret_key.empty()   ? load<ruror_secret_key>(asked.secret_key, "secret key").transform(id_of)
        : !asked.public_key.empty() ? load<ruror_public_key>(asked.public_key, "public key").transform(id_of)
                                    : load<ruror_signature>(asked.signature, "signature").transform(id_of);
    return id.and_then([](key_id found) { return save("-", key_id_text(found) + '\n'); });
}

// --- The command line ---

std::optional<request> parse_command_line(int argc, char** argv) {
    request asked;
    // A colon marks a letter that takes an argument.
    option_scanner options{argc, argv, "FGSVc:m:P:p:qs:x:"};
    while (const auto option = options.next()) {
        // clang-format off
        switch (option->key) {
        // A repeated option replaces the earlier value; only a repeated command is refused.
        case 'c': asked.comment = option->argument; break;
        case 'm': asked.message = option->argument; break;
        case 'P': asked.key_directory = option->argument; break;
        case 'p': asked.public_key = option->argument; break;
        case 'q': asked.quiet = true; break;
        case 's': asked.secret_key = option->argument; break;
        case 'x': asked.signature = option->argument; break;
        // clang-format on
        default:
            // What is left is a command letter. The exchange stores it and returns the one before:
            // for -S -V it gives 0 and then 'S', which is refused. Invalid input is tested first
            // and never stored.
            if (option->key == scanned_option::invalid || std::exchange(asked.command, option->key) != 0)
                return std::nullopt;
        }
    }
    // load() takes the comment to end at the first newline, so a second line would be read as the
    // record.
    if (asked.comment.value_or("").contains('\n'))
        return std::nullopt;
    return asked;
}

bool has_its_options(const request& asked) {
    const bool message = !asked.message.empty();
    const bool secret_key = !asked.secret_key.empty();
    const bool public_key = !asked.public_key.empty();

    switch (asked.command) {
    case 'F':
        // The three conditions add up as 0 or 1 each.
        if (secret_key + public_key + !asked.signature.empty() == 1)
            return true;
        std::fputs("Need one secret/public key or signature\n", stderr);
        return false;
    case 'G':
        return secret_key && public_key;
    case 'S':
        return message && secret_key;
    case 'V':
        return message && (public_key || !asked.key_directory.empty());
    default:
        return false;
    }
}

// Takes a copy, since the default signature name is filled in here.
outcome<> carry_out(request asked) {
    if (asked.command == 'F')
        return print_fingerprint(asked);
    if (asked.command == 'G')
        return generate(asked);

    // Must come before the default is made, or the name would become "-.sig".
    if (asked.signature.empty() && asked.message == "-")
        return std::unexpected{"Need signature file when reading message from stdin"};
    // A message image.bin gets the signature image.bin.sig.
    if (asked.signature.empty())
        asked.signature = asked.message + ".sig";
    return asked.command == 'S' ? sign(asked) : verify(asked);
}

} // namespace
} // namespace vx::signature

int main(int argc, char** argv) {
    using namespace vx::signature;

    const auto asked = parse_command_line(argc, argv);
    if (!asked || !has_its_options(*asked)) {
        std::fprintf(stderr, usage_text, argv[0]);
        return 1;
    }

    const auto result = carry_out(*asked);
    // With -q a failed verification shows in the exit status alone. Other commands still print
    // their complaint.
    if (!result && !(asked->quiet && asked->command == 'V'))
        std::fprintf(stderr, "%s\n", result.error().c_str());
    return result ? 0 : 1;
}
