/*
 * Runs a table of payloads and patches through apply_task_patch and checks the result in two
 * steps. Each row builds a fresh document, reads its patch from JSON, applies it and compares the
 * four patchable members as JSON text. Those four are then put back from a copy taken before the
 * patch, and the whole document must equal that copy.
 */
#include "record_fixtures.hpp"

namespace quorvane::tasks::testing {
namespace {

// apply_task_patch over a table of documents and patches, each written in
// its JSON form.
TEST(ApplyTaskPatch, ChangesOnlyWhatThePatchHolds) {
    struct Case {
        const char* what;
        // JSON text, so "null" is a JSON null and a string payload carries its own quotes.
        const char* payload;   // the document's payload before
        // A member that is null at the top level counts as not given, while a null inside payload
        // is a value to store: {"a":null} over {"a":1,"b":2} gives {"a":null,"b":2}.
        const char* patch;     // the TaskPatch
        // Compared as text, so the members must stand in the order of `after` below, with no
        // spaces.
        const char* expected;  // name, payload, triggers and timeout_secs after
    } cases[] = {
        {"an empty patch changes nothing", R"({"a":1})", "{}",
         R"({"name":"Nightly","payload":{"a":1},"triggers":[{"type":"event","topic":"t"}],"timeout_secs":60})"},
        {"name replaces the name", "null", R"({"name":"Renamed"})",
         R"({"name":"Renamed","payload":null,"triggers":[{"type":"event","topic":"t"}],"timeout_secs":60})"},
        {"a payload patch onto a null payload", "null", R"({"payload":{"k":"v"}})",
         R"({"name":"Nightly","payload":{"k":"v"},"triggers":[{"type":"event","topic":"t"}],"timeout_secs":60})"},
        {"the other payload keys stay", R"({"a":1,"b":2})", R"({"payload":{"b":3,"c":4}})",
         R"({"name":"Nightly","payload":{"a":1,"b":3,"c":4},"triggers":[{"type":"event","topic":"t"}],"timeout_secs":60})"},
        {"a null member is set to null, not removed", R"({"a":1,"b":2})", R"({"payload":{"a":null}})",
         R"({"name":"Nightly","payload":{"a":null,"b":2},"triggers":[{"type":"event","topic":"t"}],"timeout_secs":60})"},
        {"the merge is one level deep", R"({"n":{"x":1,"y":2}})", R"({"payload":{"n":{"z":3}}})",
         R"({"name":"Nightly","payload":{"n":{"z":3}},"triggers":[{"type":"event","topic":"t"}],"timeout_secs":60})"},
        {"an array payload becomes an object", "[1,2]", R"({"payload":{"k":1}})",
         R"({"name":"Nightly","payload":{"k":1},"triggers":[{"type":"event","topic":"t"}],"timeout_secs":60})"},
        {"an empty payload patch still makes an object", R"("text")", R"({"payload":{}})",
         R"({"name":"Nightly","payload":{},"triggers":[{"type":"event","topic":"t"}],"timeout_secs":60})"},
        {"an empty trigger list removes all triggers", "null", R"({"triggers":[]})",
         R"({"name":"Nightly","payload":null,"triggers":[],"timeout_secs":60})"},
        {"triggers replace the whole list", "null", R"({"triggers":[{"type":"cron","expr":"0 0 * * *"}]})",
         R"({"name":"Nightly","payload":null,"triggers":[{"type":"cron","expr":"0 0 * * *"}],"timeout_secs":60})"},
        {"timeout_secs sets the time limit", "null", R"({"timeout_secs":5})",
         R"({"name":"Nightly","payload":null,"triggers":[{"type":"event","topic":"t"}],"timeout_secs":5})"},
        {"null members leave the task as it is", "null",
         R"({"name":null,"payload":null,"triggers":null,"timeout_secs":null})",
         R"({"name":"Nightly","payload":null,"triggers":[{"type":"event","topic":"t"}],"timeout_secs":60})"},
        {"everything at once", R"({"a":1})", R"({"name":"","payload":{"b":2},"triggers":[],"timeout_secs":0})",
         R"({"name":"","payload":{"a":1,"b":2},"triggers":[],"timeout_secs":0})"},
    };
    for (const auto& c : cases) {
        OJson d = minimal_document();
        d["payload"] = OJson::parse(c.payload);
        d["triggers"] = OJson::parse(R"([{"type":"event","topic":"t"}])");
        // Replaces the whole execution object, so every row starts from a limit of 60; a row
        // expecting 60 shows that the patch left it alone.
        d["execution"] = {{"timeout_secs", 60}, {"overlap", "allow"}};
        auto doc = read_json<TaskDocument>(d.dump()).value();
        // Must be copied before the patch is applied, since doc is changed in place.
        const TaskDocument before = doc;
        const auto patch = read_json<TaskPatch>(c.patch);
        // Ends the whole test on an unreadable patch, because *patch below needs a value; the
        // EXPECT checks let later rows run.
        ASSERT_TRUE(patch) << c.what << ": " << patch.error().message;
        apply_task_patch(doc, *patch);
        // An unset time limit shows as 0 here, the same as a limit of 0.
        const OJson after{{"name", doc.name},
                          {"payload", OJson::parse(to_value(doc).at("payload").dump())},
                          {"triggers", OJson::parse(write_json(doc.triggers))},
                          {"timeout_secs", doc.execution.timeout_secs.value_or(0)}};
        EXPECT_EQ(after.dump(), c.expected) << c.what;
        // Every other member is kept.
        doc.name = before.name;
        doc.payload = before.payload;
        doc.triggers = before.triggers;
        doc.execution.timeout_secs = before.execution.timeout_secs;
        // With the four members restored, a difference left here, say in the execution's overlap,
        // means the patch touched something it does not hold.
        EXPECT_EQ(doc, before) << c.what;
    }
}

}  // namespace
}  // namespace quorvane::tasks::testing
