/*
 * Derives public keys, signs, and checks signatures, with curve arithmetic on field elements and
 * scalar arithmetic modulo the group's order. Signing hashes the seed into a secret scalar and a
 * prefix for the nonce, commits to the nonce, hashes commitment, public key and message into a
 * challenge, and ends with challenge * secret + nonce. Verifying hashes the same three in the same
 * order and rebuilds the commitment from the proof and the challenge. The verifier's constructor
 * feeds the first two, so the message's pieces must follow in their order before finish().
 */
#include "netclient/signature/ed25519.h"

#include "netclient/signature/field.h"

#include <optional>

namespace vx::signature {
namespace {

constexpr size_t encoded_size = sizeof(wide);
using encoded_point = std::array<uint8_t, encoded_size>;

constexpr field zero{};
constexpr field one{{1}};

// The order of the base point: 2^252 + 27742317777372353535851937790883648493.
constexpr wide group_order{0x5cf5d3ed, 0x5812631a, 0xa2f79cd6, 0x14def9de, 0, 0, 0, 0x10000000};

// The curve is -x^2 + y^2 = 1 + d x^2 y^2.
const field& curve_d() {
    static const field d = (zero - field{{121665}}) * field{{121666}}.inverse();
    return d;
}

// In extended coordinates: the point is (x/z, y/z), and t = xy/z.
struct point {
    field x = zero;
    field y = one;
    field z = one;
    field t = zero;
};

// Complete: it also doubles, and adds the neutral point.
point operator+(const point& p, const point& q) {
    const field a = (p.y - p.x) * (q.y - q.x);
    const field b = (p.y + p.x) * (q.y + q.x);
    const field c = (p.t + p.t) * q.t * curve_d();
    const field d = (p.z + p.z) * q.z;
    return {(b - a) * (d - c), (d + c) * (b + a), (d - c) * (d + c), (b - a) * (b + a)};
}

// Doubles and adds from the top bit down: for scalar 5, binary 101, the result goes B, 2B, 5B. The
// sum is computed for a zero bit too, and replace_if() picks without branching, so that the time
// does not tell the scalar.
point operator*(const wide& scalar, const point& base) {
    point result;
    for (size_t position = 256; position-- > 0;) {
        result = result + result;
        const point with_base = result + base;
        for (field point::* coordinate : {&point::x, &point::y, &point::z, &point::t})
            replace_if(bit_of(scalar, position), (result.*coordinate).value, (with_base.*coordinate).value);
    }
    return result;
}

// y, with the lowest bit of x on top.
encoded_point encode(const point& p) {
    // Many (x, y, z, t) stand for one point. Dividing by z and taking least values gives it a
    // single encoding, which finish() relies on when it compares bytes.
    const field scale = p.z.inverse();
    wide packed = (p.y * scale).canonical();
    // A canonical y is below 2^255, so bit 255 is free.
    packed.back() |= (p.x * scale).canonical().front() << 31;
    return to_little_endian(packed);
}

std::optional<field> square_root(const field& square) {
    constexpr wide p_plus_3_over_8{~1U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U >> 4};
    constexpr wide p_minus_1_over_4{~4U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U >> 3};

    // As p is 5 modulo 8, this power squares to the input or to its negative if the input has a
    // root at all. The factor below mends the negative case, and the last test refuses inputs
    // without a root.
    field root = square.power(p_plus_3_over_8);
    if (root * root != square)
        root = root * field{{2}}.power(p_minus_1_over_4); // a square root of -1
    return root * root == square ? std::optional{root} : std::nullopt;
}

std::optional<point> point_with(const field& y, uint32_t x_parity) {
    // The curve equation solved for x^2: (y^2 - 1) / (d y^2 + 1).
    auto x = square_root((y * y - one) * (curve_d() * y * y + one).inverse());
    if (!x || (*x == zero && x_parity == 1))
        return std::nullopt;
    // p is odd, so x and p - x differ in parity, and exactly one fits. Zero is its own negative,
    // hence the refusal above.
    if (bit_of(x->canonical(), 0) != x_parity)
        x = zero - *x;
    return point{*x, y, one, *x * y};
}

std::optional<point> decode(const encoded_point& bytes) {
    field y{from_little_endian(bytes)};
    const uint32_t x_parity = bit_of(y.value, 255);
    // The parity bit has to go before the comparison, which refuses a y of p or more: p + 1 may
    // not pass for 1.
    y.value.back() &= ~0U >> 1;
    return y.value == y.canonical() ? point_with(y, x_parity) : std::nullopt;
}

const point& base_point() {
    static const point base = point_with(field{{4}} * field{{5}}.inverse(), 0).value_or(point{});
    return base;
}

// Modulo the group's order, a bit at a time.
wide reduce(const double_wide& number) {
    wide remainder{};
    for (size_t position = 512; position-- > 0;) {
        // The remainder is below the order, so twice it plus one bit is below twice the order: it
        // fits, and one subtraction is enough.
        add_to(remainder, wide{remainder});
        remainder.front() |= bit_of(number, position);
        reduce_once(remainder, group_order);
    }
    return remainder;
}

wide scalar_of(sha512& hash) {
    return reduce(from_little_endian<double_wide>(hash.finish()));
}

wide secret_scalar(const sha512::digest& expanded_seed) {
    // Takes the first 32 of the 64 bytes; ed25519_sign() uses the others for the nonce.
    wide scalar = from_little_endian(expanded_seed);
    // The scalar becomes a multiple of 8, the curve's cofactor, with bit 254 as its highest. It is
    // not reduced and may exceed the order.
    scalar.front() &= ~7U;
    scalar.back() = (scalar.back() & ~0U >> 1) | 1U << 30;
    return scalar;
}

} // namespace

ed25519_public_key ed25519_derive(const ed25519_seed& seed) {
    return encode(secret_scalar(sha512{}.add(seed).finish()) * base_point());
}

ed25519_signature ed25519_sign(const ed25519_seed& seed, byte_view message) {
    const sha512::digest expanded = sha512{}.add(seed).finish();
    // The nonce depends on the secret and the message, and needs no random source. One nonce used
    // for two different challenges would give the secret scalar away.
    const wide nonce = scalar_of(sha512{}.add(byte_view{expanded}.subspan(encoded_size)).add(message));
    const encoded_point commitment = encode(nonce * base_point());
    const wide challenge = scalar_of(sha512{}.add(commitment).add(ed25519_derive(seed)).add(message));
    const wide proof = reduce(multiply_add(challenge, secret_scalar(expanded), nonce));
    return std::bit_cast<ed25519_signature>(std::array{commitment, to_little_endian(proof)});
}

ed25519_verifier::ed25519_verifier(const ed25519_public_key& key, const ed25519_signature& signature)
    : key_{key}, signature_{signature} {
    challenge_.add(byte_view{signature_}.first(encoded_size)).add(key_);
}

bool ed25519_verifier::finish() {
    const auto [commitment, proof_bytes] = std::bit_cast<std::array<encoded_point, 2>>(signature_);
    const wide proof = from_little_endian(proof_bytes);
    const auto signer = decode(key_);

    // A proof at or above the order would be a second valid signature made from the first.
    if (wide excess = proof; !signer || subtract_from(excess, group_order) == 0)
        return false;

    // Negating x and t negates the point. A valid proof satisfies proof * B = R + challenge * A,
    // so adding challenge * -A leaves the commitment R.
    const point negated{zero - signer->x, signer->y, signer->z, zero - signer->t};
    return encode(proof * base_point() + scalar_of(challenge_) * negated) == commitment;
}

} // namespace vx::signature
