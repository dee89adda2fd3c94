// base64_encode against the RFC 4648 test vectors, and a piece boundary.
#include <gtest/gtest.h>

#include "quorvane/base/base64.hpp"

namespace quorvane::base {
namespace {

TEST(Base64, Rfc4648VectorsAndLongInput) {
    const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [in, out] : vectors) EXPECT_EQ(base64_encode(in), out) << in;
    // Longer than one 3 MiB encoding piece: the pieces join without padding between them.
    const std::string long_input(3 * 1024 * 1024 + 1, 'a');
    const std::string encoded = base64_encode(long_input);
    // Each started group of three bytes becomes four characters: 3145729 bytes make 1048577 groups
    // and so 4194308 characters.
    EXPECT_EQ(encoded.size(), 4 * ((long_input.size() + 2) / 3));
    // One byte is left over for the last group, which then ends in two '=' signs. Finding the
    // first '=' at size - 2 shows there is none earlier, where the pieces join.
    EXPECT_EQ(encoded.find('='), encoded.size() - 2);
}

}  // namespace
}  // namespace quorvane::base

namespace quorvane::base {
namespace {

TEST(Base64, UrlSafeFormUsesDashAndUnderscoreWithoutPadding) {
    // The bits split into the values 62, 63, 62, 63, the two whose symbols differ between the
    // alphabets: "+/+/" in the standard one, "-_-_" here.
    const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64url_encode(std::span<const std::uint8_t>(bytes)), "-_-_");
    EXPECT_EQ(base64url_encode(std::string_view("ab")), "YWI");
    // Ten full groups give 40 characters and the two bytes left over give 3; padding would make it
    // 44.
    EXPECT_EQ(base64url_encode(std::string(32, '\xff')).size(), 43u);
}

TEST(Base64Strict, DecodesCanonicalTextAndNamesEachFaultWithItsOffset) {
    const std::vector<std::pair<std::string, std::string>> good{
        {"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"+/+/", "\xfb\xff\xbf"}};
    for (const auto& [text, bytes] : good) {
        auto decoded = base64_decode_strict(text);
        ASSERT_TRUE(decoded) << text << ": " << decoded.error().message;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes) << text;
    }
    // A bad symbol is reported ahead of a bad length: the text with a line feed has five
    // characters, yet the symbol is named. In "QR==" the second symbol is 17, binary 010001, and a
    // single byte uses just its top two bits, so the low four must be zero as they are in "QQ==".
    const std::vector<std::pair<std::string, std::string>> bad{
        {"QQ", "invalid length 2"},
        {"QUJD\n", "invalid symbol byte 0x0a at offset 4"},
        {"QU JD", "invalid symbol ' ' at offset 2"},
        {"QQ==QQ==", "invalid symbol '=' at offset 2"},
        {"QR==", "invalid last symbol 'R' at offset 1"},
        {"Q===", "invalid padding at offset 1"},
        {"QUJ-", "invalid symbol '-' at offset 3"},
    };
    for (const auto& [text, message] : bad) {
        auto decoded = base64_decode_strict(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error().message, message) << text;
    }
}

}  // namespace
}  // namespace quorvane::base
