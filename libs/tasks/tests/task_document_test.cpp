/*
 * Pins the JSON form of a task document in both directions: what is accepted, how it is written
 * back, and the exact words of each refusal tested. Most cases start from the minimal document,
 * change or drop a member, and pass the text to normalized, which reads and writes it again, or to
 * refusal, which gives the error message. Since whole texts or exact pieces are compared, member
 * order, omitted members and nulls are part of the contract. A change to the field table or to a
 * message therefore shows up here first.
 */
#include "record_fixtures.hpp"

namespace quorvane::tasks::testing {
namespace {

// The minimal document has no scope, yet one is written: reading fills in the default and writing
// spells it out. Payload is required but may be null, so a null payload here is a value that was
// read and not a gap.
TEST(TaskDocument, TheNineRequiredMembersReadAndGainTheirDefaultsWhenWritten) {
    const auto doc = read_json<TaskDocument>(minimal_document().dump());
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->schema_version, 1u);
    EXPECT_TRUE(doc->payload.is_null());
    EXPECT_EQ(doc->execution, ExecutionSpec{});
    EXPECT_EQ(doc->scope, ScopeSpec{});
    EXPECT_FALSE(doc->proposal || doc->change_request || doc->result || doc->archived_at || doc->remote_fire ||
                 doc->channel);
    // The full text shows two ways of writing an unset member. An unset workdir or timeout_secs is
    // written as null, while device, data_dir, env and the optional records are left out
    // altogether.
    EXPECT_EQ(write_json(*doc), R"({"schema_version":1,"id":"t1","name":"Nightly","kind":"shell","payload":null,)"
                                R"("execution":{"workdir":null,"timeout_secs":null,"overlap":"skip"},)"
                                R"("scope":{"requires_project_loaded":false},"triggers":[],"enabled":true,)"
                                R"("origin":{"created_by":"me","created_at":"2024-01-15T12:00:00Z"}})");
}

TEST(TaskDocument, EveryMemberSetRoundTripsInTableOrder) {
    // The integers sit at the top of their ranges: 4294967295 is the largest u32 and
    // 18446744073709551615 the largest u64. Going through a signed 64-bit integer or a double
    // would change the second one, and the comparison below would fail.
    const std::string text =
        R"({"schema_version":4294967295,"id":"t2","name":"All","kind":"agent","payload":{"a":[1,-2,1.5,"x"],"b":{}},)"
        R"("execution":{"device":"dev-1","workdir":"/w","data_dir":"/d","env":{"A":"1","B":"2"},"timeout_secs":18446744073709551615,"overlap":"allow"},)"
        R"("scope":{"project":"/p","requires_project_loaded":true},)"
        R"("triggers":[{"type":"cron","expr":"0 * * * *","tz":"utc"},{"type":"event","topic":"t"},{"type":"webhook","slug":"s"},{"type":"task","task":"t1","on":"end"}],)"
        R"("enabled":false,"origin":{"created_by":"agent","created_at":"2024-01-15T12:00:00.500Z"},)"
        R"("proposal":{"by":"a","conversation_id":"c","reason":"r","proposed_at":"2024-01-15T12:00:00Z","memory":true},)"
        R"("change_request":{"id":"cr","by":"a","conversation_id":"c","reason":"r","proposed_at":"2024-01-15T12:00:00Z",)"
        R"("change":{"action":"edit","patch":{"name":"n","payload":{"k":null},"triggers":[],"timeout_secs":5}},"status":"approved","decided_at":"2024-01-16T00:00:00Z"},)"
        R"("result":{"mode":"data","shape":{"x":0}},"archived_at":"2024-02-01T00:00:00.000001Z",)"
        R"("remote_fire":{"id":"rf","by":"me","requested_at":"2024-01-15T12:00:00Z","status":"started","run_id":"run-1","reason":"ok",)"
        R"("answered_at":"2024-01-15T12:00:01Z","finished_at":"2024-01-15T12:00:02Z","cause":{"type":"manual","initiator":"me"}},)"
        R"("channel":{"shared":"team"}})";
    // Input and output must match byte for byte, so the text above has to be in written order
    // already: members in table order, payload and env keys sorted. Fractions of a second come
    // back as given, .500 with three digits and .000001 with six, and the null inside the patch
    // payload survives.
    EXPECT_EQ(normalized<TaskDocument>(text), text);
    // The pretty layout holds the same document.
    const auto doc = read_json<TaskDocument>(text);
    ASSERT_TRUE(doc);
    const std::string pretty = write_json(*doc, JsonLayout::Pretty);
    // One nested piece is enough to pin the layout: two spaces for each level and a space after
    // the colon.
    EXPECT_NE(pretty.find("\n  \"execution\": {\n    \"device\": \"dev-1\","), std::string::npos) << pretty;
    EXPECT_EQ(read_json<TaskDocument>(pretty).value(), *doc);
    // The same document also has to survive the path through a JSON value, without any text in
    // between.
    EXPECT_EQ(from_value<TaskDocument>(to_value(*doc)).value(), *doc);
}

TEST(TaskDocument, WhatReadsAndHowItIsWrittenBack) {
    struct Case {
        const char* what;
        OJson document;
        // The closing braces in a piece matter. In a piece that ends in "}} after created_at, the
        // first brace closes origin and the second the document, which proves that nothing was
        // written after origin.
        const char* expected;  // a piece of the compact form
    };
    // Replaces the whole member and does not merge into it. Setting execution to an object with
    // just env therefore leaves its other fields to their defaults.
    auto with = [](const char* key, OJson value) {
        OJson d = minimal_document();
        d[key] = std::move(value);
        return d;
    };
    auto without = [](const char* key) {
        OJson d = minimal_document();
        d.erase(key);
        return d;
    };
    // Null and absent mean the same for proposal, channel, archived_at and a result's shape. Some
    // values are changed on the way: 12:00 at +01:00 becomes 11:00Z, overlap given as
    // {"allow":null} becomes the plain string, and a memory of false is dropped just as if it had
    // not been given.
    const Case cases[] = {
        {"a missing scope is the empty scope", without("scope"), R"("scope":{"requires_project_loaded":false})"},
        {"a scope project is kept", with("scope", {{"project", "/p"}}),
         R"("scope":{"project":"/p","requires_project_loaded":false})"},
        {"an optional record given null is none", with("proposal", nullptr),
         R"("origin":{"created_by":"me","created_at":"2024-01-15T12:00:00Z"}})"},
        {"a null channel is none", with("channel", nullptr), R"("created_at":"2024-01-15T12:00:00Z"}})"},
        {"a null archived_at is none", with("archived_at", nullptr), R"("created_at":"2024-01-15T12:00:00Z"}})"},
        {"an offset is turned to UTC", with("archived_at", "2024-01-15T12:00:00+01:00"),
         R"("archived_at":"2024-01-15T11:00:00Z")"},
        {"payload objects are written in byte order", with("payload", OJson::parse(R"({"b":1,"a":{"d":1,"c":2}})")),
         R"("payload":{"a":{"c":2,"d":1},"b":1})"},
        {"env is written in byte order", with("execution", {{"env", {{"B", "2"}, {"A", "1"}}}}),
         R"("execution":{"workdir":null,"env":{"A":"1","B":"2"},"timeout_secs":null,"overlap":"skip"})"},
        {"an empty env is left out", with("execution", {{"env", OJson::object()}}),
         R"("execution":{"workdir":null,"timeout_secs":null,"overlap":"skip"})"},
        {"overlap as the one-member object", with("execution", {{"overlap", {{"allow", nullptr}}}}),
         R"("overlap":"allow")"},
        {"unknown keys disappear", with("extra", {{"deep", {1, 2, {{"x", nullptr}}}}}), R"("enabled":true,"origin")"},
        {"unknown keys inside records disappear", with("execution", {{"shell", "bash"}, {"workdir", "/w"}}),
         R"("execution":{"workdir":"/w","timeout_secs":null,"overlap":"skip"})"},
        {"result data mode without shape", with("result", {{"mode", "data"}}), R"("result":{"mode":"data"}})"},
        {"result shape null is none", with("result", {{"mode", "text"}, {"shape", nullptr}}),
         R"("result":{"mode":"text"}})"},
        {"a proposal without memory", with("proposal", {{"by", "a"}, {"proposed_at", "2024-01-15T12:00:00Z"}}),
         R"("proposal":{"by":"a","proposed_at":"2024-01-15T12:00:00Z"}})"},
        {"a proposal with memory false",
         with("proposal", {{"by", "a"}, {"proposed_at", "2024-01-15T12:00:00Z"}, {"memory", false}}),
         R"("proposal":{"by":"a","proposed_at":"2024-01-15T12:00:00Z"}})"},
    };
    // A failure prints the case name and the whole output, since the searched piece alone would
    // not show what was written instead.
    for (const auto& c : cases) {
        const std::string out = normalized<TaskDocument>(c.document.dump());
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.what << "\n" << out;
    }
    // Unknown members are gone, not kept anywhere.
    EXPECT_EQ(normalized<TaskDocument>(with("extra", 1).dump()), normalized<TaskDocument>(minimal_document().dump()));
}

// The messages are compared whole, so a reworded error fails here even when the document is still
// refused.
TEST(TaskDocument, WhatIsRefusedAndHowItIsSaid) {
    struct Case {
        const char* what;
        OJson document;
        const char* message;
    };
    auto with = [](const char* key, OJson value) {
        OJson d = minimal_document();
        d[key] = std::move(value);
        return d;
    };
    // Takes several keys so that a document can lack two members at once, which shows which of
    // them is reported.
    auto without = [](std::initializer_list<const char*> keys) {
        OJson d = minimal_document();
        for (const char* k : keys) d.erase(k);
        return d;
    };
    // The first missing member in table order is named, whatever the order of removal: without
    // origin and schema_version the message is about schema_version. A scope of null is refused
    // although a missing scope is fine. For numbers, 4294967296 is one past the largest u32 and -1
    // is below zero, so both are invalid values, while 1.5 is an invalid type. Length errors name
    // the full field count: nine elements are too few for a document, yet the message says 16.
    const Case cases[] = {
        {"scope null", with("scope", nullptr), "invalid type: null, expected struct ScopeSpec"},
        {"no id and no name", without({"id", "name"}), "missing field `id`"},
        {"no name and no origin", without({"name", "origin"}), "missing field `name`"},
        {"no enabled", without({"enabled"}), "missing field `enabled`"},
        {"no payload", without({"payload"}), "missing field `payload`"},
        {"no triggers", without({"triggers"}), "missing field `triggers`"},
        {"no execution", without({"execution"}), "missing field `execution`"},
        {"missing fields name the first in table order", without({"origin", "schema_version"}),
         "missing field `schema_version`"},
        {"schema_version 2^32", with("schema_version", 4294967296ULL),
         "invalid value: integer `4294967296`, expected u32"},
        {"schema_version negative", with("schema_version", -1), "invalid value: integer `-1`, expected u32"},
        {"schema_version fraction", with("schema_version", 1.5), "invalid type: floating point `1.5`, expected u32"},
        {"schema_version text", with("schema_version", "1"), "invalid type: string \"1\", expected u32"},
        {"timeout negative", with("execution", {{"timeout_secs", -5}}), "invalid value: integer `-5`, expected u64"},
        {"overlap capitalised", with("execution", {{"overlap", "Skip"}}),
         "unknown variant `Skip`, expected `skip` or `allow`"},
        {"overlap null", with("execution", {{"overlap", nullptr}}), "invalid type: null, expected enum OverlapPolicy"},
        {"overlap object with a value", with("execution", {{"overlap", {{"allow", 1}}}}),
         "invalid type: integer `1`, expected unit variant"},
        {"env null", with("execution", {{"env", nullptr}}), "invalid type: null, expected a map"},
        {"env number value", with("execution", {{"env", {{"A", 1}}}}), "invalid type: integer `1`, expected a string"},
        {"execution as text", with("execution", "x"), "invalid type: string \"x\", expected struct ExecutionSpec"},
        {"id null", with("id", nullptr), "invalid type: null, expected a string"},
        {"enabled text", with("enabled", "yes"), "invalid type: string \"yes\", expected a boolean"},
        {"triggers object", with("triggers", OJson::object()), "invalid type: map, expected a sequence"},
        {"origin too short", with("origin", {"me"}), "invalid length 1, expected struct Origin with 2 elements"},
        {"origin too long", with("origin", {"me", "2024-01-15T12:00:00Z", 3}),
         "invalid length 3, expected struct Origin with 2 elements"},
        {"channel empty", with("channel", OJson::object()), "missing field `shared`"},
        {"result without mode", with("result", {{"shape", {{"a", 1}}}}), "missing field `mode`"},
        {"result mode capitalised", with("result", {{"mode", "Data"}}),
         "unknown variant `Data`, expected `text` or `data`"},
        {"proposal memory null",
         with("proposal", {{"by", "a"}, {"proposed_at", "2024-01-15T12:00:00Z"}, {"memory", nullptr}}),
         "invalid type: null, expected a boolean"},
        {"archived_at not a date", with("archived_at", "yesterday"), "input contains invalid characters"},
        {"archived_at cut short", with("archived_at", "2024-01-15T12:00"), "premature end of input"},
        {"archived_at with a tail", with("archived_at", "2024-01-15T12:00:00Zz"), "trailing input"},
        {"archived_at as a number", with("archived_at", 1705320000),
         "invalid type: integer `1705320000`, expected an RFC 3339 date-time string"},
        {"a document that is an array too short",
         OJson::array({1, "t1", "n", "shell", nullptr, OJson::object(), OJson::object(), OJson::array(), true}),
         "invalid length 9, expected struct TaskDocument with 16 elements"},
        {"a document that is text", OJson("doc"), "invalid type: string \"doc\", expected struct TaskDocument"},
    };
    // The case name is printed on failure, because the same message could come from several rows.
    for (const auto& c : cases) EXPECT_EQ(refusal<TaskDocument>(c.document.dump()), c.message) << c.what;
}

TEST(TaskDocument, ArrayFormsReadTheirFieldsInTableOrder) {
    OJson d = minimal_document();
    // The order is device, workdir, data_dir, env, timeout_secs, overlap. Five elements stop
    // before overlap, which falls back to skip, and the nulls for device and data_dir read as
    // unset and are left out of the output. The inner braces around A and 1 build an object, since
    // nlohmann turns a list of string-first pairs into one.
    d["execution"] = OJson::array({nullptr, "/w", nullptr, {{"A", "1"}}, 30});  // the array minimum of 5
    d["scope"] = OJson::array();                                                // all defaults
    // OJson::array is spelled out to keep this a plain array of two strings, in the order
    // created_by, created_at.
    d["origin"] = OJson::array({"me", "2024-01-15T12:00:00Z"});
    const std::string out = normalized<TaskDocument>(d.dump());
    EXPECT_NE(out.find(R"("execution":{"workdir":"/w","env":{"A":"1"},"timeout_secs":30,"overlap":"skip"})"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"("scope":{"requires_project_loaded":false})"), std::string::npos) << out;

    // One element fewer than above leaves timeout_secs out. A missing timeout_secs is fine in the
    // object form but not in the array form, and the message gives the full count of 6, not the
    // minimum of 5.
    d["execution"] = OJson::array({nullptr, "/w", nullptr, OJson::object()});
    EXPECT_EQ(refusal<TaskDocument>(d.dump()), "invalid length 4, expected struct ExecutionSpec with 6 elements");

    // The whole document as an array of its ten first members.
    const OJson as_array = OJson::array({1, "t1", "n", "shell", nullptr, OJson::object(), OJson::object(),
                                         OJson::array(), true, OJson::array({"me", "2024-01-15T12:00:00Z"})});
    EXPECT_EQ(normalized<TaskDocument>(as_array.dump()),
              R"({"schema_version":1,"id":"t1","name":"n","kind":"shell","payload":null,)"
              R"("execution":{"workdir":null,"timeout_secs":null,"overlap":"skip"},)"
              R"("scope":{"requires_project_loaded":false},"triggers":[],"enabled":true,)"
              R"("origin":{"created_by":"me","created_at":"2024-01-15T12:00:00Z"}})");
    // A struct with a single field gets the singular word element in its message.
    EXPECT_EQ(refusal<ChannelSpec>("[]"), "invalid length 0, expected struct ChannelSpec with 1 element");
}

}  // namespace
}  // namespace quorvane::tasks::testing
