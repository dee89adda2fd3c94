/*
 * Answers the diagnostics requests of the studio page. One route returns the end of the server log
 * with known keys masked; the others take JSON reports, shorten them and log them. Studio errors
 * and warnings are also shipped, through the context's hook if it has one, while 3D editor lines
 * go to a log file of their own that is rotated by size. The context can replace the logs folder
 * and the shipping, and the same route list serves both a bare router and the server's own routes.
 */
#include "quorvane/server/diagnostics/diagnostics_routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/logging/log_ship.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"
#include "quorvane/server/logging/server_log.hpp"

namespace quorvane::base::form {

// This specialization and the two below must stand before the read functions further down, which
// use them through read_members.
template <>
struct RecordForm<server::StudioErrorReport> {
    using R = server::StudioErrorReport;
    static constexpr std::string_view expecting = "struct StudioError";
    static constexpr std::array fields{
        field<&R::message>("message", Req),
        field<&R::error>("error", Def),
    };
};

template <>
struct RecordForm<server::PageLoad> {
    using R = server::PageLoad;
    static constexpr std::string_view expecting = "struct PageLoad";
    static constexpr std::array fields{
        field<&R::message>("message", Req),
    };
};

template <>
struct RecordForm<server::ThreeDLines> {
    using R = server::ThreeDLines;
    static constexpr std::string_view expecting = "struct ThreeDLines";
    static constexpr std::array fields{
        field<&R::lines>("lines", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

constexpr std::string_view kLogTarget = "quorvane_server::routes::diagnostics";

// Takes its reason from errno, so it must be called right after the failed system call, before
// another call can change it.
Error io_error(std::string_view what, const std::filesystem::path& path) {
    return Error(Error::Kind::Io, std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

// The context's own folder function wins even when it returns nothing; the default is used only
// when no function is set.
std::optional<std::filesystem::path> logs_dir_of(const DiagnosticsContext& context) {
    return context.logs_dir ? context.logs_dir() : default_logs_dir();
}

// Keeps one reported item on one log line: "a\r\nb" becomes "ab".
std::string strip_line_breaks(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (c != '\r' && c != '\n') out.push_back(c);
    }
    return out;
}

}  // namespace

void read_query(net::QueryReader& reader, ServerLogQuery& query) { reader.optional("max_bytes", query.max_bytes); }

// The body is first parsed against the allowed member names, then the fields are filled through
// the RecordForm above. Both lists name the same members, so a new field belongs in both.
Result<StudioErrorReport> StudioErrorReport::read(std::string_view body) {
    static constexpr std::array<std::string_view, 2> kMembers = {"message", "error"};
    auto json = QV_TRY(base::read_record(body, kMembers, "struct StudioError"));
    return base::form::read_members<StudioErrorReport>(json);
}

Result<PageLoad> PageLoad::read(std::string_view body) {
    static constexpr std::array<std::string_view, 1> kMembers = {"message"};
    auto json = QV_TRY(base::read_record(body, kMembers, "struct PageLoad"));
    return base::form::read_members<PageLoad>(json);
}

Result<ThreeDLines> ThreeDLines::read(std::string_view body) {
    static constexpr std::array<std::string_view, 1> kMembers = {"lines"};
    auto json = QV_TRY(base::read_record(body, kMembers, "struct ThreeDLines"));
    return base::form::read_members<ThreeDLines>(json);
}

// No value gives the default, 0 is raised to 1, and anything above the maximum is lowered to it.
std::uint64_t server_log_tail_bytes(std::optional<std::uint64_t> max_bytes) {
    std::uint64_t n = max_bytes.value_or(kServerLogTailDefault);
    if (n == 0) n = 1;
    return std::min(n, kServerLogTailMax);
}

// Returns at most the last n bytes, starting at a whole line. For the 9 bytes "aa\nbb\ncc\n" and n
// = 5, reading starts at offset 4 with "b\ncc\n", and the broken first line is dropped, leaving
// "cc\n".
Result<std::string> read_file_tail(const std::filesystem::path& file, std::uint64_t n) {
    base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing file gets its own error kind, which lets read_server_log_tail treat it as an
        // empty log.
        if (errno == ENOENT) return fail(Error::Kind::NotFound, std::strerror(ENOENT));
        return std::unexpected(io_error("open", file));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error("measure", file));
    // The size is taken once, so lines appended while reading are left for the next request.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The comparison comes first because the values are unsigned: size - n would wrap around for a
    // file shorter than n.
    const std::uint64_t start = size > n ? size - n : 0;
    if (start > 0 && ::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0)
        return std::unexpected(io_error("position in", file));
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size - start));
    std::size_t got = 0;
    // A single read may return less than asked for or be interrupted by a signal, so it repeats
    // until the buffer is full or the file ends.
    while (got < bytes.size()) {
        ssize_t r = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::unexpected(io_error("read", file));
        if (r == 0) break;  // the file shrank meanwhile
        got += static_cast<std::size_t>(r);
    }
    bytes.resize(got);
    // Only a tail that starts inside the file can begin with part of a line. If it holds no
    // newline at all, nothing is left.
    if (start > 0) {
        const std::size_t nl = bytes.find('\n');
        bytes.erase(0, nl == std::string::npos ? bytes.size() : nl + 1);
    }
    // The log may hold bytes that are not valid UTF-8, and the reply is sent as text.
    return base::utf8_lossy(bytes);
}

// Before the first line is logged there is no file, and the page should then see an empty log.
// Other errors are passed on.
Result<std::string> read_server_log_tail(const std::filesystem::path& logs_dir, std::uint64_t n) {
    auto text = read_file_tail(logs_dir / "server.log", n);
    if (!text && text.error().kind == Error::Kind::NotFound) return std::string();
    return text;
}

// Appends one batch of lines, first moving an overgrown log aside. The mutex makes the size check,
// the rename and the append one step within this process, so two requests cannot both rotate and
// lose the older file.
Status append_3d_editor_log(const std::filesystem::path& dir, std::span<const std::string> lines) {
    static std::mutex append_mutex;
    std::lock_guard lock(append_mutex);

    const std::filesystem::path log = dir / "3d-editor.log";
    struct stat st {};
    // The size is checked before the append, so the log can exceed the limit by up to one batch.
    // The rename replaces the previous "3d-editor.log.1", which keeps a single old file; a missing
    // log simply skips this.
    if (::stat(log.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kThreeDLogRotateBytes) {
        const std::filesystem::path old = dir / "3d-editor.log.1";
        (void)std::rename(log.c_str(), old.c_str());
    }
    std::string text;
    // Lines beyond the limit are dropped without an error.
    const std::size_t count = std::min(lines.size(), kThreeDMaxLines);
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = strip_line_breaks(lines[i]);
        std::string_view cut = base::truncate_chars(line, kThreeDLineChars);
        // A line that was empty or held only line breaks leaves no blank line in the log.
        if (cut.empty()) continue;
        text.append(without_logged_secrets(std::string(cut)));
        text.push_back('\n');
    }
    // With nothing to write, the log is not even created.
    if (text.empty()) return ok();
    // Append mode puts each write at the current end of the file, and a newly created log is
    // readable by its owner only.
    base::Fd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(io_error("open", log));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t w = ::write(fd.get(), text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure too; otherwise the loop could spin forever
        // without progress.
        if (w <= 0) return std::unexpected(io_error("write", log));
        done += static_cast<std::size_t>(w);
    }
    return ok();
}

// Limits the size, finds the folder, reads the tail and masks the keys, in that order. Masking
// comes last so that it covers whatever the log already holds.
Result<std::string> server_log_text(const ServerLogQuery& query, const DiagnosticsContext& context) {
    const std::uint64_t n = server_log_tail_bytes(query.max_bytes);
    auto dir = logs_dir_of(context);
    if (!dir) return fail(Error::Kind::Io, "Cannot read the server log: the logs folder cannot be found or made");
    auto text = read_server_log_tail(*dir, n);
    if (!text) return std::unexpected(text.error().wrapped("Cannot read the server log: " + text.error().message));
    // A line written before the studio kept a key it quotes (by an older
    // version, or before the key was connected) is shown with "[key]".
    return ShownSecrets().text(std::move(*text));
}

// The error flag chooses the word in the log line, not the level: both kinds are logged as info.
void report_studio_error(const StudioErrorReport& body, const DiagnosticsContext& context) {
    std::string message(base::truncate_chars(body.message, kStudioErrorChars));
    if (message.empty()) return;
    // The page's text is outside input: one log line each, no terminal escapes.
    base::logger(kLogTarget)
        ->info("studio {}: {}", body.error ? "error" : "warning", base::escape_control_chars(message));
    // The message is moved away here, so the log line above has to come first. What is shipped is
    // the shortened text without the escaping.
    if (context.ship) {
        context.ship(body.error, std::move(message));
    } else {
        ship_studio_line(body.error, std::move(message));
    }
}

// Page loads are only logged, never shipped, which is why no context is needed.
void report_page_load(const PageLoad& body) {
    std::string_view message = base::truncate_chars(body.message, kPageLoadChars);
    if (message.empty()) return;
    base::logger(kLogTarget)->info("studio page loaded: {}", base::escape_control_chars(message));
}

// Without a logs folder the lines are dropped quietly.
void record_three_d_lines(const ThreeDLines& body, const DiagnosticsContext& context) {
    auto dir = logs_dir_of(context);
    if (!dir) return;
    (void)append_3d_editor_log(*dir, body.lines);  // the answer is 204 whatever happens here
}

namespace {

// A malformed query fails before the log is touched; any failure after that is answered as an
// internal error with its message.
RouteResult get_server_log(const DiagnosticsContext& context, net::Request& request) {
    auto query = QV_TRY(net::query<ServerLogQuery>(request));
    auto text = server_log_text(query, context);
    if (!text) return std::unexpected(ApiError::internal(std::move(text).error().message));
    return net::Response::text(200, std::move(*text));
}

// The reply is 204 even for an empty message that gets ignored; only a body that cannot be read is
// an error.
RouteResult post_studio_error(const DiagnosticsContext& context, net::Request& request) {
    report_studio_error(QV_TRY(read_json_body<StudioErrorReport>(request)), context);
    return net::Response::empty(204);
}

RouteResult post_page_load(net::Request& request) {
    report_page_load(QV_TRY(read_json_body<PageLoad>(request)));
    return net::Response::empty(204);
}

RouteResult post_three_d(const DiagnosticsContext& context, net::Request& request) {
    record_three_d_lines(QV_TRY(read_json_body<ThreeDLines>(request)), context);
    return net::Response::empty(204);
}

}  // namespace

// Each handler that needs the context holds its own copy, so the routes stay usable after the
// caller's context is gone.
std::vector<DiagnosticsRoute> diagnostics_routes(DiagnosticsContext context) {
    std::vector<DiagnosticsRoute> routes;
    routes.push_back({"GET", "/api/diagnostics/server-log",
                      [context](net::Request& request) { return reply_of(get_server_log(context, request)); }});
    routes.push_back({"POST", "/api/diagnostics/studio-error",
                      [context](net::Request& request) { return reply_of(post_studio_error(context, request)); }});
    routes.push_back({"POST", "/api/diagnostics/page-load",
                      [](net::Request& request) { return reply_of(post_page_load(request)); }});
    routes.push_back({"POST", "/api/diagnostics/three-d",
                      [context](net::Request& request) { return reply_of(post_three_d(context, request)); }});
    return routes;
}

// For a bare router, with a context chosen by the caller.
void add_diagnostics_routes(net::Router& router, DiagnosticsContext context) {
    for (auto& route : diagnostics_routes(std::move(context))) router.route(route.method, route.pattern, route.handler);
}

// Takes the same list with the default context.
void register_diagnostics_routes(Routes& routes) {
    for (auto& route : diagnostics_routes()) routes.raw(route.method, route.pattern, route.handler);
}

}  // namespace quorvane::server
