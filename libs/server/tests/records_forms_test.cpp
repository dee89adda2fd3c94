/*
 * Pins the JSON forms of several small server records, including those with more than one accepted
 * input shape. Plain records go through round_trips, which compares the written text exactly and
 * then reads it back. LoraPick has a parameterised table instead, because it accepts an object or
 * a two-element array and its refusals matter as much as its values. The ingest tests build one
 * job object step by step, and the last tests check how names map to enum values. Only the enum
 * mappings that end in Skip tolerate an unknown name; the parse functions refuse it.
 */
#include <gtest/gtest.h>

#include "quorvane/server/records/change_feed_page.hpp"
#include "quorvane/server/records/compiler_info.hpp"
#include "quorvane/server/records/lora_pick.hpp"
#include "quorvane/server/records/memory_ingest.hpp"
#include "quorvane/server/records/preference_choice.hpp"
#include "quorvane/server/records/tagged_input.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::round_trips;

TEST(RecordForms, PreferenceChoiceAndChangeFeedPageRoundTrip) {
    EXPECT_TRUE(round_trips(PreferenceChoice{"dark", "Dark"}, R"({"value":"dark","label":"Dark"})"));
    // A default page still writes all four members: the empty list, the zero and both false flags
    // appear rather than being left out.
    EXPECT_TRUE(round_trips(ChangeFeedPage{}, R"({"events":[],"last":0,"more":false,"missed":false})"));
    // The event is held as ordered JSON, so "seq" must come out before "op" as it went in; a
    // sorted object would write "op" first and fail the text comparison.
    EXPECT_TRUE(round_trips(ChangeFeedPage{{OrderedJson::parse(R"({"seq":4,"op":"insert"})")}, 4, true, true},
                            R"({"events":[{"seq":4,"op":"insert"}],"last":4,"more":true,"missed":true})"));
}

// One row of the LoraPick table. With `expected` set the read must succeed and error_part is not
// looked at; without it the read must fail with a message containing error_part.
struct LoraCase {
    std::string name;
    std::string text;
    std::optional<LoraPick> expected;
    std::string error_part;
};

// GoogleTest finds this by argument-dependent lookup and prints the JSON text for a failing case
// instead of the struct's raw bytes.
void PrintTo(const LoraCase& c, std::ostream* os) { *os << c.text; }

class LoraPickReader : public ::testing::TestWithParam<LoraCase> {};

TEST_P(LoraPickReader, ReadsObjectOrPair) {
    const LoraCase& c = GetParam();
    auto pick = LoraPick::read(c.text);
    if (c.expected) {
        // ASSERT rather than EXPECT, since the next line dereferences the result and must not run
        // when the read failed.
        ASSERT_TRUE(pick.has_value()) << pick.error().message;
        EXPECT_EQ(*pick, *c.expected);
    } else {
        ASSERT_FALSE(pick.has_value());
        EXPECT_NE(pick.error().message.find(c.error_part), std::string::npos) << pick.error().message;
    }
}

// Members may come in any order and unknown ones are skipped, but a repeated `id` is refused even
// with `strength` between the two. With both members missing, `id` is the one reported. The value
// 0.75 is exact in binary, so comparing floats for equality is sound here. The names become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoraPickReader,
    ::testing::Values(
        LoraCase{"object", R"({"id":"l1","strength":0.75})", LoraPick{"l1", 0.75f}, ""},
        LoraCase{"strength_first", R"({"strength":0.75,"id":"l1","extra":[]})", LoraPick{"l1", 0.75f}, ""},
        LoraCase{"pair", R"(["l1",0.75])", LoraPick{"l1", 0.75f}, ""},
        LoraCase{"integer_strength", R"({"id":"l1","strength":1})", LoraPick{"l1", 1.0f}, ""},
        LoraCase{"missing_strength", R"({"id":"l1"})", std::nullopt, "missing field `strength`"},
        LoraCase{"missing_both", R"({})", std::nullopt, "missing field `id`"},
        LoraCase{"duplicate", R"({"id":"a","strength":1,"id":"b"})", std::nullopt, "duplicate field `id`"},
        LoraCase{"short_pair", R"(["l1"])", std::nullopt, "invalid length 1, expected struct LoraPick with 2 elements"},
        LoraCase{"string_strength", R"({"id":"l1","strength":"high"})", std::nullopt, "expected f32"},
        LoraCase{"number", R"(3)", std::nullopt, "invalid type: integer `3`, expected struct LoraPick"}),
    [](const auto& info) { return info.param.name; });

TEST(RecordForms, CompilerInfoWritesNullVersion) {
    EXPECT_EQ(OrderedJson(CompilerInfo{"clangd", std::nullopt}).dump(), R"({"source":"clangd","version":null})");
    EXPECT_EQ(OrderedJson(CompilerInfo{"path", "17.0.1"}).dump(), R"({"source":"path","version":"17.0.1"})");
}

// Each put call appends its member to an ordered object, so the order of the calls is the order in
// the text. Swapping two calls changes the dump and fails the comparison.
TEST(RecordForms, IngestJobMembersInTheJobsOrder) {
    OrderedJson job = OrderedJson::object();
    job["id"] = "j1";
    put_ingest_recent(job, {OrderedJson::parse(R"({"ok":true})")});
    // An absent current item is written as null, not omitted.
    put_ingest_current(job, std::nullopt);
    put_ingest_rate(job, OrderedJson::parse(R"({"usd":1.5})"));
    put_ingest_order(job, IngestOrder::Newest);
    put_ingest_live(job, OrderedJson::parse(R"({"tokens":3})"));
    EXPECT_EQ(job.dump(),
              R"({"id":"j1","recent":[{"ok":true}],"current":null,"rate":{"usd":1.5},"order":"newest","live":{"tokens":3}})");

    EXPECT_EQ(parse_ingest_order("oldest"), IngestOrder::Oldest);
    EXPECT_FALSE(parse_ingest_order("Oldest").has_value());
}

// Names match by exact case, and one that is not known gives Skip instead of an error, so a reader
// can pass over that member.
TEST(TaggedInput, MemberNamesMapToPositionsOrSkip) {
    EXPECT_EQ(conversation_field("title"), ConversationField::Title);
    EXPECT_EQ(conversation_field("platform"), ConversationField::Platform);
    EXPECT_EQ(conversation_field("Title"), ConversationField::Skip);
    EXPECT_EQ(conversation_field(""), ConversationField::Skip);

    EXPECT_EQ(server_config_member("type"), ServerConfigMember::Type);
    EXPECT_EQ(server_config_member("headers"), ServerConfigMember::Headers);
    EXPECT_EQ(server_config_member("timeout"), ServerConfigMember::Skip);

    EXPECT_EQ(sleep_usage_member("created"), SleepUsageMember::Created);
    EXPECT_EQ(sleep_usage_member("protected_names"), SleepUsageMember::ProtectedNames);
    EXPECT_EQ(sleep_usage_member("Usage"), SleepUsageMember::Skip);
}

TEST(TaggedInput, EnvelopeKinds) {
    EXPECT_EQ(parse_envelope_kind("request"), EnvelopeKind::Request);
    EXPECT_EQ(parse_envelope_kind("cancel"), EnvelopeKind::Cancel);
    // The number itself is pinned, so inserting or reordering enumerators before Event breaks this
    // line.
    EXPECT_EQ(static_cast<int>(EnvelopeKind::Event), 2);
    EXPECT_EQ(to_string(EnvelopeKind::Response), "response");
    auto refused = parse_envelope_kind("Request");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "unknown variant `Request`, expected one of `request`, `response`, `event`, `cancel`");
}

}  // namespace
}  // namespace quorvane::server
