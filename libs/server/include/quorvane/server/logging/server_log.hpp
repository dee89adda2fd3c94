#pragma once
// The server's log: every event goes to standard error and to
// ~/.quorvane/logs/server.log (one older generation kept as server.log.1),
// each behind the log filter, and to log shipping behind a fixed INFO filter.
// Panics are logged into it by panics.hpp.
//
// Line format (standard error and file):
//   2026-01-15T12:00:00.123456Z  WARN message text
// Colour on standard error exactly when it is a terminal (NO_COLOR plays no
// part); never in the file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

#include "quorvane/base/log.hpp"

namespace quorvane::server {

// The environment variable with the log filter ("target=level,...").
inline constexpr const char* kLogFilterVariable = "QUORVANE_LOG";
// server.log larger than this at start is moved to server.log.1.
inline constexpr std::uint64_t kServerLogRotateBytes = 8ull * 1024 * 1024;

// ~/.quorvane/logs, created when missing; none when the home folder is
// unknown or the folder cannot be made.
std::optional<std::filesystem::path> default_logs_dir();

// The log filter of standard error and the file: the directives of `text`
// (comma-separated "target=level", a bare target for every level, a bare
// level for the catch-all) on top of a catch-all at ERROR. Invalid
// directives are skipped; each is described in `skipped` when given.
base::LogFilter server_log_filter(std::string_view text, std::vector<std::string>* skipped = nullptr);

// Moves <logs_dir>/server.log to server.log.1 (replacing it) when it is
// larger than kServerLogRotateBytes. Failures are ignored.
void rotate_server_log(const std::filesystem::path& logs_dir);

// `text` as the studio's log files keep it: each of the studio's secrets
// (studio_secrets: the local token, the kept keys and passwords) put as
// "[key]", whoever wrote the line (a provider's refusal, the page's error).
// Reading them logs nothing (without_studio_secrets_unlogged).
std::string without_logged_secrets(std::string text);

// One line as the writers write it, line feed included.
std::string format_log_line(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                            std::string_view message, bool color);

struct ServerLogSetup {
    std::string filter;                             // the log-filter variable's text
    std::optional<std::filesystem::path> logs_dir;  // none: standard error only
    bool stderr_color = false;
    int stderr_fd = 2;
};

// Sets up the process's log as described above; returns whether server.log
// was opened. Creates the log-shipping queue first. Calling it again replaces
// the earlier set-up (tests do; the server calls it once).
bool init_server_log_with(const ServerLogSetup& setup);
// init_server_log_with from the environment, ~/.quorvane/logs and whether
// standard error is a terminal. Never fails.
void init_server_log();

}  // namespace quorvane::server
