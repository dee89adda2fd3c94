/*
 * Runs the program under test against one temporary folder, either as a one-shot command or as a
 * long-lived daemon. Both kinds of start take their environment from World::env(), so they share
 * the same jobs file, database and socket paths. Daemon output is pulled from a pipe only while a
 * test waits for a line or interrupts the process, and what was read is kept for later waits. Api
 * reads its token from the same folder, so a Daemon on that World has to be started first.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace quorvane::radu::e2e {

// write_jobs needs this folder: an ofstream creates a file but not its parent directories.
World::World() { std::filesystem::create_directories(dir_ / "radu"); }

void World::write_jobs(const std::string& toml) const {
    std::ofstream(config(), std::ios::binary | std::ios::trunc) << toml;
}

std::string World::read_jobs() const { return quorvane::testing::read_file(config()); }

std::map<std::string, std::optional<std::string>> World::env() const {
    std::map<std::string, std::optional<std::string>> all = {
        {"HOME", home().string()},
        {"QUORVANE_RADU_CONFIG", config().string()},
        {"QUORVANE_RADU_DB", db().string()},
        {"QUORVANE_RADU_SOCKET", socket()},
        {"NO_COLOR", "1"},
    };
    // Assignment rather than insert, so an entry in extra_env replaces a default of the same name.
    for (const auto& [name, value] : extra_env) all[name] = value;
    return all;
}

Outcome World::run(const std::vector<std::string>& args, std::chrono::milliseconds timeout) const {
    std::vector<std::string> argv{QV_RADU_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    base::CommandOptions options;
    options.spawn.env = env();
    options.timeout = timeout;
    auto result = base::run_command(argv, options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    // A failed start gives the default Outcome, whose code is -1, the same value as a program that
    // ended without an exit code.
    if (!result) return {};
    EXPECT_FALSE(result->timed_out);
    Outcome o;
    o.code = result->status.code.value_or(-1);
    o.out = result->stdout_text;
    o.err = result->stderr_text;
    return o;
}

Daemon::Daemon(const World& world, std::vector<std::string> extra_args) {
    std::vector<std::string> argv{QV_RADU_BIN};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    argv.push_back("daemon");
    base::SpawnOptions options;
    options.env = world.env();
    options.stderr_mode = base::Stdio::Inherit;
    auto child = base::ChildProcess::spawn(argv, options);
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (!child) return;
    child_.emplace(std::move(*child));
    reader_.emplace(std::move(child_->stdout_pipe()));
    EXPECT_TRUE(wait_line("daemon up")) << "the daemon did not come up";
}

Daemon::~Daemon() {
    // Reached with a live child when a test returns early, for example on a failed ASSERT; left
    // running, it would keep its port from the next daemon.
    if (child_ && !child_->reaped()) {
        (void)child_->kill_group(SIGKILL);
        (void)child_->wait();
    }
}

std::optional<std::string> Daemon::wait_line(const std::string& text, std::chrono::milliseconds timeout) {
    // Lines read by an earlier wait count too: "http up" is found here if it was printed before
    // the "daemon up" the constructor waited for. A repeated wait for the same text therefore
    // returns the old line at once.
    for (const auto& line : lines_) {
        if (line.find(text) != std::string::npos) return line;
    }
    if (!reader_) return std::nullopt;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Recomputed for each line, so a stream of lines that don't match cannot stretch the total
        // wait beyond the timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return std::nullopt;
        auto line = reader_->next_line(left);
        if (!line || !*line) return std::nullopt;
        lines_.push_back(**line);
        if (line->value().find(text) != std::string::npos) return **line;
    }
}

int Daemon::interrupt() {
    if (!child_) return -1;
    (void)child_->signal(SIGINT);
    auto status = child_->wait_for(std::chrono::seconds(10));
    if (!status) return -1;
    // Collect what it printed on its way out.
    while (reader_) {
        // The 500 ms limit applies to each line, not to the whole drain.
        auto line = reader_->next_line(std::chrono::milliseconds(500));
        if (!line || !*line) break;
        lines_.push_back(**line);
    }
    return status->code.value_or(-1);
}

Api::Api(const World& world) {
    token = quorvane::testing::read_file(world.token_file());
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
}

net::ClientResponse Api::send(const std::string& method, const std::string& path, const std::string& body,
                              std::vector<std::pair<std::string, std::string>> headers, bool with_token) {
    net::ClientRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:8010" + path;
    request.body = body;
    if (with_token) request.headers.set("x-quorvane-radu-token", token);
    for (auto& [k, v] : headers) request.headers.set(k, v);
    auto response = client.send(request);
    EXPECT_TRUE(response) << method << " " << path << ": " << (response ? "" : response.error().message);
    return response ? *response : net::ClientResponse{};
}

}  // namespace quorvane::radu::e2e
