#pragma once
// Starting the real quorvane_radu in a private home folder: one-shot commands
// and a daemon whose log lines the test can wait for.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/child_process.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::radu::e2e {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// A private world for the program: HOME, jobs file, run history and socket
// all inside one temporary folder.
class World {
public:
    World();

    const std::filesystem::path& home() const { return dir_.path(); }
    std::filesystem::path config() const { return dir_ / "radu" / "jobs.toml"; }
    std::filesystem::path db() const { return dir_ / "radu" / "radu.db"; }
    std::string socket() const { return (dir_ / "sock" / "radu.sock").string(); }
    std::filesystem::path token_file() const { return dir_ / "radu" / "http-token"; }

    void write_jobs(const std::string& toml) const;
    std::string read_jobs() const;

    std::map<std::string, std::optional<std::string>> env() const;
    // Set on top of the usual environment of every program started.
    std::map<std::string, std::optional<std::string>> extra_env;
    Outcome run(const std::vector<std::string>& args,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    quorvane::testing::TempDir dir_;
};

class Daemon {
public:
    // Starts `quorvane_radu daemon` and waits for its "daemon up" line.
    explicit Daemon(const World& world, std::vector<std::string> extra_args = {});
    ~Daemon();

    // Waits for a log line containing `text`; returns it (or nullopt on time-out/end).
    std::optional<std::string> wait_line(const std::string& text,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }
    // Sends SIGINT and waits for the exit code.
    int interrupt();
    base::ChildProcess& process() { return *child_; }

private:
    std::optional<base::ChildProcess> child_;
    std::optional<base::LineReader> reader_;
    std::vector<std::string> lines_;
};

// HTTP against the daemon's API with this boot's token.
struct Api {
    explicit Api(const World& world);
    net::ClientResponse send(const std::string& method, const std::string& path, const std::string& body = "",
                             std::vector<std::pair<std::string, std::string>> headers = {}, bool with_token = true);

    std::string token;
    net::HttpClient client;
};

}  // namespace quorvane::radu::e2e
