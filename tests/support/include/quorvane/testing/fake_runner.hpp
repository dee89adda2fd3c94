#pragma once
// The agent runner played by tests/fixtures/runner/fake_runner.py, run with
// python3 in Node's place: a copy of the script in a test's own folder, the
// mode file that picks its behaviour, and the records it logs of each start.
//
//   FakeRunner runner(temp.path());
//   ScopedEnv node("QUORVANE_NODE", "python3"), script("QUORVANE_SDK_RUNNER", runner.script().string());
//   runner.set_mode("ok");
//   ... start a request ...
//   runner.last()["stdin"], runner.last()["env"]["QUORVANE_LOCAL_TOKEN"]
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"

namespace quorvane::testing {

class FakeRunner {
public:
    // Copies the script to <dir>/sdk-runner/runner.py.
    FakeRunner(const std::filesystem::path& fixtures_dir, const std::filesystem::path& dir)
        : folder_(dir / "sdk-runner") {
        std::filesystem::create_directories(folder_);
        std::filesystem::copy_file(fixtures_dir / "runner" / "fake_runner.py", script(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    std::filesystem::path script() const { return folder_ / "runner.py"; }
    const std::filesystem::path& folder() const { return folder_; }

    void set_mode(std::string_view mode) const { std::ofstream(folder_ / "runner-mode") << mode << "\n"; }

    // One record per start, oldest first: argv, cwd, env, pid, stdin.
    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(folder_ / "runner-log.jsonl");
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            auto record = base::parse_json(line);
            if (!record) throw std::runtime_error("runner-log.jsonl: " + record.error().message);
            out.push_back(std::move(*record));
        }
        return out;
    }
    nlohmann::json last() const {
        auto all = records();
        return all.empty() ? nlohmann::json() : all.back();
    }

private:
    std::filesystem::path folder_;
};

}  // namespace quorvane::testing
