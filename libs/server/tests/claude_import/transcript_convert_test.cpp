/*
 * Writes short JSONL transcripts to a temporary file, reads them back in import mode and checks
 * the resulting messages, title and prompt count. Each test goes through convert() for the reading
 * and, where single messages matter, find() to pick them by id. Those ids derive from the
 * transcript: a content block is its line's uuid plus its index, and a run's end is the opening
 * prompt's uuid plus ":run_end".
 */
#include "quorvane/server/claude_import/transcript.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

using nlohmann::json;

// A transcript of `lines` walked in import mode.
TranscriptReading convert(const std::vector<std::string>& lines) {
    quorvane::testing::TempDir dir;
    const auto file = dir.path() / "s1.jsonl";
    std::ofstream out(file);
    for (const auto& line : lines) out << line << "\n";
    // Closing flushes the lines to disk; read_transcript opens the file by path and could
    // otherwise see it cut short.
    out.close();
    auto reading = read_transcript(file, true);
    // ASSERT macros need a void function, so a failed read is recorded here and an empty reading
    // returned, which lets the caller's own checks go on.
    EXPECT_TRUE(reading) << (reading ? "" : reading.error().message);
    return reading ? *reading : TranscriptReading{};
}

// The pointer borrows from the reading's messages, so the reading must be a named variable that
// outlives it. An unknown id gives nullptr. The const lookup of "id" requires every message to
// have that key.
const json* find(const TranscriptReading& reading, const std::string& id) {
    for (const auto& m : reading.messages) {
        if (m["id"] == id) return &m;
    }
    return nullptr;
}

const std::string kPrompt1 =
    R"({"type":"user","uuid":"u1","timestamp":"2025-01-01T10:00:00Z","message":{"content":"first"}})";
// The blocks sit at indexes 0, 1 and 2, so the tool call becomes "a1:1" and the closing text
// "a1:2". The tool's input is a bare string, not an object, to exercise the wrapping into
// {"value": "ls"}.
const std::string kToolUse =
    R"({"type":"assistant","uuid":"a1","timestamp":"2025-01-01T10:00:01Z","message":{"id":"m1","model":"x","content":[{"type":"text","text":"t"},{"type":"tool_use","id":"tu1","name":"Bash","input":"ls"},{"type":"text","text":"after"}]}})";

TEST(TranscriptConvert, AToolWithoutResultFailsWhenTheUserMovesOnButNotOnAQueuedPrompt) {
    const auto failed =
        convert({kPrompt1, kToolUse,
                 R"({"type":"user","uuid":"u2","timestamp":"2025-01-01T10:01:00Z","message":{"content":"next"}})"});
    const json* call = find(failed, "a1:1");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ((*call)["status"], "error");
    EXPECT_EQ((*call)["input"], json({{"value", "ls"}}));
    EXPECT_EQ((*call)["toolId"], "tu1");
    ASSERT_NE(find(failed, "a1:2"), nullptr) << "text after a tool call opens a new turn";
    // This is 10:01:00Z in milliseconds, the time of the second prompt u2, not of the last
    // assistant line at 10:00:01.
    EXPECT_EQ((*find(failed, "u1:run_end"))["timestamp"], 1735725660000);

    // The queued prompt arrives while the tool is still running and must not close the call.
    // Status is "error" here too, but from is_error; the output is what proves that the late
    // result reached the call. The prompts are u1 and q1, as a line carrying a tool result is not
    // counted.
    const auto queued = convert(
        {kPrompt1, kToolUse,
         R"({"type":"attachment","attachment":{"type":"queued_command","commandMode":"prompt","prompt":"later"},"uuid":"q1","timestamp":"2025-01-01T10:00:02Z"})",
         R"({"type":"user","uuid":"u3","timestamp":"2025-01-01T10:00:03Z","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","is_error":true,"content":[{"type":"text","text":"no"},{"type":"image"}]}]}})"});
    const json* done = find(queued, "a1:1");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ((*done)["status"], "error");
    EXPECT_EQ((*done)["output"], "no\n[image]");
    EXPECT_EQ(queued.prompts, 2);
}

// An assistant line flagged as an API error becomes a notice under its plain uuid, without a block
// index, and its text is trimmed. Its 5 input tokens must not reach the run's usage. A system line
// without text falls back to "API error". No second prompt follows, so the run is closed by the
// end of the transcript.
TEST(TranscriptConvert, ApiErrorsBecomeNoticesWithoutUsage) {
    const auto reading = convert(
        {kPrompt1,
         R"({"type":"assistant","uuid":"a9","isApiErrorMessage":true,"timestamp":"2025-01-01T10:00:01Z","message":{"id":"m9","model":"x","content":[{"type":"text","text":" overloaded "}],"usage":{"input_tokens":5}}})",
         R"({"type":"system","subtype":"api_error","uuid":"s1","level":"warning","timestamp":"2025-01-01T10:00:02Z"})"});
    const json* notice = find(reading, "a9");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ((*notice)["kind"], "system_notice");
    EXPECT_EQ((*notice)["text"], "overloaded");
    EXPECT_EQ((*notice)["title"], "API error");
    const json* system = find(reading, "s1");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ((*system)["level"], "warning");
    EXPECT_EQ((*system)["text"], "API error");
    EXPECT_FALSE(find(reading, "u1:run_end")->contains("usage"));
}

TEST(TranscriptConvert, TitlesAndPromptsFollowTheirRules) {
    struct Case {
        std::vector<std::string> lines;
        std::string title;
        std::int64_t prompts;
    };
    // The rules in order: a closed reminder is cut out, while an unclosed one swallows the rest
    // and leaves no prompt; meta lines don't count and the later summary wins; a blank custom
    // title doesn't erase an earlier one, nor does an AI title replace it; 100 characters become
    // 79 plus an ellipsis, 80 in all; a slash command with empty arguments counts as a prompt and
    // gives its name as title.
    for (
        const Case& c :
        {Case{
             {R"({"type":"user","timestamp":"2025-01-01T10:00:00Z","message":{"content":"<system-reminder>x</system-reminder>hello"}})"},
             "hello",
             1},
         Case{{R"({"type":"user","timestamp":"2025-01-01T10:00:00Z","message":{"content":"<system-reminder>only"}})"},
              "Claude Code session",
              0},
         Case{{R"({"type":"user","isMeta":true,"message":{"content":"meta"}})", R"({"type":"summary","summary":"one"})",
               R"({"type":"summary","summary":"two"})"},
              "two",
              0},
         Case{{R"({"type":"custom-title","customTitle":"Mine"})", R"({"type":"custom-title","customTitle":"  "})",
               R"({"type":"ai-title","aiTitle":"AI"})"},
              "Mine",
              0},
         Case{{R"({"type":"user","message":{"content":")" + std::string(100, 'w') + R"("}})"},
              std::string(79, 'w') + "\u2026",
              1},
         Case{
             {R"({"type":"mode","message":{"content":"skipped"}})",
              R"({"type":"user","message":{"content":"<command-name>/review</command-name><command-args></command-args>"}})"},
             "/review",
             1}}) {
        const auto reading = convert(c.lines);
        EXPECT_EQ(reading.title, c.title) << c.lines.front();
        EXPECT_EQ(reading.prompts, c.prompts) << c.lines.front();
    }
}

}  // namespace
}  // namespace quorvane::server
