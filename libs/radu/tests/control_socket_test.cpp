/*
 * Runs the control socket over real Unix sockets in a temporary folder. The tests cover who may
 * claim a socket or a jobs file, how one connection is served, and what a client reports when
 * nobody listens. Claims are held in local variables, so a claim lasts as long as its scope, and
 * the tests use that to stage both a running daemon and a dead one.
 */
#include "quorvane/radu/control_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::radu {
namespace {

using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// The members depend on each other in declaration order: the folder, then the path in it, then the
// variable that holds the path. The client calls take no path, so the variable is what leads them
// to this test's socket.
class ControlSocket : public ::testing::Test {
protected:
    TempDir dir;
    // The "run" folder is not created here; claim_socket has to make it, which is why the first
    // test can check its mode.
    std::string name = (dir / "run" / "radu.sock").string();
    ScopedEnv env{"QUORVANE_RADU_SOCKET", name};
};

TEST_F(ControlSocket, OneDaemonPerSocketAndTheFilesArePrivate) {
    auto first = claim_socket(name);
    ASSERT_TRUE(first) << joined(first.error());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // `first` is still in scope and holds the socket, so this claim must fail.
    auto second = claim_socket(name);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "another quorvane-trig daemon is already running on " + name);
    // Two entries: the message above and the cause beneath it.
    EXPECT_EQ(error_chain(second.error()).size(), 2u);
}

TEST_F(ControlSocket, ASocketLeftByADeadDaemonIsReplaced) {
    {
        auto first = claim_socket(name);
        ASSERT_TRUE(first);
    }  // closed without removing the file, as after a crash
    // Without this check the second claim could succeed simply because no old file was in its way.
    EXPECT_TRUE(std::filesystem::exists(name));
    auto again = claim_socket(name);
    EXPECT_TRUE(again) << joined(again.error());
}

TEST_F(ControlSocket, RefusesAFolderOpenToOthers) {
    // The mode given at creation depends on the umask, so chmod sets exactly 0755 afterwards.
    std::filesystem::create_directories(dir / "open");
    ::chmod((dir / "open").c_str(), 0755);
    auto claim = claim_socket((dir / "open" / "radu.sock").string());
    ASSERT_FALSE(claim);
    EXPECT_NE(joined(claim.error()).find("mode 0700"), std::string::npos) << joined(claim.error());
}

TEST_F(ControlSocket, ServesOneExchangePerConnection) {
    auto listener = claim_socket(name);
    ASSERT_TRUE(listener);
    // The server thread is detached and may outlive the test body; its copy of the pointer keeps
    // the listener alive.
    auto shared = std::make_shared<ControlListener>(std::move(*listener));
    std::thread([shared] {
        serve_control(*shared, [](const std::string& line) {
            auto request = request_from_json(line);
            Response r;
            r.kind = Response::Kind::Started;
            r.job = request ? request->job : "?";
            return response_to_json(r);
        });
    }).detach();

    EXPECT_TRUE(daemon_reachable());
    // A client that never sends its line holds up nobody.
    int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un silent_addr{};
    silent_addr.sun_family = AF_UNIX;
    std::strncpy(silent_addr.sun_path, name.c_str(), sizeof(silent_addr.sun_path) - 1);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&silent_addr), sizeof silent_addr), 0);
    // Sent while the silent client is still connected, so a server that handled connections
    // strictly one after another would be stuck here.
    auto answer = radu_client_send(Request{Request::Kind::Run, "backup"});
    ::close(silent);
    ASSERT_TRUE(answer) << joined(answer.error());
    EXPECT_EQ(answer->kind, Response::Kind::Started);
    EXPECT_EQ(answer->job, "backup");

    // Only the first line of a connection is read; text after it does not
    // turn the close into a connection reset: the answer ends in an orderly end.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, name.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Both lines go out in one write, so the second may already have arrived when the first is
    // answered. The "\r" before the line feed must not spoil the first request.
    std::string two = "{\"cmd\":\"run\",\"job\":\"one\"}\r\n{\"cmd\":\"run\",\"job\":\"two\"}\n";
    ASSERT_EQ(::write(fd, two.data(), two.size()), static_cast<ssize_t>(two.size()));
    char buf[256];
    std::string got;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    // A connection reset would make read return -1 instead of 0, even if the answer itself had
    // arrived.
    EXPECT_EQ(n, 0) << "the answer ended with: " << std::strerror(errno);
    ::close(fd);
    EXPECT_EQ(got, "{\"result\":\"started\",\"job\":\"one\"}\n");

    // A line beyond the cap is not read to its end and gets no answer.
    int big = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(big, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // There is no line feed in it, so only the cap can end the read. MSG_NOSIGNAL turns a close by
    // the server into an error result, where SIGPIPE would end the test program.
    std::string huge(kMaxControlLine + 100, 'x');
    (void)!::send(big, huge.data(), huge.size(), MSG_NOSIGNAL);
    std::string rest;
    while ((n = ::read(big, buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
    ::close(big);
    // Only the bytes count here: the loop ends on a reset as well as on an orderly end.
    EXPECT_EQ(rest, "");
}

// Nothing claims the socket in this test, so connecting fails and the error must name the path
// taken from the variable.
TEST_F(ControlSocket, ClientWithoutADaemon) {
    EXPECT_FALSE(daemon_reachable());
    auto answer = radu_client_send(Request{Request::Kind::Status, ""});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "connecting to daemon at " + name);
    EXPECT_EQ(error_chain(answer.error()).size(), 2u);
}

TEST_F(ControlSocket, JobsFileLockRefusesASecondDaemon) {
    // Neither the folder nor the file exists yet, and the lock has to succeed all the same.
    auto jobs = dir / "conf" / "jobs.toml";
    auto first = lock_jobs_file(jobs);
    ASSERT_TRUE(first) << joined(first.error());
    // Both locks are taken in one process, so the refusal must work within a process too, not just
    // between two.
    auto second = lock_jobs_file(jobs);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "another quorvane-trig daemon is already running on " + jobs.string());
}

}  // namespace
}  // namespace quorvane::radu
