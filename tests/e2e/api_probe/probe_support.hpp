#pragma once
// Driving quorvane_api_probe from a test: copies of fixture projects, one
// session over a list of request lines, and reads of the data database.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace qv_api_probe {

using nlohmann::json;

// Copies tests/fixtures/api/<name> into the temporary folder; answers the project folder.
std::filesystem::path copy_fixture(const quorvane::testing::TempDir& dir, const std::string& name);

struct SessionRun {
    int exit_code = -1;
    std::vector<json> answers;  // one per output line
    std::string stderr_text;
};

// One session: the requests as lines on stdin, the answers parsed.
SessionRun run_session(const std::filesystem::path& project, const std::vector<json>& requests);

// The rows of one query on a database file, each row its column texts.
std::vector<std::vector<std::string>> query_db(const std::filesystem::path& db, const std::string& sql);

// `quorvane_api_probe serve` on a project: its HTTP service and its request lines.
class ServedApi {
public:
    // `home` becomes the program's HOME when given.
    ServedApi(const std::filesystem::path& project, std::vector<std::string> extra_args = {},
              std::optional<std::filesystem::path> home = std::nullopt);
    ~ServedApi();

    bool started() const { return !base_url_.empty(); }
    const std::string& url() const { return base_url_; }
    // One request line and its answer.
    json ask(const json& request);

    struct Answer {
        int status = 0;
        quorvane::net::Headers headers;
        std::string body;
        json json_body() const { return body.empty() ? json() : json::parse(body); }
    };
    Answer http(const std::string& method, const std::string& path, const std::string& body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) const;

private:
    std::optional<quorvane::base::ChildProcess> child_;
    std::unique_ptr<quorvane::base::LineReader> lines_;
    std::string base_url_;
    quorvane::net::HttpClient client_;
};

// Runs statements on a database file (while no probe has it open).
void exec_db(const std::filesystem::path& db, const std::string& sql);

}  // namespace qv_api_probe
