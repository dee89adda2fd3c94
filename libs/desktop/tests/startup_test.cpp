// Start-up pieces: the server's output lines, the runner's location, the
// media plugins' folder, the local token, readiness and stopping the children.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "quorvane/desktop/commands/states.hpp"
#include "quorvane/desktop/startup/forwarding.hpp"
#include "quorvane/desktop/startup/media_plugins.hpp"
#include "quorvane/desktop/startup/runner_location.hpp"
#include "quorvane/desktop/startup/sidecars.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace quorvane::desktop {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Runs the pieces through one splitter as if each were a separate read, and returns the lines.
// finish() hands out a last line that had no line end.
std::vector<std::string> split(const std::vector<std::string>& pieces) {
    ServerLogLines lines;
    std::vector<std::string> out;
    auto emit = [&](const std::string& line) { out.push_back(line); };
    for (const auto& piece : pieces) lines.feed(piece, emit);
    lines.finish(emit);
    return out;
}

TEST(ServerLogLines, LineEndsAreDroppedAsThePageExpects) {
    using Lines = std::vector<std::string>;
    // A line end is the LF and at most one CR before it. "b\r\r\n" therefore keeps one CR, and a
    // CR in the middle of a line is ordinary text.
    EXPECT_EQ(split({"a\r\nb\r\r\n\nlone\rcr\nlast"}), (Lines{"a", "b\r", "", "lone\rcr", "last"}));
    EXPECT_EQ(split({"sp", "lit\r", "\nx\n"}), (Lines{"split", "x"}));  // CR and LF in different reads
    // A lone line end is one empty line, while empty input is no line at all.
    EXPECT_EQ(split({"\n"}), (Lines{""}));
    EXPECT_EQ(split({""}), (Lines{}));
    const std::string long_line(20000, 'x');
    // A line of 20000 characters that spans two reads comes out whole, neither cut nor split at
    // the read boundary.
    EXPECT_EQ(split({long_line.substr(0, 8192), long_line.substr(8192) + "\n"}), (Lines{long_line}));
    // Neither byte is valid UTF-8. Each becomes its own U+FFFD, written EF BF BD, so that the line
    // can be put into JSON.
    EXPECT_EQ(server_log_line("stderr", "\xff\xfe")["line"], "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(server_log_line("stderr", "e1").dump(), R"({"stream":"stderr","line":"e1"})");
}

TEST(RunnerLocation, TheCheckoutRunnerThenTheShippedOnes) {
    testing::TempDir dir;
    const auto checkout_runner = dir.write("co/sdk-runner/runner.mjs", "");
    // The runner is found from the folder above "target", whatever the depth of the program below
    // it. The folder name is matched by case, so "Target" finds nothing.
    EXPECT_EQ(find_checkout_runner(dir / "co/target/release/quorvane_desktop"), checkout_runner);
    EXPECT_EQ(find_checkout_runner(dir / "co/target/debug/deps/x"), checkout_runner);
    EXPECT_FALSE(find_checkout_runner(dir / "co/Target/release/quorvane_desktop"));
    EXPECT_FALSE(find_checkout_runner(dir / "other/target/release/quorvane_desktop"));
    EXPECT_FALSE(find_checkout_runner("/usr/bin/quorvane_desktop"));

    const auto beside = dir.write("app/bin/sdk-runner/runner.mjs", "");
    const auto under_lib = dir.write("app/lib/Quorvane Studio/sdk-runner/runner.mjs", "");
    // With both runners present, the one beside the program wins over the one under lib. That is
    // why the file is removed before the second check.
    EXPECT_EQ(find_shipped_runner(dir / "app/bin/quorvane_desktop"), beside);
    stdfs::remove(beside);
    // The path is returned as it was put together, with its ".." still in place, so the expected
    // path has to be spelled the same way.
    EXPECT_EQ(find_shipped_runner(dir / "app/bin/quorvane_desktop"),
              dir / "app/bin/../lib/Quorvane Studio/sdk-runner/runner.mjs");
    (void)under_lib;
    // This program has no runner beside it or under a lib folder, so the search ends at the
    // checkout's runner.
    EXPECT_EQ(find_shipped_runner(dir / "co/target/release/quorvane_desktop"), checkout_runner);
}

TEST(RunnerLocation, OnlyAnotherInstallationsRunnerIsForeign) {
    const stdfs::path installed = "/opt/other/lib/Quorvane Studio/sdk-runner/runner.mjs";
    // The parts are listed from the last one backwards. A shorter path gives fewer than asked for,
    // and the root counts as a part.
    EXPECT_EQ(last_components(installed, 4),
              (std::vector<std::string>{"runner.mjs", "sdk-runner", "Quorvane Studio", "lib"}));
    EXPECT_EQ(last_components("/a", 4), (std::vector<std::string>{"a", "/"}));
    // A path with the installed layout is foreign unless it equals this installation's own runner.
    // Having no runner of one's own does not make it acceptable.
    EXPECT_TRUE(is_foreign_runner(installed, std::nullopt));
    EXPECT_TRUE(is_foreign_runner(installed, stdfs::path("/opt/mine/lib/Quorvane Studio/sdk-runner/runner.mjs")));
    EXPECT_FALSE(is_foreign_runner(installed, installed));
    // This path lacks the installed tail, so it counts as the user's own choice. The next check
    // shows that the tail is compared by case.
    EXPECT_FALSE(is_foreign_runner("/home/ann/dev/runner/runner.mjs", std::nullopt));
    EXPECT_FALSE(is_foreign_runner("/opt/other/lib/quorvane studio/sdk-runner/runner.mjs", std::nullopt));
}

TEST(RunnerLocation, SettlingKeepsACustomRunnerAndDropsAForeignOne) {
    testing::TempDir dir;
    const auto program = dir / "app/bin/quorvane_desktop";
    {
        testing::ScopedEnv env("QUORVANE_SDK_RUNNER", "/home/ann/dev/runner.mjs");
        // No shipped runner exists in the folder yet. The custom path is kept here, and in the
        // next block the foreign one is removed with nothing to replace it.
        settle_sdk_runner_env(program);
        EXPECT_STREQ(std::getenv("QUORVANE_SDK_RUNNER"), "/home/ann/dev/runner.mjs");
    }
    {
        testing::ScopedEnv env("QUORVANE_SDK_RUNNER", "/opt/other/lib/Quorvane Studio/sdk-runner/runner.mjs");
        settle_sdk_runner_env(program);
        EXPECT_EQ(std::getenv("QUORVANE_SDK_RUNNER"), nullptr);
    }
    // Written after the first two blocks, which depend on there being no runner to fall back on.
    const auto shipped = dir.write("app/bin/sdk-runner/runner.mjs", "");
    {
        testing::ScopedEnv env("QUORVANE_SDK_RUNNER", std::nullopt);
        settle_sdk_runner_env(program);
        EXPECT_EQ(std::getenv("QUORVANE_SDK_RUNNER"), shipped.string());
    }
}

TEST(MediaPlugins, TheShippedFolderGoesFirstOnThePluginPathGStreamerReads) {
    testing::TempDir dir;
    const auto program = dir.write("app/bin/quorvane_desktop", "");
    EXPECT_FALSE(find_media_plugins(program));
    std::filesystem::create_directories(dir / "app/lib/Quorvane Studio/gstreamer-1.0");
    // Kept with the ".." because the search returns the joined path unchanged.
    const auto under_lib = dir / "app/bin/../lib/Quorvane Studio/gstreamer-1.0";
    EXPECT_EQ(find_media_plugins(program), under_lib);
    // From here on both folders exist, and the one beside the program is preferred. The cases
    // below therefore expect that one.
    std::filesystem::create_directories(dir / "app/bin/gstreamer-1.0");
    const auto beside = dir / "app/bin/gstreamer-1.0";
    EXPECT_EQ(find_media_plugins(program), beside);

    struct Case {
        std::optional<std::string> plain, versioned;  // before
        std::optional<std::string> plain_after, versioned_after;
    };
    const std::string mine = beside.string();
    // An empty variable is treated like an unset one, so no stray ":" is added. Otherwise the old
    // value is kept behind the shipped folder. With both variables set, just the versioned one
    // changes.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, std::nullopt, mine, std::nullopt},
             {"", std::nullopt, mine, std::nullopt},
             {"/opt/gst", std::nullopt, mine + ":/opt/gst", std::nullopt},
             // GStreamer reads only the versioned name when it is set.
             {"/opt/gst", "/opt/gst1", "/opt/gst", mine + ":/opt/gst1"},
         }) {
        testing::ScopedEnv plain("GST_PLUGIN_PATH", c.plain);
        testing::ScopedEnv versioned("GST_PLUGIN_PATH_1_0", c.versioned);
        settle_media_plugin_path(program);
        // Tells an unset variable from an empty one, which a plain string could not.
        auto read = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
        EXPECT_EQ(read("GST_PLUGIN_PATH"), c.plain_after) << c.plain.value_or("(unset)");
        EXPECT_EQ(read("GST_PLUGIN_PATH_1_0"), c.versioned_after) << c.versioned.value_or("(unset)");
    }
    {
        testing::ScopedEnv plain("GST_PLUGIN_PATH", "/opt/gst");
        // Without a program path, or with no plugin folder near it, the user's value is left as it
        // was.
        settle_media_plugin_path(std::nullopt);
        settle_media_plugin_path(dir / "elsewhere/quorvane_desktop");
        EXPECT_STREQ(std::getenv("GST_PLUGIN_PATH"), "/opt/gst");
    }
}

TEST(Sidecars, TheLocalTokenIsTwoVersion4UuidsInHex) {
    const auto token = new_local_token();
    ASSERT_EQ(token.size(), 64u);
    // Two UUIDs of 32 hex digits without dashes make 64 characters. The version digit is at index
    // 12 of each, so the second is at 32 + 12 = 44. Index 16 holds the variant, which is 8, 9, a
    // or b.
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(token[12], '4');
    EXPECT_EQ(token[44], '4');
    EXPECT_NE(std::string("89ab").find(token[16]), std::string::npos);
    EXPECT_NE(new_local_token(), token);
}

TEST(Sidecars, ReadinessIsAConnectionWithinTheBudget) {
    const auto port = free_loopback_port();
    ASSERT_TRUE(port);
    EXPECT_NE(*port, 0);
    // Nobody listens on the port just found, so the wait uses up its budget and reports false.
    EXPECT_FALSE(wait_until_listening(*port, 300ms));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free one. getsockname below reads back which it was.
    address.sin_port = htons(0);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // accept() is not needed: the system completes connections to a listening socket by itself and
    // keeps them in the backlog.
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    EXPECT_TRUE(wait_until_listening(ntohs(address.sin_port), 5s));
    ::close(fd);
}

TEST(Sidecars, StoppingEndsEveryChildEvenOneThatIgnoresSigterm) {
    ManagedStates states;
    register_default_states(states);
    base::SpawnOptions options;
    options.stdout_mode = options.stderr_mode = base::Stdio::Null;
    // The shell ignores SIGTERM and loops for ever, so a polite request cannot end it and SIGKILL
    // is needed.
    auto stubborn = spawn_tied({"sh", "-c", "trap '' TERM; while :; do sleep 0.05; done"}, options);
    auto polite = spawn_tied({"sleep", "60"}, options);
    ASSERT_TRUE(stubborn && polite);
    // The ids are read before the children are moved into their slots, because the local objects
    // must not be used for that afterwards.
    const pid_t stubborn_pid = stubborn->pid(), polite_pid = polite->pid();
    states.get<ServerProcess>()->put(std::move(*stubborn));
    states.get<VizedeProcess>()->put(std::move(*polite));
    const auto started = std::chrono::steady_clock::now();
    stop_sidecars(states);
    // Well below the 60 seconds the second child would sleep, so passing means that it was ended
    // and did not run out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(testing::process_ended(stubborn_pid));
    EXPECT_TRUE(testing::process_ended(polite_pid));
    EXPECT_FALSE(states.get<ServerProcess>()->holds());
    stop_sidecars(states);  // a second call finds nothing
}

// A child that ended on its own is reaped once through its slot and stays
// there reaped; the stop then empties the slot without touching its pid.
TEST(Sidecars, AChildThatEndedIsReapedOnceAndTheStopLeavesIt) {
    ManagedStates states;
    register_default_states(states);
    base::SpawnOptions options;
    options.stdout_mode = options.stderr_mode = base::Stdio::Null;
    auto child = spawn_tied({"sh", "-c", "exit 3"}, options);
    ASSERT_TRUE(child);
    auto slot = states.get<RaduProcess>();
    EXPECT_FALSE(slot->reap_if_ended());  // empty
    slot->put(std::move(*child));
    auto watch = slot->exit_watch();
    ASSERT_TRUE(watch);
    pollfd p{watch->second.get(), POLLIN, 0};
    // The watch's descriptor becomes readable when the child ends. Waiting on it does not reap the
    // child, so the exit code is still there for the next step.
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    auto status = slot->reap_if_ended();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 3);
    // The first call took the exit status. A second one finds nothing to reap, and no new watch is
    // given for a child already reaped, yet the slot still holds it until the stop.
    EXPECT_FALSE(slot->reap_if_ended());
    EXPECT_FALSE(slot->exit_watch());
    EXPECT_TRUE(slot->holds());
    stop_sidecars(states);
    EXPECT_FALSE(slot->holds());
}

}  // namespace
}  // namespace quorvane::desktop
