// The task daemon's token handed to the page (vizede_token), with the
// daemon's fixed port 127.0.0.1:8056 held first by this user's program or by
// another user's: in this test's own network namespace, so the port is its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/private_network.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using json = nlohmann::json;

// A socket listening on 127.0.0.1:<port>, made under the effective user `uid`
// (a socket is its creator's); -1 when it could not be made.
int listen_as(uid_t uid, std::uint16_t port) {
    if (::seteuid(uid) != 0) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0;
    (void)::seteuid(0);
    if (!bound) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(DesktopCallDaemonPort, TheDaemonsTokenGoesToThePageOnlyWhileTheListenerIsThisUsers) {
    if (!quorvane::testing::in_private_network()) GTEST_SKIP() << "needs a private network namespace";
    if (::geteuid() != 0) GTEST_SKIP() << "needs to make a socket as another user";
    quorvane::testing::TempDir dir;
    dir.write("home/.quorvane/tasks/door-token", "x-quorvane-tasksd-token: abc\n");
    struct Case {
        const char* what;
        uid_t listener;
        json token;
    };
    const Case cases[] = {
        {"this user's daemon", ::geteuid(), "abc"},
        {"another user's program", 65534, nullptr},
    };
    for (const Case& c : cases) {
        const int fd = listen_as(c.listener, 8056);
        ASSERT_GE(fd, 0) << c.what;
        quorvane::base::CommandOptions options;
        options.stdin_data = json{{"id", 1}, {"cmd", "vizede_token"}}.dump() + "\n";
        options.timeout = std::chrono::seconds(60);
        options.spawn.env = {{"HOME", (dir.path() / "home").string()}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
        auto ran = quorvane::base::run_command({QV_DESKTOP_CALL_BIN}, options);
        ::close(fd);
        ASSERT_TRUE(ran) << ran.error().message;
        const json answer = json::parse(ran->stdout_text.substr(0, ran->stdout_text.find('\n')));
        EXPECT_EQ(answer.at("ok"), c.token) << c.what << ": " << ran->stdout_text;
        EXPECT_EQ(ran->stderr_text.find("abc"), std::string::npos) << c.what;
    }
}

}  // namespace
