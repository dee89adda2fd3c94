// The hub's and the bridge's pure helpers: envelopes both ways (unknown
// members kept), the address rule, subscription patterns, and the bridge's
// envelopes and durations.
#include <gtest/gtest.h>

#include "quorvane/server/bifrost/envelope.hpp"
#include "quorvane/server/browser_bridge/browser_bridge.hpp"

namespace quorvane::server {
namespace {

using namespace bifrost;

// Unknown members survive a decode and encode, but not in their old places: the known ones come
// first in fixed order, then trace and zeta in the order they arrived.
TEST(HubEnvelopes, ReadAndWriteKeepOrderAndUnknownMembers) {
    auto e = decode_envelope(R"({"trace":{"b":1},"kind":"event","v":1,"payload":null,"method":"m","zeta":2})");
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_TRUE(e->id.empty());
    // The null payload and the absent id both vanish from the written text instead of coming back
    // as null or as an empty id.
    EXPECT_EQ(encode_envelope(*e), R"({"v":1,"kind":"event","method":"m","trace":{"b":1},"zeta":2})");
    // Each row pairs a text with a fragment its refusal must contain. The 256 is one more than
    // eight unsigned bits can hold, and that refusal has to name the member.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"v":1,"kind":"hello"})", "unknown variant"},
        {R"({"v":1,"id":"a","id":"b","kind":"event"})", "duplicate"},
        {R"({"v":256,"kind":"event"})", "`v`"},
        {R"({"kind":"event"})", "missing field `v`"},
        {R"({"v":1,"kind":"event"} x)", ""},
    };
    for (const auto& [text, part] : refused) {
        auto bad = decode_envelope(text);
        ASSERT_FALSE(bad) << text;
        EXPECT_NE(bad.error().message.find(part), std::string::npos) << bad.error().message;
    }
}

// The "error" member: written code first, then message; a member missing or
// of another type refuses the frame naming it.
TEST(HubEnvelopes, TheErrorMemberBothWays) {
    // Unlike at the top level, an unknown member inside the error object is dropped: x is read
    // over and does not come back in the written text.
    auto e = decode_envelope(R"({"v":1,"kind":"response","ok":false,"error":{"message":"m","code":"c","x":1}})");
    ASSERT_TRUE(e) << e.error().message;
    ASSERT_TRUE(e->error);
    EXPECT_EQ(*e->error, (EnvelopeErrorBody{"c", "m"}));
    EXPECT_EQ(encode_envelope(*e), R"({"v":1,"kind":"response","ok":false,"error":{"code":"c","message":"m"}})");
    // A code or message of the wrong type is reported as missing here, whereas
    // EnvelopeErrorBody::from_json reports an invalid type for the same mistake. The two wordings
    // are separate contracts.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"v":1,"kind":"response","error":"c"})", "invalid type for `error`, expected struct ErrorBody"},
        {R"({"v":1,"kind":"response","error":{"message":"m"}})", "missing field `code`"},
        {R"({"v":1,"kind":"response","error":{"code":1,"message":"m"}})", "missing field `code`"},
        {R"({"v":1,"kind":"response","error":{"code":"c","message":null}})", "missing field `message`"},
    };
    for (const auto& [text, sentence] : refused) {
        auto bad = decode_envelope(text);
        ASSERT_FALSE(bad) << text;
        EXPECT_EQ(bad.error().message, sentence) << text;
    }
}

TEST(HubEnvelopes, AddressesAndPatterns) {
    for (const char* ok : {"cli:me", "page:tab-1.x_y"}) EXPECT_TRUE(is_bifrost_address(ok)) << ok;
    // The refused forms are a capital letter, a leading digit, an empty part on either side of the
    // colon, a second colon, an underscore before the colon (after it one is accepted), and a text
    // of 129 characters.
    for (const std::string& bad :
         std::vector<std::string>{"Cli:me", "1cli:x", "cli:", ":x", "cli:a:b", "cli_x:y", "a:" + std::string(127, 'b')})
        EXPECT_FALSE(is_bifrost_address(bad)) << bad;
    // A star may stand for nothing, so both stars are empty here.
    EXPECT_TRUE(glob_match("a*b*c", "abc"));
    EXPECT_TRUE(glob_match("a*b*c", "a-b-c"));
    EXPECT_FALSE(glob_match("a*b*c", "ab"));
    // The letters are all present, but after the b no c is left to match, so order counts.
    EXPECT_FALSE(glob_match("a*b*c", "acb"));
    EXPECT_TRUE(glob_match("hub/*", "hub/peer.joined"));
    EXPECT_TRUE(glob_match("*", ""));
    // The pattern has to cover the whole text; a matching beginning is not enough.
    EXPECT_FALSE(glob_match("abc", "abcd"));
    EXPECT_EQ(read_pattern(nlohmann::json::array({"x"})).value(), "x");
    EXPECT_FALSE(read_pattern(nlohmann::json::array()));
}

TEST(BridgeEnvelopes, RequestsAreWrittenInOrderAndAnswersRead) {
    browser_bridge::Request request{"1-0", "content", "ping", nullptr, std::nullopt};
    EXPECT_EQ(browser_bridge::write_envelope(request),
              R"({"type":"request","v":1,"id":"1-0","target":"content","kind":"ping","payload":null})");
    // An unset tab id is left out of the text, while the empty payload above is written as null. A
    // negative id goes through unchanged.
    request.tab_id = -3;
    EXPECT_EQ(browser_bridge::write_envelope(request),
              R"({"type":"request","v":1,"id":"1-0","target":"content","kind":"ping","payload":null,"tabId":-3})");
    auto answer =
        browser_bridge::read_envelope(R"({"v":7,"id":"x","ok":true,"payload":null,"at":1,"type":"response"})");
    // The answer is accepted with its type last, another version number and an unknown member. A
    // null payload in a response reads as no payload.
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_FALSE(std::get<browser_bridge::Response>(*answer).payload);
    EXPECT_FALSE(browser_bridge::read_envelope(R"({"type":"Response","v":1,"id":"x","ok":true})"));
    // An event must carry the payload member, though null will do as its value, as the next line
    // shows.
    EXPECT_FALSE(browser_bridge::read_envelope(R"({"type":"event","v":1,"topic":"t"})"));
    EXPECT_TRUE(browser_bridge::read_envelope(R"({"type":"event","v":1,"topic":"t","payload":null})"));
    EXPECT_FALSE(browser_bridge::read_envelope(R"({"type":"event","v":1,"topic":"t","payload":1}{})"));
    using std::chrono::milliseconds;
    // From one second up the text is in seconds with trailing zeros cut, so 2500 ms gives 2.5s and
    // 1234 ms gives 1.234s. Below that it stays in milliseconds, except zero, which has a form of
    // its own.
    EXPECT_EQ(browser_bridge::duration_text(milliseconds(15000)), "15s");
    EXPECT_EQ(browser_bridge::duration_text(milliseconds(2500)), "2.5s");
    EXPECT_EQ(browser_bridge::duration_text(milliseconds(1234)), "1.234s");
    EXPECT_EQ(browser_bridge::duration_text(milliseconds(250)), "250ms");
    EXPECT_EQ(browser_bridge::duration_text(milliseconds(0)), "0ns");
}

}  // namespace
}  // namespace quorvane::server
