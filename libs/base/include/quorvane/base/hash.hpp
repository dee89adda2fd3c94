#pragma once
// Hashes and randomness: SHA-256 (OpenSSL EVP), BLAKE3 (reference C sources),
// lower-case hex, cryptographic random bytes, and a timing-safe comparison
// for tokens.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256_bytes(std::string_view data);
std::string sha256_hex(std::string_view data);  // 64 lower-case hex digits
// HMAC-SHA-256 (RFC 2104) of `data` under `key`, as 64 lower-case hex digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// Incremental SHA-256 for data that arrives in pieces (files, streams).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view data);
    Sha256Digest finish();  // the object is spent afterwards
    std::string finish_hex();

private:
    void* ctx_;  // EVP_MD_CTX
};

std::string blake3_hex(std::string_view data);  // 64 lower-case hex digits (32-byte output)

std::string to_hex(std::span<const std::uint8_t> bytes);
inline std::string to_hex(std::string_view bytes) {
    return to_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Cryptographically secure (OpenSSL RAND_bytes); aborts if the generator fails,
// since a predictable token is worse than no program.
std::vector<std::uint8_t> random_bytes(std::size_t n);
// The same bytes for callers that end one request, not the program, when the
// generator fails (Error::Kind::Internal).
Result<std::vector<std::uint8_t>> try_random_bytes(std::size_t n);
// `n_bytes` random bytes as 2*n_bytes hex digits.
std::string random_hex(std::size_t n_bytes);
// A random (version 4) UUID, lower-case and hyphenated (36 characters).
std::string random_uuid_v4();

// Compares without an early exit on the first difference (for tokens).
// Different lengths compare unequal (the length is not secret).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace quorvane::base
