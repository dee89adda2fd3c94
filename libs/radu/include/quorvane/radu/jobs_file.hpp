#pragma once
// The jobs file `jobs.toml`: one table `jobs` holding one named table per job.
// The same `Job` record travels as JSON through the HTTP API.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "quorvane/radu/error.hpp"

namespace quorvane::radu {

enum class Zone { Local, Utc };

struct Job {
    std::string cmd;
    std::optional<std::string> cron = std::nullopt;
    Zone tz = Zone::Local;
    std::optional<std::string> workdir = std::nullopt;
    std::map<std::string, std::string> env = {};
    std::optional<std::uint64_t> timeout_secs = std::nullopt;
    std::string overlap = "skip";

    bool operator==(const Job&) const = default;
};

// Job name to job, in ascending byte order of the names.
using JobRegistry = std::map<std::string, Job>;

// Checks one named job; the error is one of the four validation sentences.
Status validate_job(const std::string& name, const Job& job);

// Reads and checks the jobs file. A path whose metadata cannot be read (most
// often: no such file) gives an empty registry.
Result<JobRegistry> load_jobs(const std::filesystem::path& path);

// The two halves of load_jobs: the file's text as it is now (none where
// load_jobs sees no file), and the checked jobs of such a text.
Result<std::optional<std::string>> read_jobs_text(const std::filesystem::path& path);
Result<JobRegistry> jobs_from_text(const std::filesystem::path& path, const std::optional<std::string>& text);

// Parses the text of a jobs file (no validation); the error is the reader's message.
Result<JobRegistry> parse_jobs_toml(std::string_view text);

// The TOML text of a registry, defaults left out; fails for a value TOML cannot hold.
Result<std::string> jobs_to_toml(const JobRegistry& jobs);

// Validates every job, then rewrites the whole file through "<name>.toml.tmp"
// beside it; for a link, the file the link names (the link stays).
Status save_jobs(const std::filesystem::path& path, const JobRegistry& jobs);

// The JSON form of a job: keys in declaration order, defaults left out.
// Appends to `out` so that a view can put its own keys around the job's.
void job_to_json(const Job& job, nlohmann::ordered_json& out);

// Reads a job from JSON text. `null` stands for absent in `cron`, `workdir` and
// `timeout_secs`. A refusal is Error::Kind::Parse for text that is not JSON at
// all, InvalidInput for JSON that is not a job (missing, unknown, repeated or
// mistyped keys).
Result<Job> job_from_json_text(std::string_view text);

}  // namespace quorvane::radu
