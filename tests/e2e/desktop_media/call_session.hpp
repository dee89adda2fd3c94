#pragma once
// A quorvane_desktop_call of a test's own: HOME, TMPDIR and the XDG folders in
// a temporary folder, no display, a folder of stand-in programs first on PATH
// and (for the machine monitor) a fake tree under --machine-root. Each call
// waits for its own answer (task calls answer in any order).
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace qv_desktop_call_e2e {

using json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;
namespace base = quorvane::base;
namespace fs = std::filesystem;
using quorvane::testing::write_file;

// Whether a process of group `group` (its id as read from a file) still runs.
inline bool group_running(const std::string& group) { return quorvane::testing::group_running(group); }

// Waits (up to 20 s) until `file` has a line of text, and answers it.
inline std::string wait_for_line(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        std::string line;
        if (std::getline(in, line) && !line.empty()) return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

class DesktopCallSession : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "bin");
        fs::create_directories(project_);
        // The project the recorder may write into: registered as the server
        // would have it (the server is not running, so its file is read).
        register_projects({project_});
    }

    void register_projects(const std::vector<fs::path>& folders) {
        std::string entries;
        for (const auto& folder : folders) {
            if (!entries.empty()) entries += ",";
            entries += "{\"path\":\"" + fs::canonical(folder).string() +
                       "\",\"label\":\"p\",\"active\":false,"
                       "\"added_at\":\"2026-01-01T00:00:00+00:00\",\"last_opened_at\":\"2026-01-01T00:00:00+00:00\","
                       "\"indexed\":false}";
        }
        write_file(dir_ / "home/.quorvane/projects.json", "{\"projects\":[" + entries + "]}");
    }

    void start(const std::string& nvidia_smi_script = "") {
        if (!nvidia_smi_script.empty()) {
            write_file(dir_ / "bin/nvidia-smi",
                       "#!/bin/sh\necho run >> '" + (dir_ / "nvidia-runs").string() + "'\n" + nvidia_smi_script);
            fs::permissions(dir_ / "bin/nvidia-smi", fs::perms::owner_all);
        }
        base::SpawnOptions options;
        options.stdin_mode = base::Stdio::Pipe;
        // Standard error goes to a file the test can read (stderr_text()).
        const base::Fd err(::open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        options.stderr_mode = base::Stdio::Given;
        options.given_fds[2] = err.get();
        const char* path = std::getenv("PATH");
        options.env = {{"HOME", (dir_ / "home").string()},
                       {"TMPDIR", dir_.path().string()},
                       {"XDG_DATA_HOME", (dir_ / "data").string()},
                       {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                       {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                       {"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}};
        for (const auto& [name, value] : extra_env_) options.env[name] = value;
        auto child = base::ChildProcess::spawn({QV_DESKTOP_CALL_BIN, "--machine-root", root_.string()}, options);
        ASSERT_TRUE(child) << child.error().message;
        child_.emplace(std::move(*child));
        reader_.emplace(std::move(child_->stdout_pipe()), std::size_t{256} << 20);
    }

    std::string stderr_text() const {
        std::ifstream in(stderr_file_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Ends the program (its exit handling runs) and waits for it.
    void finish() {
        if (!child_) return;
        child_->close_stdin();
        EXPECT_TRUE(child_->wait_for(std::chrono::seconds(60)));
        child_.reset();
    }
    void TearDown() override { finish(); }

    json ask(json call) {
        call["id"] = ++last_id_;
        EXPECT_TRUE(child_->write_stdin(call.dump() + "\n"));
        while (true) {
            auto line = reader_->next_line(std::chrono::seconds(60));
            if (!line || !*line) {
                ADD_FAILURE() << "no answer to " << call.at("cmd");
                return json();
            }
            json answer = json::parse(**line);
            if (answer.contains("id") && answer.at("id") == last_id_) return answer;
            seen_.push_back(std::move(answer));
        }
    }

    // The messages of channel `channel`, reading on until `done` holds for
    // the last one (or 60 s pass).
    std::vector<json> channel_until(std::uint64_t channel, const std::function<bool(const json&)>& done) {
        std::vector<json> out;
        std::size_t next = 0;
        while (true) {
            for (; next < seen_.size(); ++next) {
                const json& line = seen_[next];
                if (!line.contains("channel") || line.at("channel") != channel) continue;
                out.push_back(line.at("message"));
                if (done(out.back())) return out;
            }
            auto line = reader_->next_line(std::chrono::seconds(60));
            if (!line || !*line) {
                ADD_FAILURE() << "channel " << channel << " ended early";
                return out;
            }
            seen_.push_back(json::parse(**line));
        }
    }
    json call(const std::string& cmd, json args = json::object()) {
        return ask({{"cmd", cmd}, {"args", std::move(args)}});
    }
    json raw(const std::string& cmd, const Bytes& body, json headers = json::object()) {
        return ask({{"cmd", cmd}, {"body_b64", base::base64_encode(body)}, {"headers", std::move(headers)}});
    }
    int nvidia_runs() const {
        std::ifstream in(dir_ / "nvidia-runs");
        int lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }

    quorvane::testing::TempDir dir_;
    fs::path root_ = dir_ / "machine";
    fs::path project_ = dir_ / "project";
    std::optional<base::ChildProcess> child_;
    std::optional<base::LineReader> reader_;
    std::vector<json> seen_;                                       // lines that answered nothing asked for yet
    std::map<std::string, std::optional<std::string>> extra_env_;  // on top of the fixed environment
    fs::path stderr_file_ = dir_ / "stderr.txt";
    int last_id_ = 0;
};

}  // namespace qv_desktop_call_e2e
