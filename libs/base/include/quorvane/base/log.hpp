#pragma once
// Logging: spdlog with one named logger per module target
// ("quorvane_core::indexer"), one event per line:
//   2026-01-15T12:00:00.123Z INFO quorvane_core::indexer: indexed 12 files
// All loggers share one fan-out sink, so sinks added later (a shipping sink)
// see every logger, including ones created before.
//
// Never log a secret: tokens, keys, passwords, Authorization headers and
// cookies stay out of log lines. Untrusted text (paths from requests, child
// output, remote messages) goes through base::escape_control_chars first so
// one event stays one line.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

// "info,quorvane_core=debug,quorvane_core::indexer=trace": a bare level sets
// the default; `target=level` sets a target and, by prefix, its sub-targets
// ("quorvane_core" covers "quorvane_core::indexer"); the longest match wins;
// a bare word that is not a level enables that target at every level.
// Levels: trace, debug, info, warn (warning), error, off.
struct LogFilter {
    spdlog::level::level_enum default_level = spdlog::level::info;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> directives;

    spdlog::level::level_enum level_for(std::string_view target) const;
};

// Refuses unknown levels and empty targets (Error::Kind::InvalidInput).
Result<LogFilter> parse_log_filter(std::string_view text);

struct LogOptions {
    // Filter text as above; empty means "info".
    std::string filter;
    bool to_stderr = true;
    // File sink (appends). When the file grows past `max_file_bytes` it is
    // renamed to "<name>.1" (replacing the previous one) and a new file begins.
    std::optional<std::filesystem::path> file;
    std::uint64_t max_file_bytes = 10 * 1024 * 1024;
    // Colour on stderr: nullopt = automatic (off when NO_COLOR is set, or
    // stderr is not a terminal).
    std::optional<bool> color;
};

// (Re)configures logging for the process; may be called again (tests, reload).
// The stderr sink is set up even when the file cannot be opened; that failure
// is returned (Error::Kind::Io) so the program can say so in its own words.
// An invalid filter falls back to "info" and is returned as an error as well,
// after the sinks are in place.
Status init_logging(const LogOptions& options);

// The logger of a module target, created on first use with the current sinks
// and the filter's level for that target. Cheap to call; cache it if hot.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Extra sinks (e.g. log shipping). The sink sees every logger's events that
// pass the filter; it should apply its own level and scrubbing.
void add_log_sink(spdlog::sink_ptr sink);
void remove_log_sink(const spdlog::sink_ptr& sink);

// Flushes every sink (before exit, or in tests).
void flush_logs();

}  // namespace quorvane::base
