#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "quorvane/server/logging/log_fields.hpp"

namespace quorvane::server {
namespace {

TEST(LogFieldCollector, MessageThenPairsInRecordedOrder) {
    LogFieldCollector c;
    c.record_debug("message", "index rebuilt");
    c.record_str("path", "src/a \"b\".cpp");
    c.record_u64("files", 42);
    EXPECT_EQ(c.message(), "index rebuilt");
    EXPECT_EQ(c.fields(), R"( path="src/a \"b\".cpp" files=42)");
    EXPECT_EQ(c.line(), R"(index rebuilt path="src/a \"b\".cpp" files=42)");
}

TEST(LogFieldCollector, WithoutMessageOnlyPairs) {
    LogFieldCollector c;
    c.record_bool("ok", false);
    c.record_i64("delta", -3);
    EXPECT_EQ(c.message(), "");
    EXPECT_EQ(c.line(), " ok=false delta=-3");
}

TEST(LogFieldCollector, LaterMessageReplacesEarlier) {
    LogFieldCollector c;
    c.record_debug("message", "first");
    c.record_str("message", "second");
    EXPECT_EQ(c.message(), "\"second\"");
    EXPECT_EQ(c.fields(), "");
}

TEST(LogFieldCollector, DebugFormsOfEachKind) {
    LogFieldCollector c;
    c.record_f64("a", 1.0);
    c.record_f64("b", 2.5);
    c.record_i128("c", std::numeric_limits<__int128>::min());
    c.record_u128("d", ~static_cast<unsigned __int128>(0));
    c.record_bytes("e", std::vector<std::uint8_t>{1, 2, 255});
    c.record_bytes("f", std::vector<std::uint8_t>{});
    c.record_error("g", "disk full");
    c.record_str("h", "tab\there\nnew\\ \x01");
    c.record_f64("i", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(c.fields(),
              " a=1.0 b=2.5 c=-170141183460469231731687303715884105728 d=340282366920938463463374607431768211455"
              " e=[1, 2, 255] f=[] g=disk full h=\"tab\\there\\nnew\\\\ \\u{1}\" i=NaN");
}

}  // namespace
}  // namespace quorvane::server
