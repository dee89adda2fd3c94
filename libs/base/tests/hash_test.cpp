/*
 * Checks the hashing, hex, random and comparison helpers against known digests, against each other
 * and by the shape of their output. Random values have no expected answer, so they are judged by
 * length, alphabet and lack of repeats.
 */
#include "quorvane/base/hash.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvane::base {
namespace {

struct KnownAnswer {
    std::string input;
    std::string sha256;
    // Left empty, this skips the BLAKE3 check for the row.
    std::string blake3;
};

TEST(Hash, KnownAnswers) {
    const KnownAnswer cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.sha256) << c.input;
        EXPECT_EQ(to_hex(std::span<const std::uint8_t>(sha256_bytes(c.input))), c.sha256);
        if (!c.blake3.empty()) {
            EXPECT_EQ(blake3_hex(c.input), c.blake3) << c.input;
        }
    }
}

TEST(Hash, IncrementalMatchesOneShot) {
    std::string data(100000, 'x');
    // Since 7 is odd, the bytes run through all 256 values before the pattern repeats.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    Sha256 h;
    // 999 is not a multiple of SHA-256's 64-byte block, so partial blocks must carry over between
    // updates. The last piece is cut by substr to 100 bytes.
    for (std::size_t i = 0; i < data.size(); i += 999) h.update(std::string_view(data).substr(i, 999));
    EXPECT_EQ(h.finish_hex(), sha256_hex(data));
}

TEST(Hash, HexAndRandom) {
    // The length is passed because the leading NUL would otherwise end the text at once.
    EXPECT_EQ(to_hex(std::string_view("\x00\x7f\x80\xff", 4)), "007f80ff");
    EXPECT_EQ(random_bytes(0).size(), 0u);
    EXPECT_EQ(random_bytes(33).size(), 33u);
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string h = random_hex(16);
        EXPECT_EQ(h.size(), 32u);
        EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(h);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(Hash, RandomUuidHasTheVersionFourShape) {
    const std::string uuid = random_uuid_v4();
    ASSERT_EQ(uuid.size(), 36u);
    for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[at], '-') << uuid;
    EXPECT_EQ(uuid[14], '4') << uuid;
    // The variant bits are binary 10, which leaves only 8, 9, a or b for this digit.
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    EXPECT_NE(uuid, random_uuid_v4());
}

// The last pair differs only after a NUL, and its explicit length 3 keeps that byte in the
// comparison.
TEST(Hash, ConstantTimeEqual) {
    struct Case {
        std::string a, b;
        bool equal;
    } cases[] = {{"", "", true},
                 {"token", "token", true},
                 {"token", "tokeN", false},
                 {"token", "token2", false},
                 {"", "x", false},
                 {std::string("a\0b", 3), std::string("a\0c", 3), false}};
    for (const auto& c : cases) EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace quorvane::base
