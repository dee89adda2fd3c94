// The raw log of streamed answers: file name, header, data lines, and two
// logs started in the same second.
#include <gtest/gtest.h>

#include <ctime>

#include "quorvane/sdk/sse_raw_log.hpp"
#include "quorvane/sdk/stream_parser.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "stream_support.hpp"

namespace quorvane::sdk {
namespace {

using namespace std::chrono;

// Local time is read from TZ; the tests pin it.
class SseRawLogTest : public ::testing::Test {
protected:
    SseRawLogTest() : tz_("TZ", "UTC") { tzset(); }
    static system_clock::time_point at(sys_days day, seconds time, nanoseconds fraction = {}) {
        return system_clock::time_point(
            duration_cast<system_clock::duration>(day.time_since_epoch() + time + fraction));
    }
    quorvane::testing::ScopedEnv tz_;
    quorvane::testing::TempDir dir_;
};

TEST_F(SseRawLogTest, NameAndTimeForms) {
    auto t = at(sys_days{2025y / 1 / 2}, 3h + 4min + 5s);
    EXPECT_EQ(sse_raw_log_name("provider/model-x", t), "sse_raw_provider_model-x_20250102_030405.log");
    struct Case {
        nanoseconds fraction;
        std::string text;
    };
    const Case cases[] = {
        {0ns, "2025-01-02 03:04:05 +00:00"},
        {120ms, "2025-01-02 03:04:05.120 +00:00"},
        {123456us, "2025-01-02 03:04:05.123456 +00:00"},
        {123456789ns, "2025-01-02 03:04:05.123456789 +00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sse_raw_log_time(at(sys_days{2025y / 1 / 2}, 3h + 4min + 5s, c.fraction)), c.text);
}

TEST_F(SseRawLogTest, HeaderThenOneLinePerPayloadThroughTheAssembler) {
    auto t = at(sys_days{2025y / 1 / 2}, 3h + 4min + 5s);
    auto log = SseRawLog::create(dir_ / "data/logs", "provider/model-x", ReasoningFormat::ThinkTags, t);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->path(), dir_ / "data/logs/sse_raw_provider_model-x_20250102_030405.log");
    {
        StreamAssembler assembler(
            ReasoningFormat::ThinkTags, "provider/model-x", [](llm_core::StreamEvent) {}, &*log);
        assembler.push(": comment\n" + testing::content_chunk("hi") + "event: x\n" + testing::sse("[DONE]"));
    }
    log->close();
    EXPECT_EQ(quorvane::testing::read_file(dir_ / "data/logs/sse_raw_provider_model-x_20250102_030405.log"),
              "# Model: provider/model-x\n"
              "# Reasoning format: ThinkTags\n"
              "# Time: 2025-01-02 03:04:05 +00:00\n"
              "---\n"
              "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"hi\"}}]}\n"
              "data: [DONE]\n");
}

TEST_F(SseRawLogTest, TwoLogsInOneSecondGetDistinctFiles) {
    auto t = at(sys_days{2025y / 1 / 2}, 3h + 4min + 5s);
    auto first = SseRawLog::create(dir_.path(), "m", ReasoningFormat::None, t);
    auto second = SseRawLog::create(dir_.path(), "m", ReasoningFormat::None, t + 300ms);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->path().filename(), "sse_raw_m_20250102_030405.log");
    EXPECT_EQ(second->path().filename(), "sse_raw_m_20250102_030405_1.log");
    first->write_data("one");
    first->close();
    second->close();
    EXPECT_NE(quorvane::testing::read_file(first->path()).find("data: one\n"), std::string::npos);
}

TEST_F(SseRawLogTest, NamesThatCannotBeFilesGiveNoLog) {
    auto t = system_clock::now();
    EXPECT_FALSE(SseRawLog::create(dir_.path(), std::string("a\0b", 3), ReasoningFormat::None, t));
    EXPECT_FALSE(SseRawLog::create(dir_.path(), std::string(300, 'm'), ReasoningFormat::None, t));
    // The folder cannot be made where a file stands.
    dir_.write("blocked", "");
    EXPECT_FALSE(SseRawLog::create(dir_ / "blocked/logs", "m", ReasoningFormat::None, t));
}

TEST_F(SseRawLogTest, SwitchedByTheEnvironment) {
    {
        quorvane::testing::ScopedEnv off("QUORVANE_SSE_LOG", std::nullopt);
        EXPECT_FALSE(sse_raw_log("m", ReasoningFormat::None));
    }
    quorvane::testing::ScopedEnv bad("QUORVANE_SSE_LOG", "\xff");
    EXPECT_FALSE(sse_raw_log("m", ReasoningFormat::None));
}

}  // namespace
}  // namespace quorvane::sdk
