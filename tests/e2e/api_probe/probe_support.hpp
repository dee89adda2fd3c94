#pragma once
// Driving quorvane_api_probe from a test: copies of fixture projects, one
// session over a list of request lines, and reads of the data database.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

}  // namespace qv_api_probe
