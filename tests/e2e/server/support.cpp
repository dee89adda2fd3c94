/*
 * Runs the server program for the tests and observes it from outside. World supplies the
 * environment and runs the program to its end; Server keeps it running as a child, learns its port
 * from the printed lines and its token from the door file, and kills it on destruction. The /proc
 * readers look the process up by its pid or port. Failures are mostly reported with EXPECT, which
 * lets the helpers return a fallback value, so a caller may go on after one. The free functions
 * prepare or check what tests send and receive.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"

namespace quorvane::server::e2e {

void raise_descriptor_limit(std::size_t wanted, std::size_t needed) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // A process may raise its soft limit no further than the hard one: with a hard limit of 1024,
    // wanting 4096 gives 1024, and the test is skipped if it needs more.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < needed) GTEST_SKIP() << "needs " << needed << " descriptors";
}

void expect_not_logged(const World& world, std::string_view secret) {
    const auto log = base::read_file(world.data() / "logs" / "server.log");
    if (!log) {
        ADD_FAILURE() << "the server log cannot be read: " << log.error().message;
        // ADD_FAILURE does not leave the function, and there is no text to search below.
        return;
    }
    EXPECT_EQ(log->find(secret), std::string::npos) << "the server log holds " << secret;
}

std::string deltas_joined(const std::string& body) {
    std::string out;
    // Holds the text of the run being joined; empty means no run is open, which differs from a run
    // whose text is "".
    std::optional<std::string> text;
    const auto flush = [&] {
        if (!text) return;
        out += "data: " + nlohmann::json{{"content", *text}, {"event", "delta"}}.dump() + "\n\n";
        text.reset();
    };
    for (std::size_t at = 0; at < body.size();) {
        const auto end = body.find("\n\n", at);
        // A last piece without its blank line is not a complete frame, so it is copied unparsed
        // after the open run is written out.
        if (end == std::string::npos) {
            flush();
            out += body.substr(at);
            break;
        }
        const std::string frame = body.substr(at, end + 2 - at);
        // Cuts the 6 characters of "data: " and the 2 line feeds, 8 in all. Other frames become
        // null, which is no object, so they are passed through.
        const auto parsed = frame.starts_with("data: ")
                                ? nlohmann::json::parse(frame.substr(6, frame.size() - 8), nullptr, false)
                                : nlohmann::json();
        // The size check keeps a delta with further members out of the join, where those members
        // would be lost.
        if (parsed.is_object() && parsed.size() == 2 && parsed.value("event", "") == "delta" &&
            parsed["content"].is_string()) {
            // Frames with "ab" and "c" in a row leave as one frame with "abc".
            text = text.value_or("") + parsed["content"].get<std::string>();
        } else {
            // The open run goes out first, so the frames keep their order.
            flush();
            out += frame;
        }
        at = end + 2;
    }
    flush();
    return out;
}

// The clip's length is in frames: 1500 at 25 fps makes the 60 s. Its "source" refers to the id "s"
// in the list of sources.
nlohmann::json long_export_body(const std::string& source, const std::string& out) {
    return {{"doc",
             {{"fps", 25},
              {"sources", {{{"id", "s"}, {"path", source}}}},
              {"tracks", {{{"clips", {{{"source", "s"}, {"in", 0}, {"length", 1500}}}}}}}}},
            {"width", 1920},
            {"height", 1080},
            {"fit", "fill"},
            {"out", out}};
}

std::map<std::string, std::optional<std::string>> World::env(std::optional<std::string> token) const {
    // The remote service points at a closed loopback port: nothing leaves the machine.
    return {{"HOME", home().string()},
            {"QUORVANE_LOCAL_TOKEN", token},
            {"QUORVANE_API_URL", "http://127.0.0.1:9"},
            {"QUORVANE_RUN_API_URL", "http://127.0.0.1:9"},
            {"NO_COLOR", "1"}};
}

Outcome World::run(const std::vector<std::string>& args, std::optional<std::string> token, const char* program) const {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    base::CommandOptions options;
    options.spawn.env = env(std::move(token));
    options.timeout = std::chrono::seconds(60);
    auto result = base::run_command(argv, options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    // A program that could not be run gives a default Outcome, whose code is -1, as does one that
    // ended without an exit code; neither can pass for a real 0, 1 or 2.
    if (!result) return {};
    EXPECT_FALSE(result->timed_out);
    return Outcome{result->status.code.value_or(-1), result->stdout_text, result->stderr_text};
}

Server::Server(const World& world, std::vector<std::string> args, std::optional<std::string> token, const char* program)
    : data_(world.data()) {
    start(world.env(std::move(token)), std::move(args), program);
}

Server::Server(const std::filesystem::path& home, std::map<std::string, std::optional<std::string>> env,
               std::vector<std::string> args, const char* program)
    : data_(home / ".quorvane") {
    start(std::move(env), std::move(args), program);
}

void Server::start(std::map<std::string, std::optional<std::string>> env, std::vector<std::string> args,
                   const char* program) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // With port 0 the system picks a free port, so servers of several tests can run side by side.
    // The one chosen is read from the listening line below.
    argv.push_back("--port");
    argv.push_back("0");
    base::SpawnOptions options;
    options.env = std::move(env);
    options.stderr_mode = base::Stdio::Null;
    auto child = base::ChildProcess::spawn(argv, options);
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (!child) return;
    child_.emplace(std::move(*child));
    base::LineReader reader(std::move(child_->stdout_pipe()));
    const std::string prefix = "quorvane-server listening on http://localhost:";
    while (true) {
        // The 30 s limit is given to each line anew and does not cover the whole start.
        auto line = reader.next_line(std::chrono::seconds(30));
        // Leaves on an error as well as when there is no further line; the port check after the
        // loop then reports a server that never said where it listens.
        if (!line || !*line) break;
        lines_.push_back(**line);
        if (line->value().starts_with(prefix))
            port_ = static_cast<std::uint16_t>(std::stoi(line->value().substr(prefix.size())));
        if (line->value().starts_with("Project: ")) break;
    }
    EXPECT_NE(port_, 0) << "the server printed no listening line";
}

Server::~Server() {
    // A reaped child's pid may already belong to another process, so nothing is signalled after
    // kill_now() or a completed stop_with().
    if (child_ && !child_->reaped()) {
        (void)child_->kill_group(SIGKILL);
        (void)child_->wait();
    }
}

void Server::kill_now() {
    if (!child_ || child_->reaped()) return;
    EXPECT_TRUE(child_->kill_group(SIGKILL));
    EXPECT_TRUE(child_->wait());
}

std::optional<base::ExitStatus> Server::stop_with(int sig, std::chrono::milliseconds patience) {
    // None is returned here too, so it does not by itself mean that the server is still running.
    if (!child_ || child_->reaped()) return std::nullopt;
    EXPECT_TRUE(child_->signal(sig));
    return child_->wait_for(patience);
}

std::filesystem::path Server::door_file() const {
    // The name carries the server's pid: pid 4242 has its door in doors/server-4242.json.
    return data_ / "doors" / ("server-" + std::to_string(child_ ? child_->pid() : 0) + ".json");
}

long Server::status_number(const std::string& field) const {
    if (!child_) return -1;
    std::ifstream status("/proc/" + std::to_string(child_->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon makes the whole name match. stol skips the blanks and stops at the unit, so
        // "VmRSS:   5120 kB" gives 5120.
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

std::map<pid_t, long> Server::thread_sleeps() const {
    std::map<pid_t, long> out;
    if (!child_) return out;
    // With ec a folder that cannot be opened yields no entries instead of an exception. A thread
    // that ends before its file is opened is simply left out.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(child_->pid()) + "/task", ec)) {
        std::ifstream in(entry.path() / "status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("voluntary_ctxt_switches:"))
                out[std::stoi(entry.path().filename().string())] = std::stol(line.substr(line.find(':') + 1));
    }
    return out;
}

std::size_t Server::bytes_waiting_unread() const {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the heading
    std::size_t total = 0;
    char local[64], remote[64];
    unsigned state = 0;
    unsigned long tx = 0, rx = 0;
    const auto port_of = [](const char* address) {
        const std::string text(address);
        // Addresses are written in hex, so "0100007F:1F90" has port 0x1F90, which is 8080.
        return std::stoul(text.substr(text.find(':') + 1), nullptr, 16);
    };
    while (std::getline(in, line)) {
        if (std::sscanf(line.c_str(), " %*d: %63s %63s %x %lx:%lx", local, remote, &state, &tx, &rx) != 5) continue;
        // Both ends of a loopback connection have a line in this table. The server's own end, with
        // the port as local, adds its receive queue; the client's end, with the port as remote,
        // adds its send queue.
        if (port_of(local) == port_) total += rx;
        if (port_of(remote) == port_) total += tx;
    }
    return total;
}

std::string Server::door_token() const {
    // Looks up to 100 times, 20 ms apart, so about 2 s at most. The result is kept even when it is
    // the empty string for a door without a token, and the file is not read again.
    if (!token_) {
        // The door is written right after the listening lines; give it a moment.
        for (int i = 0; i < 100 && !std::filesystem::exists(door_file()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto door = nlohmann::json::parse(quorvane::testing::read_file(door_file()), nullptr, false);
        token_ = door.is_object() && door.contains("token") ? door["token"].get<std::string>() : std::string();
    }
    return *token_;
}

net::ClientResponse Server::send(const Call& call, const net::HttpClient* client) const {
    net::ClientRequest request;
    request.method = call.method;
    request.url = "http://127.0.0.1:" + std::to_string(port_) + call.path;
    request.body = call.body;
    // Skipping the token also skips reading the door, so a call without it works when there is no
    // door file.
    if (call.with_token) request.headers.set("x-quorvane-token", door_token());
    for (const auto& [k, v] : call.headers) request.headers.set(k, v);
    auto response = (client ? *client : client_).send(request);
    EXPECT_TRUE(response) << call.method << " " << call.path << ": " << (response ? "" : response.error().message);
    // A request without an answer has already failed the test above; the default response lets the
    // caller's own checks run without a crash.
    return response ? *response : net::ClientResponse{};
}

}  // namespace quorvane::server::e2e
