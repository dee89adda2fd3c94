/*
 * Checks how a filter string picks a level for each logger name, and how init_logging applies that
 * filter, opens the file and rotates it. Logger names are paths joined by "::", and the longest
 * matching filter entry decides. Sinks and settings are shared by the whole process, so a test
 * that adds its own sink takes it out again, and the fixture resets the rest.
 */
#include "quorvane/base/log.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "quorvane/base/file_io.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::base {
namespace {
namespace fs = std::filesystem;
using quorvane::testing::TempDir;
using spdlog::level::level_enum;

// Puts logging back to its default after each test (state is process-wide).
class Logging : public ::testing::Test {
protected:
    // Runs after the test body's locals are gone, so it cannot stand in for removing a sink that
    // writes to a local stream.
    void TearDown() override { ASSERT_TRUE(init_logging({})); }
};

TEST_F(Logging, FilterLevelsByLongestTargetPrefix) {
    // The spaces around entries are deliberate, as they must not become part of a target or level.
    auto filter = parse_log_filter("warn, quorvane_core=debug ,quorvane_core::indexer=trace,quorvane_server=off");
    ASSERT_TRUE(filter) << filter.error().message;
    struct Case {
        const char* target;
        level_enum level;
    } cases[] = {
        {"other", level_enum::warn},
        {"quorvane_core", level_enum::debug},
        {"quorvane_core::store", level_enum::debug},
        {"quorvane_core::indexer", level_enum::trace},
        {"quorvane_core::indexer::queue", level_enum::trace},
        {"quorvane_corex", level_enum::warn},
        {"quorvane_server::routes", level_enum::off},
    };
    // An entry covers its own target and whatever follows it after "::", so quorvane_corex gets
    // the default warn although it begins with quorvane_core.
    for (const auto& c : cases) EXPECT_EQ(filter->level_for(c.target), c.level) << c.target;

    // A lone word that is not a level is read as a target and turned fully on, at trace, while
    // other targets stay at info. A lone level name, in upper case too, sets the default instead.
    auto bare = parse_log_filter("quorvane_tasks");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->level_for("quorvane_tasks::runner"), level_enum::trace);
    EXPECT_EQ(bare->level_for("x"), level_enum::info);
    EXPECT_EQ(parse_log_filter("")->default_level, level_enum::info);
    EXPECT_EQ(parse_log_filter("WARNING")->default_level, level_enum::warn);
    for (const char* bad : {"x=loud", "=info", "a=b=c"}) {
        auto r = parse_log_filter(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, Error::Kind::InvalidInput);
    }
}

TEST_F(Logging, FileSinkFormatsAndRotatesOnce) {
    TempDir dir;
    fs::path file = dir / "server.log";
    LogOptions options;
    options.file = file;
    options.to_stderr = false;
    options.filter = "info,noisy=error";
    options.max_file_bytes = 400;
    ASSERT_TRUE(init_logging(options));
    auto lg = logger("quorvane_core::indexer");
    lg->info("first event {}", 1);
    lg->debug("hidden");
    logger("noisy")->warn("hidden too");
    // Lines may still be buffered, so the file is read after a flush.
    flush_logs();
    std::string text = read_file(file).value();
    // One line is left of three: debug is below the default info, and warn is below the error
    // level set for `noisy`.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // 2026-01-15T12:00:00.123Z INFO quorvane_core::indexer: first event 1
    EXPECT_EQ(text.size(), std::string("2026-01-15T12:00:00.123Z INFO quorvane_core::indexer: first event 1\n").size())
        << text;
    // The date takes ten characters, so the separator before the time is at index 10.
    EXPECT_EQ(text.substr(10, 1), "T");
    EXPECT_TRUE(text.ends_with("Z INFO quorvane_core::indexer: first event 1\n")) << text;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Thirty lines of about 61 bytes come to over 1800, several times the 400 allowed per file.
    // Rotation therefore happens repeatedly, and each time the older `.1` must be replaced instead
    // of moving on to `.2`.
    for (int i = 0; i < 30; ++i) lg->warn("line {}", i);
    flush_logs();
    EXPECT_TRUE(fs::exists(dir / "server.log.1"));
    EXPECT_FALSE(fs::exists(dir / "server.log.2"));
    EXPECT_LE(fs::file_size(file), 400u);
    EXPECT_LE(fs::file_size(dir / "server.log.1"), 400u);
    EXPECT_TRUE(read_file(file).value().ends_with("WARN quorvane_core::indexer: line 29\n"));
}

TEST_F(Logging, ReinitAppliesToExistingLoggersAndSinksSeeEveryLogger) {
    auto early = logger("quorvane_relay::client");  // created before the sink and the filter
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    sink->set_pattern("%n|%l|%v");
    // Added before init_logging on purpose: setting up logging again must keep sinks that are
    // already registered.
    add_log_sink(sink);
    LogOptions options;
    options.to_stderr = false;
    options.filter = "error,quorvane_relay=debug";
    TempDir dir;
    options.file = dir / "x.log";
    ASSERT_TRUE(init_logging(options));
    early->debug("shown");
    logger("elsewhere")->warn("filtered");
    logger("elsewhere")->error("kept");
    // The sink holds a reference to `captured`, so it must be removed before that stream goes out
    // of scope.
    remove_log_sink(sink);
    early->error("after removal");
    EXPECT_EQ(captured.str(), "quorvane_relay::client|debug|shown\nelsewhere|error|kept\n");
}

TEST_F(Logging, UnopenableFileAndBadFilterStillLeaveALog) {
    LogOptions options;
    options.file = "/nonexistent-folder/server.log";
    options.to_stderr = false;
    auto st = init_logging(options);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind, Error::Kind::Io);
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    add_log_sink(sink);
    LogOptions bad_filter;
    bad_filter.filter = "x=loud";
    // A filter that cannot be parsed is reported, yet logging goes on at info, which the message
    // sent next has to show.
    EXPECT_FALSE(init_logging(bad_filter));
    logger("t")->info("still logging at info");
    remove_log_sink(sink);
    EXPECT_NE(captured.str().find("still logging at info"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::base
