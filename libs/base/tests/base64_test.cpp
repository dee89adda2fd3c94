// base64_encode against the RFC 4648 test vectors, and a piece boundary.
#include <gtest/gtest.h>

#include "quorvane/base/base64.hpp"

namespace quorvane::base {
namespace {

TEST(Base64, Rfc4648VectorsAndLongInput) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [in, out] : vectors) EXPECT_EQ(base64_encode(in), out) << in;
    // Longer than one 3 MiB encoding piece: the pieces join without padding between them.
    const std::string long_input(3 * 1024 * 1024 + 1, 'a');
    const std::string encoded = base64_encode(long_input);
    EXPECT_EQ(encoded.size(), 4 * ((long_input.size() + 2) / 3));
    EXPECT_EQ(encoded.find('='), encoded.size() - 2);
}

}  // namespace
}  // namespace quorvane::base
