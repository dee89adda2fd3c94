// quorvane_taskdoc from the outside: task documents and run records go in on
// standard input (or as a file), their written forms come out on standard
// output, refusals as the last line of standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/testing/run_tool.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using OJson = nlohmann::ordered_json;

using Outcome = quorvane::testing::ToolOutcome;

// Takes args by value, so putting the program's path in front leaves the caller's list as it was;
// PayloadsNestTo127Levels passes one list twice and relies on that. Without an input the tool gets
// an empty standard input.
Outcome taskdoc(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), QV_TASKDOC_BIN);
    return quorvane::testing::run_tool(args, input);
}

// The smallest document the reader accepts. OJson keeps members in the order given here, and other
// helpers edit the dumped text: they look for "payload":null and "name" as literal text, so
// changing the payload or dumping with spaces would break them.
OJson required_only() {
    return OJson{{"schema_version", 1},
                 {"id", "nightly"},
                 {"name", "Nightly"},
                 {"kind", "shell"},
                 {"payload", nullptr},
                 {"execution", OJson::object()},
                 {"triggers", OJson::array()},
                 {"enabled", true},
                 {"origin", {{"created_by", "me"}, {"created_at", "2024-01-15T12:00:00Z"}}}};
}

// A run that has not ended, so finished_at and output_tail are left out; RunRecords expects both
// to come back as null. Its other cases replace state or cause in a copy of this record.
OJson running_run() {
    return OJson{
        {"id", "run-1705320000000-1"},
        {"task_id", "nightly"},
        {"task_name", "Nightly"},
        {"task_kind", "shell"},
        {"fired_by", {{"source", "radu"}, {"cause", {{"type", "cron"}, {"scheduled_for", "2024-01-15T12:00:00Z"}}}}},
        {"started_at", "2024-01-15T12:00:00Z"},
        {"state", {{"state", "running"}}}};
}

// The document's own object counts as the first level, so levels = 127 puts 126 nested arrays in
// the payload. levels must be at least 1: it is unsigned, and 0 - 1 would wrap to a huge length.
std::string nested_payload(std::size_t levels) {
    std::string text = required_only().dump();
    const std::string deep = std::string(levels - 1, '[') + std::string(levels - 1, ']');
    // 14 is the length of "payload":null with its quotes: 9 for the name, 1 for the colon, 4 for
    // null.
    return text.replace(text.find("\"payload\":null"), 14, "\"payload\":" + deep);
}

TEST(Taskdoc, TheNineRequiredMembersComeBackWithTheirDefaultsInTableOrder) {
    const auto r = taskdoc({"normalize"}, required_only().dump());
    ASSERT_EQ(r.exit_code, 0) << r.last_error;
    // Compares raw text rather than parsed JSON, because member order and the absence of spaces
    // are part of what is checked. The input had an empty execution and no scope; both come back
    // filled in.
    EXPECT_EQ(r.out, R"({"schema_version":1,"id":"nightly","name":"Nightly","kind":"shell","payload":null,)"
                     R"("execution":{"workdir":null,"timeout_secs":null,"overlap":"skip"},)"
                     R"("scope":{"requires_project_loaded":false},"triggers":[],"enabled":true,)"
                     R"("origin":{"created_by":"me","created_at":"2024-01-15T12:00:00Z"}})");

    // The lone dash names standard input explicitly. Parsing the pretty text and dumping it
    // compactly must give the first output again, so only the white space may differ, not the
    // order.
    const auto pretty = taskdoc({"normalize", "--pretty", "-"}, required_only().dump());
    ASSERT_EQ(pretty.exit_code, 0) << pretty.last_error;
    EXPECT_EQ(pretty.out.substr(0, 46), "{\n  \"schema_version\": 1,\n  \"id\": \"nightly\",\n  ");
    EXPECT_EQ(OJson::parse(pretty.out).dump(), r.out);

    const auto value = taskdoc({"normalize", "--as-value"}, required_only().dump());
    ASSERT_EQ(value.exit_code, 0) << value.last_error;
    // As a value the members come out sorted by name, at both levels: enabled before execution,
    // overlap before timeout_secs. The cut at 70 characters falls inside "workdir".
    EXPECT_EQ(value.out.substr(0, 70), R"({"enabled":true,"execution":{"overlap":"skip","timeout_secs":null,"wor)");
}

TEST(Taskdoc, RefusedDocumentsExitOneWithTheReadersSentence) {
    struct Case {
        const char* what;
        OJson document;
        const char* message;  // without its place
    };
    // Leaving scope out is fine and gives the default, but an explicit null is not the same as
    // leaving it out and is refused.
    OJson null_scope = required_only();
    null_scope["scope"] = nullptr;
    // With two required members gone the refusal names only id, the earlier one in the table
    // order.
    OJson nameless = required_only();
    nameless.erase("id");
    nameless.erase("name");
    OJson capital = required_only();
    capital["execution"] = {{"overlap", "Skip"}};
    const Case cases[] = {
        {"scope null", null_scope, "invalid type: null, expected struct ScopeSpec"},
        {"neither id nor name", nameless, "missing field `id`"},
        {"overlap with a capital", capital, "unknown variant `Skip`, expected `skip` or `allow`"},
    };
    for (const auto& c : cases) {
        // The empty mode stands for reading from text. It must not be passed on as an empty
        // argument, so it is appended only when it has characters.
        for (const char* mode : {"", "--from-value"}) {
            std::vector<std::string> args{"normalize"};
            if (*mode) args.emplace_back(mode);
            const auto r = taskdoc(args, c.document.dump());
            EXPECT_EQ(r.exit_code, 1) << c.what;
            EXPECT_TRUE(r.out.empty()) << c.what;
            // Cuts the place off the end, since line and column depend on the document and the
            // reader. When there is no place, rfind gives npos and the whole sentence is compared.
            EXPECT_EQ(r.last_error.substr(0, r.last_error.rfind(" at line ")), c.message) << c.what << " " << mode;
        }
    }
}

TEST(Taskdoc, ADuplicateIdIsRefusedFromTextAndTheLastKeptFromAValue) {
    std::string text = required_only().dump();
    // Replacing zero characters is an insertion, giving "id":"nightly","id":"second","name":... in
    // that order. It has to be done on the text because an OJson object built by the test holds
    // one value for a key.
    text.replace(text.find("\"name\""), 0, R"("id":"second",)");
    const auto refused = taskdoc({"normalize"}, text);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(refused.last_error.starts_with("duplicate field `id` at line 1 column ")) << refused.last_error;

    const auto kept = taskdoc({"normalize", "--from-value"}, text);
    ASSERT_EQ(kept.exit_code, 0) << kept.last_error;
    EXPECT_EQ(OJson::parse(kept.out).at("id"), "second");
}

TEST(Taskdoc, PayloadsNestTo127Levels) {
    for (const char* mode : {"", "--from-value"}) {
        std::vector<std::string> args{"normalize"};
        if (*mode) args.emplace_back(mode);
        // 127 and 128 are the two sides of the limit, so an off-by-one in either reader fails
        // here.
        const auto fits = taskdoc(args, nested_payload(127));
        EXPECT_EQ(fits.exit_code, 0) << mode << fits.last_error;
        const auto deep = taskdoc(args, nested_payload(128));
        EXPECT_EQ(deep.exit_code, 1) << mode;
        EXPECT_TRUE(deep.last_error.starts_with("recursion limit exceeded")) << deep.last_error;
    }
}

// The record reader (from text) and the value reader (--from-value) take
// the same texts: a NUL byte past the document is trailing data to both, a
// number too small for a double is zero of its sign to both.
TEST(Taskdoc, BothReadersTakeTheSameTexts) {
    std::string tiny = required_only().dump();
    // Both numbers lie far below the smallest double, about 4.9e-324, so they must be written into
    // the text; as doubles they would already be zero before the tool saw them.
    tiny.replace(tiny.find("\"payload\":null"), 14, "\"payload\":[1e-400,-1.1e-71717171717171]");
    // The lengths 3 and 2 given to std::string matter: without them the text would end at its
    // first NUL byte, and the cases would test a plain valid document.
    const struct Case {
        const char* what;
        std::string text;
        const char* written_payload;  // null: refused
    } cases[] = {
        {"a NUL byte and more after the document", required_only().dump() + std::string("\0{}", 3), nullptr},
        {"a NUL byte ending the text", required_only().dump() + std::string("\n\0", 2), nullptr},
        {"numbers too small for a double", tiny, "[0.0,-0.0]"},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"", "--from-value"}) {
            std::vector<std::string> args{"normalize"};
            if (*mode) args.emplace_back(mode);
            const auto r = taskdoc(args, c.text);
            if (!c.written_payload) {
                EXPECT_EQ(r.exit_code, 1) << c.what << " " << mode << ": " << r.out;
                // The refusal must also say where it happened; its wording is left open because
                // the readers need not share it.
                EXPECT_NE(r.last_error.find(" at line "), std::string::npos) << c.what << " " << mode;
                continue;
            }
            ASSERT_EQ(r.exit_code, 0) << c.what << " " << mode << ": " << r.last_error;
            // Looks in the written text, not in parsed numbers, because 0.0 and -0.0 compare equal
            // as doubles and a lost sign would go unseen.
            EXPECT_NE(r.out.find(std::string("\"payload\":") + c.written_payload), std::string::npos)
                << c.what << " " << mode << ": " << r.out;
        }
    }
}

// Fractions are written in groups of three digits: .5 becomes .500, a microsecond takes six
// digits, a nanosecond nine, and .000 disappears. An offset is subtracted, so 12:00 at +02:00 is
// written as 10:00Z.
TEST(Taskdoc, DateTimesAreWrittenInUtcWithTheFewestFractionDigits) {
    struct Case {
        const char* given;
        const char* written;
    } cases[] = {
        {"2024-01-15T12:00:00+02:00", "2024-01-15T10:00:00Z"},
        {"2024-01-15T12:00:00.5Z", "2024-01-15T12:00:00.500Z"},
        {"2024-01-15T12:00:00.000001Z", "2024-01-15T12:00:00.000001Z"},
        {"2024-01-15T12:00:00.000000001Z", "2024-01-15T12:00:00.000000001Z"},
        {"2024-01-15T12:00:00.000Z", "2024-01-15T12:00:00Z"},
    };
    for (const auto& c : cases) {
        OJson doc = required_only();
        doc["origin"]["created_at"] = c.given;
        const auto r = taskdoc({"normalize"}, doc.dump());
        ASSERT_EQ(r.exit_code, 0) << r.last_error;
        EXPECT_EQ(OJson::parse(r.out).at("origin").at("created_at"), c.written) << c.given;
    }
}

TEST(Taskdoc, RunRecords) {
    const auto running = taskdoc({"run-normalize"}, running_run().dump());
    ASSERT_EQ(running.exit_code, 0) << running.last_error;
    EXPECT_EQ(
        running.out,
        R"({"id":"run-1705320000000-1","task_id":"nightly","task_name":"Nightly","task_kind":"shell",)"
        R"("fired_by":{"source":"radu","cause":{"type":"cron","scheduled_for":"2024-01-15T12:00:00Z"}},)"
        R"("started_at":"2024-01-15T12:00:00Z","finished_at":null,"state":{"state":"running"},"output_tail":null})");

    OJson failed = running_run();
    // A failed state without an exit code is accepted, and the code is written as null. The plain
    // form puts it after state, while --as-value sorts it before.
    failed["state"] = {{"state", "failed"}};
    const auto f = taskdoc({"run-normalize"}, failed.dump());
    ASSERT_EQ(f.exit_code, 0) << f.last_error;
    EXPECT_NE(f.out.find(R"("state":{"state":"failed","exit_code":null})"), std::string::npos) << f.out;
    const auto as_value = taskdoc({"run-normalize", "--as-value"}, failed.dump());
    EXPECT_NE(as_value.out.find(R"("state":{"exit_code":null,"state":"failed"})"), std::string::npos) << as_value.out;

    OJson chained = running_run();
    // This cause carries task, run and on but no link, which a cause of type task requires, so the
    // record is refused.
    chained["fired_by"]["cause"] = {{"type", "task"}, {"task", "a"}, {"run", "run-1"}, {"on", "end"}};
    const auto c = taskdoc({"run-normalize"}, chained.dump());
    EXPECT_EQ(c.exit_code, 1);
    EXPECT_TRUE(c.last_error.starts_with("missing field `link` at line 1 column ")) << c.last_error;
}

TEST(Taskdoc, ReadsAFileAndRefusesWrongUse) {
    quorvane::testing::TempDir dir;
    const auto file = dir.write("doc.json", required_only().dump(2));
    const auto from_file = taskdoc({"normalize", "--from-value", file.string()});
    ASSERT_EQ(from_file.exit_code, 0) << from_file.last_error;
    EXPECT_EQ(OJson::parse(from_file.out).at("id"), "nightly");

    // A file that cannot be read exits 1 like a refused document; exit 2 is kept for wrong use.
    EXPECT_EQ(taskdoc({"normalize", (dir.path() / "missing.json").string()}).exit_code, 1);
    // In turn: no command, a command that does not exist, two output forms that exclude each
    // other, two inputs, and an option run-normalize does not take.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"format"},
             {"normalize", "--pretty", "--as-value"},
             {"normalize", "a.json", "b.json"},
             {"run-normalize", "--compact"},
         }) {
        // A valid document waits on standard input, so the exit code 2 can come only from the
        // arguments.
        const auto r = taskdoc(args, required_only().dump());
        EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "(no arguments)" : args[0]);
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(r.last_error.starts_with("usage: quorvane_taskdoc")) << r.last_error;
    }
}

}  // namespace
