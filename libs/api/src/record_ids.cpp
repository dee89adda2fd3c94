/*
 * Makes record ids by spelling ten random bytes as sixteen letters and digits, five bits at a
 * time, and gives the current time as text.
 */
#include "quorvane/api/record_ids.hpp"

#include "quorvane/base/hash.hpp"
#include "quorvane/base/time.hpp"

namespace quorvane::api {

std::string record_id_from_bytes(const unsigned char (&bytes)[10]) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    // 80 bits as two words, the first byte most significant.
    unsigned __int128 n = 0;
    for (unsigned char b : bytes) n = (n << 8) | b;
    std::string id(16, 'a');
    // Takes the lowest five bits first, so a last byte of 2 after nine zero bytes gives "c" and
    // fifteen "a".
    for (int i = 0; i < 16; ++i) id[i] = kAlphabet[static_cast<unsigned>((n >> (5 * i)) & 31u)];
    return id;
}

Result<std::string> new_record_id() {
    auto random = QV_TRY(base::try_random_bytes(10));
    unsigned char bytes[10];
    for (int i = 0; i < 10; ++i) bytes[i] = random[i];
    return record_id_from_bytes(bytes);
}

std::string now_text() { return base::now_rfc3339_millis(); }

}  // namespace quorvane::api
