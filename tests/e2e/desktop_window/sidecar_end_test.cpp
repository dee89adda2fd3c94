// A child the desktop started that ends on its own while the window is open:
// the real quorvane_server, quorvane_radu and quorvane_vizede (through
// wrappers that note their pid and arguments, then exec the program) beside a
// copy of the desktop. Before, the ended child stayed a zombie until the
// studio closed. Now it is reaped at once with one line saying how it ended,
// it is not started again, the others go on, and the later stop still ends
// the others.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include "desktop_support.hpp"
#include "quorvane/testing/private_network.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace qv_desktop_e2e {
namespace {

using quorvane::testing::TempDir;
using quorvane::testing::wait_until;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

struct Sidecar {
    const char* name;
    const char* program;
};

const Sidecar kSidecars[] = {
    {"quorvane_server", QV_SERVER_BIN}, {"quorvane_radu", QV_RADU_BIN}, {"quorvane_vizede", QV_VIZEDE_BIN}};

void PrintTo(const Sidecar& sidecar, std::ostream* out) { *out << sidecar.name; }

using quorvane::testing::process_state;

bool running(pid_t pid) { return !quorvane::testing::process_ended(pid); }

class SidecarEnd : public ::testing::TestWithParam<Sidecar> {
protected:
    void SetUp() override {
        if (!quorvane::testing::in_private_network()) GTEST_SKIP() << "needs a private network namespace (8010, 8056)";
        ASSERT_TRUE(x_.ok()) << "no Xvfb";
        stdfs::create_directories(dir_ / "home");
        stdfs::create_directories(dir_ / "rec");
    }

    // The pid the wrapper of `name` noted (the program's, after its exec).
    std::optional<pid_t> pid_of(const std::string& name) {
        std::ifstream in(dir_ / "rec" / name);
        pid_t pid = 0;
        if (in >> pid) return pid;
        return std::nullopt;
    }

    XServer x_;
    TempDir dir_;
};

TEST_P(SidecarEnd, AChildThatEndsOnItsOwnIsReapedAtOnceAndNotStartedAgain) {
    const Sidecar victim = GetParam();
    const auto program = install_desktop(dir_ / "app", {});
    for (const auto& sidecar : kSidecars) {
        const auto wrapper = dir_ / "app" / sidecar.name;
        std::ofstream(wrapper) << "#!/bin/sh\necho \"$$ $*\" > '" << (dir_ / "rec" / sidecar.name).string()
                               << "'\nexec '" << sidecar.program << "' \"$@\"\n";
        ::chmod(wrapper.c_str(), 0755);
    }
    Desktop desktop(program, x_,
                    {{"HOME", (dir_ / "home").string()},
                     {"QUORVANE_LOG", std::nullopt},
                     {"QUORVANE_DESKTOP_DEV", std::nullopt},
                     {"QUORVANE_API_URL", "http://127.0.0.1:9/api/"},
                     {"QUORVANE_RUN_API_URL", std::nullopt},
                     {"QUORVANE_SDK_RUNNER", std::nullopt}});
    ASSERT_TRUE(desktop.started());
    // The window opens once every child has been started and waited for.
    ASSERT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 180s)) << desktop.stderr_text();
    std::map<std::string, pid_t> pids;
    for (const auto& sidecar : kSidecars) {
        auto pid = pid_of(sidecar.name);
        ASSERT_TRUE(pid) << sidecar.name << " was not started\n" << desktop.stderr_text();
        ASSERT_TRUE(running(*pid)) << sidecar.name << "\n" << desktop.stderr_text();
        pids[sidecar.name] = *pid;
    }
    const pid_t pid = pids[victim.name];

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const bool reaped = wait_until([&] { return !process_state(pid).has_value(); }, 30s);
    EXPECT_TRUE(reaped) << victim.name << " (pid " << pid << ") is still in /proc in state "
                        << process_state(pid).value_or('?') << " while the desktop runs";
    const std::string ended = "[sidecar] " + std::string(victim.name) + " (pid " + std::to_string(pid) +
                              ") ended (signal 9) — not started again";
    EXPECT_TRUE(wait_until([&] { return desktop.stderr_text().find(ended) != std::string::npos; }, 30s))
        << desktop.stderr_text();

    EXPECT_FALSE(desktop.child().has_exited()) << desktop.stderr_text();
    for (const auto& sidecar : kSidecars) {
        const std::string starting = "[sidecar] starting " + (dir_ / "app" / sidecar.name).string();
        EXPECT_EQ(count(desktop.stderr_text(), starting), 1u) << sidecar.name << "\n" << desktop.stderr_text();
        EXPECT_EQ(pid_of(sidecar.name), pids[sidecar.name]) << sidecar.name << " was started again";
        if (sidecar.name != std::string(victim.name)) {
            EXPECT_TRUE(running(pids[sidecar.name])) << sidecar.name << "\n" << desktop.stderr_text();
        }
    }

    ASSERT_TRUE(desktop.child().signal(SIGTERM));
    auto status = desktop.child().wait_for(60s);
    ASSERT_TRUE(status) << "still running 60 s after SIGTERM";
    EXPECT_EQ(status->code, 0) << "signal " << status->signal.value_or(0) << "; " << desktop.stderr_text();
    for (const auto& sidecar : kSidecars)
        EXPECT_TRUE(wait_until([&] { return quorvane::testing::process_ended(pids[sidecar.name]); }, 30s))
            << sidecar.name;
    EXPECT_EQ(count(desktop.stderr_text(), ") ended ("), 1u) << desktop.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Children, SidecarEnd, ::testing::ValuesIn(kSidecars),
                         [](const ::testing::TestParamInfo<Sidecar>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv_desktop_e2e
