/*
 * Pins the JSON form of a run record and the records inside it: state, cause of firing, result and
 * result files. Accepted texts go through normalized, which reads and writes back, so one expected
 * string covers both directions as well as field order and omitted fields. Refused texts go
 * through refusal, which drops the position and leaves the wording to compare. States and causes
 * carry a tag that decides which other fields count; the tag may stand anywhere in the input but
 * is written first. The tests share only the minimal run from the fixtures, and each takes a fresh
 * copy.
 */
#include "record_fixtures.hpp"

namespace quorvane::tasks::testing {
namespace {

// Two kinds of absence are kept apart: `finished_at` and `output_tail` are written as null, while
// `run_dir` and `result` are not written at all.
TEST(TaskRun, ARunningRecordWritesNullsForWhatItDoesNotHaveYet) {
    const auto run = read_json<TaskRun>(minimal_run().dump());
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(is_live(run->state));
    EXPECT_EQ(
        write_json(*run),
        R"({"id":"run-1-1","task_id":"t1","task_name":"Nightly","task_kind":"shell",)"
        R"("fired_by":{"source":"studio","cause":{"type":"manual","initiator":"me"}},)"
        R"("started_at":"2024-01-15T12:00:00Z","finished_at":null,"state":{"state":"running"},"output_tail":null})");
    EXPECT_EQ(read_json<TaskRun>(write_json(*run)).value(), *run);
}

// The text is already in written form, so it must come back byte for byte. It holds the edge
// values: a fraction of one nanosecond, `.250` with its final zero, the largest unsigned 64-bit
// size, and a file entry without a `kind`.
TEST(TaskRun, AFinishedRecordRoundTrips) {
    const std::string text =
        R"({"id":"run-2","task_id":"t","task_name":"n","task_kind":"agent",)"
        R"("fired_by":{"source":"radu","cause":{"type":"cron","scheduled_for":"2024-01-15T12:00:00Z"}},)"
        R"("started_at":"2024-01-15T12:00:00.000000001Z","finished_at":"2024-01-15T12:01:00.250Z",)"
        R"("state":{"state":"errored","message":"orphaned: daemon stopped while the run was in flight","reaped_by":"device"},)"
        R"("output_tail":"done\n","run_dir":"/runs/run-2",)"
        R"("result":{"data":{"a":1},"files":[{"path":"out.txt","kind":"report","bytes":18446744073709551615},{"path":"b","bytes":0}]}})";
    EXPECT_EQ(normalized<TaskRun>(text), text);
}

// Fields that do not belong to the tagged state are dropped, such as the `exit_code` of a
// succeeded run. A failed run always writes `exit_code`, as null if unknown, whereas an unset
// `reaped_by` is left out. -2147483648 is the lowest exit code that fits 32 bits.
TEST(RunState, EachStateReadsAndWritesWithItsTagFirst) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {R"({"state":"running"})", R"({"state":"running"})"},
        {R"({"x":1,"state":"succeeded","exit_code":3})", R"({"state":"succeeded"})"},
        {R"({"state":"failed"})", R"({"state":"failed","exit_code":null})"},
        {R"({"exit_code":null,"state":"failed"})", R"({"state":"failed","exit_code":null})"},
        {R"({"exit_code":-2147483648,"state":"failed"})", R"({"state":"failed","exit_code":-2147483648})"},
        {R"({"state":"timed_out"})", R"({"state":"timed_out"})"},
        {R"({"state":"cancelled"})", R"({"state":"cancelled"})"},
        {R"({"message":"boom","state":"errored"})", R"({"state":"errored","message":"boom"})"},
        {R"({"state":"errored","reaped_by":null,"message":"m"})", R"({"state":"errored","message":"m"})"},
        {R"({"state":"skipped_overlap"})", R"({"state":"skipped_overlap"})"},
        {R"({"state":"skipped","reason":"chain too long"})", R"({"state":"skipped","reason":"chain too long"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized<RunState>(c.text), c.written) << c.text;
}

// Tags are matched with their case, and unlike plain records, a state cannot be given as an array.
// Exit codes are tried one step beyond each end of the signed 32-bit range. A repeated tag and a
// repeated field of the chosen state are both refused, so neither silently wins.
TEST(RunState, WhatIsRefused) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"exit_code":1})", "missing field `state`"},
        {R"({"state":"paused"})",
         "unknown variant `paused`, expected one of `running`, `succeeded`, `failed`, `timed_out`, `cancelled`, "
         "`errored`, `skipped_overlap`, `skipped`"},
        {R"({"state":"Running"})",
         "unknown variant `Running`, expected one of `running`, `succeeded`, `failed`, `timed_out`, `cancelled`, "
         "`errored`, `skipped_overlap`, `skipped`"},
        {R"("running")", "invalid type: string \"running\", expected internally tagged enum RunState"},
        {R"(["running"])", "invalid type: sequence, expected internally tagged enum RunState"},
        {R"({"state":"running","state":"failed"})", "duplicate field `state`"},
        {R"({"state":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"state":"failed","exit_code":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"state":"failed","exit_code":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"state":"failed","exit_code":1,"exit_code":2})", "duplicate field `exit_code`"},
        {R"({"state":"errored"})", "missing field `message`"},
        {R"({"state":"skipped"})", "missing field `reason`"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal<RunState>(c.text), c.message) << c.text;
}

// Times with an offset are written in UTC: 14:00 at +02:00 becomes 12:00Z. The webhook's `topic`
// belongs to another cause and is dropped. 4294967295 is the largest `link`, so -1 and 4294967296
// mark the two edges.
TEST(FireCause, EachCauseReadsWithItsTagAnywhere) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {R"({"scheduled_for":"2024-01-15T14:00:00+02:00","type":"cron"})",
         R"({"type":"cron","scheduled_for":"2024-01-15T12:00:00Z"})"},
        {R"({"type":"event","topic":"push"})", R"({"type":"event","topic":"push"})"},
        {R"({"type":"webhook","slug":"s","topic":"ignored"})", R"({"type":"webhook","slug":"s"})"},
        {R"({"type":"manual","initiator":"api"})", R"({"type":"manual","initiator":"api"})"},
        {R"({"link":4294967295,"on":"end","run":"r","task":"t","type":"task"})",
         R"({"type":"task","task":"t","run":"r","on":"end","link":4294967295})"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized<FireCause>(c.text), c.written) << c.text;
    EXPECT_EQ(refusal<FireCause>(R"({"type":"task","task":"t","run":"r","on":"end"})"), "missing field `link`");
    EXPECT_EQ(refusal<FireCause>(R"({"type":"task","task":"t","run":"r","on":"end","link":-1})"),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(refusal<FireCause>(R"({"type":"task","task":"t","run":"r","on":"end","link":4294967296})"),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(refusal<FireCause>(R"({"initiator":"me"})"), "missing field `type`");
    EXPECT_EQ(refusal<FireCause>(R"({"type":"Manual"})"),
              "unknown variant `Manual`, expected one of `cron`, `event`, `webhook`, `manual`, `task`");
    // A bare string is no shorthand for a cause, not even for one with few fields.
    EXPECT_EQ(refusal<FiredBy>(R"({"source":"s","cause":"manual"})"),
              "invalid type: string \"manual\", expected internally tagged enum FireCause");
}

// A null `data` counts as present, so only a missing key is refused. Its object keys come back
// sorted, `a` before `b`, because free values are held as nlohmann::json. An empty `files` list is
// left out on writing, but null is not accepted in its place.
TEST(RunResult, DataIsRequiredAndFilesAreLeftOutWhenEmpty) {
    EXPECT_EQ(normalized<RunResult>(R"({"data":null})"), R"({"data":null})");
    EXPECT_EQ(read_json<RunResult>(R"({"data":null})").value().data, nullptr);
    EXPECT_EQ(normalized<RunResult>(R"({"files":[],"data":{"b":1,"a":2}})"), R"({"data":{"a":2,"b":1}})");
    EXPECT_EQ(refusal<RunResult>(R"({"files":[]})"), "missing field `data`");
    EXPECT_EQ(refusal<RunResult>(R"({"data":1,"files":null})"), "invalid type: null, expected a sequence");
    EXPECT_EQ(normalized<ResultFile>(R"({"bytes":3,"path":"a.txt"})"), R"({"path":"a.txt","bytes":3})");
    EXPECT_EQ(refusal<ResultFile>(R"({"path":"a","bytes":-3})"), "invalid value: integer `-3`, expected u64");
    // 2 to the power of 64 no longer fits an unsigned 64-bit integer and is parsed as a floating
    // point number, so the complaint is about its type and not its range, unlike the -3 above.
    EXPECT_EQ(refusal<ResultFile>(R"({"path":"a","bytes":18446744073709551616})"),
              "invalid type: floating point `1.8446744073709552e+19`, expected u64");
    // `kind` may be left out of the object form, but the array form needs all three slots.
    EXPECT_EQ(refusal<ResultFile>(R"(["a",null])"), "invalid length 2, expected struct ResultFile with 3 elements");
}

TEST(TaskRun, WhatIsRefused) {
    struct Case {
        const char* what;
        OJson run;
        const char* message;
    };
    // Sets one member on a fresh minimal run. An existing key keeps its position, and a new one
    // goes to the end, as ordered_json does.
    auto with = [](const char* key, OJson value) {
        OJson r = minimal_run();
        r[key] = std::move(value);
        return r;
    };
    // Removes members from a fresh minimal run, so each case differs from a valid record only by
    // the keys it names.
    auto without = [](std::initializer_list<const char*> keys) {
        OJson r = minimal_run();
        for (const char* k : keys) r.erase(k);
        return r;
    };
    // When several fields are missing, the one that comes first in the record is named, not the
    // one removed first: without `state` and `id` the message speaks of `id`. Faults in nested
    // records keep their own message, so a lost tag in `state` reads the same as a lost `state`
    // member.
    const Case cases[] = {
        {"no state and no id", without({"state", "id"}), "missing field `id`"},
        {"no state", without({"state"}), "missing field `state`"},
        {"no started_at", without({"started_at", "state"}), "missing field `started_at`"},
        {"state as text", with("state", "running"),
         "invalid type: string \"running\", expected internally tagged enum RunState"},
        {"state without its tag", with("state", OJson::object()), "missing field `state`"},
        {"a task cause without link",
         with("fired_by", {{"source", "s"}, {"cause", {{"type", "task"}, {"task", "t"}, {"run", "r"}, {"on", "end"}}}}),
         "missing field `link`"},
        {"finished_at not a date", with("finished_at", "2024-01-15T25:00:00Z"), "input is out of range"},
        {"result null is none, result text is not", with("result", "x"),
         "invalid type: string \"x\", expected struct RunResult"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal<TaskRun>(c.run.dump()), c.message) << c.what;
    // An extra key from a newer writer is accepted and gone on the next write.
    EXPECT_EQ(normalized<TaskRun>(with("attempt", 2).dump()), normalized<TaskRun>(minimal_run().dump()));
    // A null `result` reads as none, and the key is gone after writing, so the outcome equals that
    // of a run that never had it.
    EXPECT_EQ(normalized<TaskRun>(with("result", nullptr).dump()), normalized<TaskRun>(minimal_run().dump()));
}

}  // namespace
}  // namespace quorvane::tasks::testing
