#pragma once
// Starting the real quorvane_server in a private HOME and talking to it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server::e2e {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Raises this process's descriptor limit towards `wanted` (a server started
// afterwards inherits it); skips the calling test when fewer than `needed`
// are allowed (the caller checks ::testing::Test::IsSkipped()).
void raise_descriptor_limit(std::size_t wanted, std::size_t needed);

// An event stream with each run of its delta frames made one frame of their
// texts joined, every other frame as it came: the server's stream mask may
// send a delta's last characters in a frame of their own (they could begin
// one of the studio's secrets, which are random), so which of a run's frames
// carries a text is not fixed.
std::string deltas_joined(const std::string& body);

// An export of 60 s of `source` (25 fps) at 1920x1080 to `out`: long enough
// to be still rendering for a while.
nlohmann::json long_export_body(const std::string& source, const std::string& out);

class World {
public:
    const std::filesystem::path& home() const { return dir_.path(); }
    const quorvane::testing::TempDir& dir() const { return dir_; }
    std::filesystem::path data() const { return dir_.path() / ".quorvane"; }
    std::map<std::string, std::optional<std::string>> env(std::optional<std::string> token = std::nullopt) const;

    // Runs the program to its end.
    Outcome run(const std::vector<std::string>& args, std::optional<std::string> token = std::nullopt,
                const char* program = QV_SERVER_BIN) const;

private:
    quorvane::testing::TempDir dir_;
};

class Server {
public:
    // Starts it with --port 0 (plus `args`) and waits for the "Project:" line.
    explicit Server(const World& world, std::vector<std::string> args = {},
                    std::optional<std::string> token = std::nullopt, const char* program = QV_SERVER_BIN);
    // The same with an environment of the caller's own; `home` is its HOME.
    Server(const std::filesystem::path& home, std::map<std::string, std::optional<std::string>> env,
           std::vector<std::string> args = {}, const char* program = QV_SERVER_BIN);
    ~Server();

    // Kills the server at once (SIGKILL to its process group) and reaps it,
    // as a crash or a power cut would end it.
    void kill_now();
    // Sends `sig` to the server alone (as a desktop shell or systemd stops
    // it) and reaps it once it ends; none when it still runs after `patience`.
    std::optional<base::ExitStatus> stop_with(int sig, std::chrono::milliseconds patience);

    std::uint16_t port() const { return port_; }
    // The server process (0 when it never started).
    pid_t pid() const { return child_ ? child_->pid() : 0; }
    const std::vector<std::string>& lines() const { return lines_; }
    std::filesystem::path door_file() const;
    // The token as the door file tells it.
    std::string door_token() const;
    // A number of the server process's status in /proc: "VmRSS" and "VmHWM"
    // (the peak) in KiB, "Threads"; -1 when it cannot be read.
    long status_number(const std::string& field) const;
    // How often each thread of the server has gone to sleep so far, by
    // thread id (voluntary_ctxt_switches in /proc/<pid>/task/<tid>/status).
    std::map<pid_t, long> thread_sleeps() const;
    // Bytes under way to the server and not read by it yet: what the receive
    // queues of its connections hold plus what waits in the send queues of
    // the connections to it (from /proc/net/tcp).
    std::size_t bytes_waiting_unread() const;

    struct Call {
        std::string method = "GET";
        std::string path{};
        std::vector<std::pair<std::string, std::string>> headers{};
        bool with_token = true;
        std::string body{};
    };
    net::ClientResponse send(const Call& call, const net::HttpClient* client = nullptr) const;

private:
    void start(std::map<std::string, std::optional<std::string>> env, std::vector<std::string> args,
               const char* program);

    std::filesystem::path data_;
    std::optional<base::ChildProcess> child_;
    std::vector<std::string> lines_;
    std::uint16_t port_ = 0;
    mutable std::optional<std::string> token_;
    net::HttpClient client_;
};

// An answer's body as JSON; a discarded value when it is not JSON.
inline nlohmann::json body_json(const net::ClientResponse& response) {
    return nlohmann::json::parse(response.body, nullptr, false);
}

// Fails the calling test when the server's log (logs/server.log) cannot be
// read or holds `secret` anywhere; for once the server has ended.
void expect_not_logged(const World& world, std::string_view secret);

// A call of `method` whose body is the JSON text `body`.
inline Server::Call json_call(std::string method, std::string path, std::string body) {
    return Server::Call{.method = std::move(method),
                        .path = std::move(path),
                        .headers = {{"Content-Type", "application/json"}},
                        .body = std::move(body)};
}

// A POST of `body` as JSON; none when the body is null.
inline Server::Call json_post(std::string path, const nlohmann::json& body = nullptr) {
    Server::Call call{.method = "POST", .path = std::move(path)};
    if (!body.is_null()) {
        call.headers = {{"Content-Type", "application/json"}};
        call.body = body.dump();
    }
    return call;
}

}  // namespace quorvane::server::e2e
