#pragma once
// Where the trigger daemon keeps its files, and the environment that moves them.
#include <filesystem>
#include <string>

namespace quorvane::radu {

// `~/.quorvane/radu` ($HOME; "./.quorvane/radu" when there is no home folder).
// Asking does not create it.
std::filesystem::path radu_dir();

// $QUORVANE_RADU_CONFIG when set and valid UTF-8 (used unchanged, even empty),
// else `jobs.toml` in radu_dir(). The command line's --config comes first.
std::filesystem::path jobs_config_path();

// $QUORVANE_RADU_DB when set and valid UTF-8, else `radu.db` in radu_dir().
std::filesystem::path run_db_path();

// The control socket's path: $QUORVANE_RADU_SOCKET when set and valid UTF-8,
// else `quorvane-trig-<user>.sock` in the private folder `run` of radu_dir()
// (<user> from $USER, "default" when unset). Computed afresh at every call.
std::string radu_socket_name();

// The per-boot HTTP API token file, beside the jobs file.
std::filesystem::path api_token_path(const std::filesystem::path& jobs_path);

// The header that carries the token on every HTTP API request.
inline constexpr const char* kApiTokenHeader = "x-quorvane-radu-token";
inline constexpr const char* kApiTokenFile = "http-token";

}  // namespace quorvane::radu
