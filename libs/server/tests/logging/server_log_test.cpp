#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "quorvane/base/log.hpp"
#include "quorvane/server/logging/log_ship.hpp"
#include "quorvane/server/common/panics.hpp"
#include "quorvane/server/logging/server_log.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

using spdlog::level::level_enum;

TEST(ServerLogFilter, ErrorCatchAllWithTheVariablesDirectives) {
    struct Case {
        const char* text;
        const char* target;
        level_enum expected;
    } cases[] = {
        {"", "quorvane_server", level_enum::err},
        {"quorvane_server=info", "quorvane_server", level_enum::info},
        {"quorvane_server=info", "quorvane_server::routes", level_enum::info},
        {"quorvane_server=info", "quorvane_core", level_enum::err},
        {"quorvane_server=nonsense,quorvane_core=debug", "quorvane_core", level_enum::debug},
        {"quorvane_server=nonsense,quorvane_core=debug", "quorvane_server", level_enum::err},
        {" quorvane_core=warn , =info", "quorvane_core::store", level_enum::warn},
        {"quorvane_tasks", "quorvane_tasks", level_enum::trace},
        {"warn", "anything", level_enum::warn},
    };
    for (const auto& c : cases) EXPECT_EQ(server_log_filter(c.text).level_for(c.target), c.expected) << c.text;

    std::vector<std::string> skipped;
    server_log_filter("a=loud,b=info,=warn", &skipped);
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_TRUE(skipped[0].starts_with("ignoring `a=loud`")) << skipped[0];
}

TEST(ServerLogRotation, OnlyALogLargerThanTheLimitMovesAside) {
    testing::TempDir dir;
    const auto log = dir / "server.log";
    const auto old = dir / "server.log.1";

    dir.write("server.log", "");
    std::filesystem::resize_file(log, kServerLogRotateBytes);
    rotate_server_log(dir.path());
    EXPECT_EQ(std::filesystem::file_size(log), kServerLogRotateBytes);
    EXPECT_FALSE(std::filesystem::exists(old));

    dir.write("server.log.1", "older generation");
    std::filesystem::resize_file(log, kServerLogRotateBytes + 1);
    rotate_server_log(dir.path());
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(std::filesystem::file_size(old), kServerLogRotateBytes + 1);

    rotate_server_log(dir.path());  // no server.log: nothing happens
    EXPECT_TRUE(std::filesystem::exists(old));
}

TEST(ServerLogLine, TimeLevelAndMessage) {
    const auto t =
        std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) + std::chrono::microseconds(1234);
    EXPECT_EQ(format_log_line(t, level_enum::warn, "disk full", false),
              "2023-11-14T22:13:20.001234Z  WARN disk full\n");
    EXPECT_EQ(format_log_line(t, level_enum::err, "x", false), "2023-11-14T22:13:20.001234Z ERROR x\n");
    EXPECT_EQ(format_log_line(t, level_enum::info, "x", true),
              "\x1b[2m2023-11-14T22:13:20.001234Z\x1b[0m \x1b[32m INFO\x1b[0m x\n");
}

class ServerLogSetUp : public ::testing::Test {
protected:
    void TearDown() override {
        // Leave the process with a quiet log for the other tests.
        ServerLogSetup quiet;
        quiet.stderr_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        init_server_log_with(quiet);
    }

    std::string read_stderr() const { return testing::read_file(dir / "stderr.txt"); }
    int stderr_file() {
        stderr_fd = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        return stderr_fd;
    }

    testing::TempDir dir;
    int stderr_fd = -1;
};

TEST_F(ServerLogSetUp, WithoutAFilterOnlyErrorsReachTheFileAndStandardError) {
    ServerLogSetup setup;
    setup.logs_dir = dir.path();
    setup.stderr_fd = stderr_file();
    ASSERT_TRUE(init_server_log_with(setup));
    base::logger("quorvane_server")->warn("a warning");
    base::logger("quorvane_server")->info("some info");
    base::logger("quorvane_server::x")->error("an error");
    const std::string file = testing::read_file(dir / "server.log");
    EXPECT_EQ(file.find("a warning"), std::string::npos);
    EXPECT_EQ(file.find("some info"), std::string::npos);
    EXPECT_TRUE(file.ends_with(" ERROR an error\n")) << file;
    EXPECT_EQ(read_stderr(), file);
    EXPECT_EQ(read_stderr().find('\x1b'), std::string::npos);
}

TEST_F(ServerLogSetUp, WithoutAFilterShippableLinesStillReachTheCaptureLayer) {
    ServerLogSetup setup;
    setup.logs_dir = dir.path();
    setup.stderr_fd = stderr_file();
    ASSERT_TRUE(init_server_log_with(setup));
    auto shipper = std::make_shared<LogShipper>();
    auto sink = make_log_ship_sink(shipper);
    base::add_log_sink(sink);
    base::logger("quorvane_server")->warn("a warning");
    base::logger("quorvane_server::slow_requests")->info("slow request: GET /api/x took 3 s");
    base::logger("quorvane_server")->info("an ordinary info line");
    base::logger("quorvane_server")->debug("a debug line");
    base::remove_log_sink(sink);
    EXPECT_EQ(shipper->queued(), 2u);
    EXPECT_EQ(testing::read_file(dir / "server.log"), "");
}

TEST_F(ServerLogSetUp, DirectivesOpenTargetsAndAppendAcrossStarts) {
    dir.write("server.log", "earlier run\n");
    ServerLogSetup setup;
    setup.filter = "quorvane_server=debug";
    setup.logs_dir = dir.path();
    setup.stderr_fd = stderr_file();
    ASSERT_TRUE(init_server_log_with(setup));
    base::logger("quorvane_server::routes")->debug("debug line");
    base::logger("quorvane_core")->info("core info");
    const std::string file = testing::read_file(dir / "server.log");
    EXPECT_TRUE(file.starts_with("earlier run\n"));
    EXPECT_NE(file.find("DEBUG debug line"), std::string::npos);
    EXPECT_EQ(file.find("core info"), std::string::npos);
}

TEST_F(ServerLogSetUp, AnUnopenableFileFallsBackToStandardErrorAndSaysSo) {
    dir.write("not-a-folder", "x");
    ServerLogSetup setup;
    setup.filter = "quorvane_server=info";
    setup.logs_dir = dir / "not-a-folder";
    setup.stderr_fd = stderr_file();
    EXPECT_FALSE(init_server_log_with(setup));
    EXPECT_NE(read_stderr().find("INFO server.log could not be opened; this run's log is on stderr only"),
              std::string::npos);
}

TEST_F(ServerLogSetUp, PanicLinesReachTheFile) {
    ServerLogSetup setup;
    setup.logs_dir = dir.path();
    setup.stderr_fd = stderr_file();
    ASSERT_TRUE(init_server_log_with(setup));
    std::thread worker([] {
        ::pthread_setname_np(::pthread_self(), "file-watcher");
        log_panic("watch.cpp:7", "index out of range");
    });
    worker.join();
    const std::string file = testing::read_file(dir / "server.log");
    EXPECT_NE(file.find(" ERROR panic at watch.cpp:7 on thread file-watcher: index out of range\n"), std::string::npos)
        << file;
}

}  // namespace
}  // namespace quorvane::server
