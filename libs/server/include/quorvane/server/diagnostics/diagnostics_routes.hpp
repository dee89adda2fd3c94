#pragma once
// Diagnostics routes of the studio page:
//   GET  /api/diagnostics/server-log   the tail of server.log (text/plain)
//   POST /api/diagnostics/studio-error the page's errors and warnings: logged
//                                      and shipped (scrubbed) -> 204
//   POST /api/diagnostics/page-load    a finished page load: logged -> 204
//   POST /api/diagnostics/three-d      lines of the 3D editor's log, appended
//                                      to logs/3d-editor.log -> 204
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/router.hpp"

namespace quorvane::server {

inline constexpr std::uint64_t kServerLogTailDefault = 524288;
inline constexpr std::uint64_t kServerLogTailMax = 2097152;
inline constexpr std::size_t kStudioErrorChars = 4000;
inline constexpr std::size_t kPageLoadChars = 300;
inline constexpr std::size_t kThreeDMaxLines = 2000;
inline constexpr std::size_t kThreeDLineChars = 2000;
inline constexpr std::uint64_t kThreeDLogRotateBytes = 16ull * 1024 * 1024;

struct ServerLogQuery {
    std::optional<std::uint64_t> max_bytes;
};
void read_query(net::QueryReader& reader, ServerLogQuery& query);

struct StudioErrorReport {
    std::string message;
    bool error = true;
    static Result<StudioErrorReport> read(std::string_view body);
};

struct PageLoad {
    std::string message;
    static Result<PageLoad> read(std::string_view body);
};

struct ThreeDLines {
    std::vector<std::string> lines;
    static Result<ThreeDLines> read(std::string_view body);
};

// The byte count a server-log request reads: the default when absent, at
// least 1, at most kServerLogTailMax.
std::uint64_t server_log_tail_bytes(std::optional<std::uint64_t> max_bytes);

// The last `n` bytes of `file`, starting after their first line feed when the
// file is longer than `n` (nothing when they hold none); invalid UTF-8
// becomes U+FFFD.
Result<std::string> read_file_tail(const std::filesystem::path& file, std::uint64_t n);
// read_file_tail of <logs_dir>/server.log; a missing file is the empty text.
Result<std::string> read_server_log_tail(const std::filesystem::path& logs_dir, std::uint64_t n);

// Appends the lines (at most the first 2000, without CR/LF, each cut to 2000
// characters, empty ones dropped) to <dir>/3d-editor.log, after moving a file
// larger than 16 MiB to 3d-editor.log.1. One process-wide lock serialises all
// callers. Returns the error of the open or the write.
Status append_3d_editor_log(const std::filesystem::path& dir, std::span<const std::string> lines);

// Where the routes find their files and send studio lines.
struct DiagnosticsContext {
    std::function<std::optional<std::filesystem::path>()> logs_dir;  // default: ~/.quorvane/logs
    std::function<void(bool is_error, std::string message)> ship;    // default: ship_studio_line
};

// The route bodies. The server-log body fails with the sentence of the
// internal error reply ("Cannot read the server log: {}").
Result<std::string> server_log_text(const ServerLogQuery& query, const DiagnosticsContext& context = {});
void report_studio_error(const StudioErrorReport& body, const DiagnosticsContext& context = {});
void report_page_load(const PageLoad& body);
void record_three_d_lines(const ThreeDLines& body, const DiagnosticsContext& context = {});

// The four routes as plain handlers.
struct DiagnosticsRoute {
    std::string_view method;
    std::string_view pattern;
    net::Handler handler;
};
std::vector<DiagnosticsRoute> diagnostics_routes(DiagnosticsContext context = {});

// Registers the four routes on a bare router (tests, tools).
void add_diagnostics_routes(net::Router& router, DiagnosticsContext context = {});

class Routes;
// The route-table area: the four routes with the default context.
void register_diagnostics_routes(Routes& routes);

}  // namespace quorvane::server
