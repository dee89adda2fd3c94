/*
 * Wraps OpenSSL and BLAKE3 behind plain types for digests, keyed digests, random bytes and hex
 * text, with to_hex as the last step of the functions that return text. Sha256 takes its input in
 * pieces and holds one OpenSSL context from construction to destruction: call update as often as
 * needed, then either finish or finish_hex, once. When the context cannot be set up or
 * random_bytes fails, the process ends, so no caller goes on without a usable value;
 * try_random_bytes hands that failure back instead.
 */
#include "quorvane/base/hash.hpp"

#include <openssl/hmac.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "blake3.h"

namespace quorvane::base {
namespace {

EVP_MD_CTX* new_sha256_ctx() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        std::fputs("fatal: OpenSSL could not set up SHA-256\n", stderr);
        std::abort();
    }
    return ctx;
}

}  // namespace

Sha256::Sha256() : ctx_(new_sha256_ctx()) {}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view data) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int len = 0;
    // Finalizing ends the context's use: OpenSSL wants a new init before any further update or
    // final, and no method here does one.
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &len);
    return digest;
}

std::string Sha256::finish_hex() { return to_hex(std::span<const std::uint8_t>(finish())); }

Sha256Digest sha256_bytes(std::string_view data) {
    Sha256Digest digest{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
        std::fputs("fatal: OpenSSL SHA-256 failed\n", stderr);
        std::abort();
    }
    return digest;
}

std::string sha256_hex(std::string_view data) { return to_hex(std::span<const std::uint8_t>(sha256_bytes(data))); }

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &length);
    // The buffer has room for OpenSSL's largest digest; only the first length bytes, 32 for
    // SHA-256, were written.
    return to_hex(std::span<const std::uint8_t>(out, length));
}

std::string blake3_hex(std::string_view data) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, data.data(), data.size());
    std::uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
    return to_hex(std::span<const std::uint8_t>(out, BLAKE3_OUT_LEN));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // High half first: 0xa7 splits into 10 and 7 and gives "a7".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        std::fputs("fatal: the system random generator failed\n", stderr);
        std::abort();
    }
    return out;
}

Result<std::vector<std::uint8_t>> try_random_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        return fail(Error::Kind::Internal, "the system's random source failed");
    return out;
}

std::string random_hex(std::size_t n_bytes) {
    std::vector<std::uint8_t> bytes = random_bytes(n_bytes);
    return to_hex(std::span<const std::uint8_t>(bytes));
}

std::string random_uuid_v4() {
    std::vector<std::uint8_t> bytes = random_bytes(16);
    // The top half of byte 6 becomes 4, the UUID version, and the top two bits of byte 8 become
    // binary 10, the variant: 0xff turns into 0x4f and 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    const std::string hex = to_hex(std::span<const std::uint8_t>(bytes));
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
           hex.substr(20);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp compares one common length, and its time depends on that length, not on where
    // the bytes differ.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorvane::base
