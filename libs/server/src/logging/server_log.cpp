/*
 * Sets up the server's log: stderr, a server.log file and the log shipping layer each receive the
 * events as a sink. init_server_log gathers the settings and init_server_log_with builds the sinks
 * and installs them. For each event a LineWriterSink checks the level for the logger's name, masks
 * secrets, formats one line and writes it. Loggers are opened wider than the filter, so each sink
 * has to do its own filtering.
 */
#include "quorvane/server/logging/server_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/server/logging/log_ship.hpp"
#include "quorvane/server/common/user_folders.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"

namespace quorvane::server {
namespace {

constexpr std::string_view kServerTarget = "quorvane_server";

// Names are padded to five characters so the messages line up; error, critical and anything else
// read as ERROR.
std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return " INFO";
        case spdlog::level::warn: return " WARN";
        default: return "ERROR";
    }
}

std::string_view level_colour(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "\x1b[35m";
        case spdlog::level::debug: return "\x1b[34m";
        case spdlog::level::info: return "\x1b[32m";
        case spdlog::level::warn: return "\x1b[33m";
        default: return "\x1b[31m";
    }
}

// Writes each event as one line with one write call: lines of different
// threads never mix, and nothing is held back in a buffer.
class LineWriterSink final : public spdlog::sinks::sink {
public:
    LineWriterSink(int fd, bool owns_fd, bool color, base::LogFilter filter)
        : fd_(fd), owns_fd_(owns_fd), color_(color), filter_(std::move(filter)) {}
    // Stderr is passed in as not owned, because the rest of the process goes on using it; the log
    // file is closed here.
    ~LineWriterSink() override {
        if (owns_fd_) ::close(fd_);
    }

    void log(const spdlog::details::log_msg& msg) override {
        std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        // The logger's name is the target that the filter's directives refer to. This check is
        // needed because logger_filter_text lets INFO through even where the filter asks for less.
        if (msg.level == spdlog::level::off || msg.level < filter_.level_for(target)) return;
        const std::string line = format_log_line(
            msg.time, msg.level, without_logged_secrets(std::string(msg.payload.data(), msg.payload.size())), color_);
        std::size_t done = 0;
        // write may take only part of the line or be interrupted by a signal, so it goes on from
        // `done` until the line is out.
        while (done < line.size()) {
            ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a failed write is dropped; logging never stops the server
            done += static_cast<std::size_t>(n);
        }
    }
    void flush() override {}
    // Patterns and formatters handed over by spdlog are ignored, as format_log_line alone decides
    // the layout.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    int fd_;
    bool owns_fd_;
    bool color_;
    base::LogFilter filter_;
};

// Gives the level of an item such as `debug`, and nothing for one that names a target, such as
// `db=debug`.
std::optional<spdlog::level::level_enum> bare_level(std::string_view item) {
    auto parsed = base::parse_log_filter(item);
    if (!parsed || !parsed->directives.empty()) return std::nullopt;
    return parsed->default_level;
}

// Loggers must let through what any consumer wants: INFO and above for the
// shipping capture, plus whatever the filter asks for below that.
std::string logger_filter_text(const base::LogFilter& filter) {
    // A lower spdlog level lets more through, so the minimum only ever widens: warn becomes info
    // and debug stays. A default of err with `db=debug` gives `info,db=debug`.
    auto widen = [](spdlog::level::level_enum level) { return std::min(level, spdlog::level::info); };
    std::string text(spdlog::level::to_string_view(widen(filter.default_level)).data());
    for (const auto& [target, level] : filter.directives) {
        text += "," + target + "=" + std::string(spdlog::level::to_string_view(widen(level)).data());
    }
    return text;
}

struct InstalledSinks {
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks;
};

// Allocated once and never deleted, so the list and its mutex still exist while static objects are
// destroyed at exit.
InstalledSinks& installed() {
    static auto* s = new InstalledSinks();
    return *s;
}

}  // namespace

// Gives nothing when there is no home folder or no logs folder can be worked out;
// init_server_log_with then opens no file.
std::optional<std::filesystem::path> default_logs_dir() {
    if (!quorvane::home_dir()) return std::nullopt;
    auto dir = logs_dir();
    if (!dir) return std::nullopt;
    return std::move(*dir);
}

// Reads a comma-separated filter item by item, so one bad item costs only itself. `info,
// db=debug,` sets the default to info, adds one directive and ignores the empty end. Without a
// bare level the default stays at err, and of several the last one wins. `skipped` may be null.
base::LogFilter server_log_filter(std::string_view text, std::vector<std::string>* skipped) {
    base::LogFilter filter;
    filter.default_level = spdlog::level::err;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = base::trim_ascii_whitespace(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        auto parsed = base::parse_log_filter(item);
        if (!parsed) {
            if (skipped) skipped->push_back("ignoring `" + std::string(item) + "`: " + parsed.error().message);
            continue;
        }
        if (auto level = bare_level(item)) {
            filter.default_level = *level;
        } else {
            for (auto& d : parsed->directives) filter.directives.push_back(std::move(d));
        }
    }
    return filter;
}

// Has to run before the file is opened, since an open descriptor would follow the renamed file.
// The rename replaces an earlier server.log.1, so one old log is kept; if it fails, the current
// file just goes on growing.
void rotate_server_log(const std::filesystem::path& logs_dir) {
    const std::filesystem::path log = logs_dir / "server.log";
    struct stat st {};
    if (::stat(log.c_str(), &st) != 0) return;
    if (static_cast<std::uint64_t>(st.st_size) <= kServerLogRotateBytes) return;
    const std::filesystem::path old = logs_dir / "server.log.1";
    (void)std::rename(log.c_str(), old.c_str());
}

std::string without_logged_secrets(std::string text) {
    // A text shorter than the shortest masked secret cannot hold one, so the search is skipped.
    if (text.size() < base::kShortestMaskedSecret) return text;
    return without_studio_secrets_unlogged(std::move(text));
}

std::string format_log_line(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                            std::string_view message, bool color) {
    using namespace std::chrono;
    // The time is cut to microseconds and its whole seconds are formatted without a zone; the
    // fraction and `Z` follow. The fraction thus has six digits at any time: 1.5 ms past the
    // second reads `.001500Z`.
    const auto micros = time_point_cast<microseconds>(time);
    std::string stamp = base::format_rfc3339_exact(time_point_cast<seconds>(micros), "");
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06lldZ",
                  static_cast<long long>((micros.time_since_epoch() % seconds(1)).count()));
    stamp += frac;

    std::string line;
    line.reserve(stamp.size() + message.size() + 24);
    if (color) {
        line.append("\x1b[2m").append(stamp).append("\x1b[0m ");
        line.append(level_colour(level)).append(level_name(level)).append("\x1b[0m ");
    } else {
        line.append(stamp).append(" ").append(level_name(level)).append(" ");
    }
    line.append(message);
    line.push_back('\n');
    return line;
}

// Returns whether server.log was opened. False is not a failure of the set-up, as the other sinks
// are installed either way.
bool init_server_log_with(const ServerLogSetup& setup) {
    std::vector<std::string> skipped;
    base::LogFilter filter = server_log_filter(setup.filter, &skipped);
    for (const std::string& note : skipped) {
        // Written straight to the descriptor, because the new sinks are not installed yet.
        std::string line = note + "\n";
        (void)!::write(setup.stderr_fd, line.data(), line.size());
    }

    init_log_ship_queue();
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(log_ship_layer());
    sinks.push_back(std::make_shared<LineWriterSink>(setup.stderr_fd, false, setup.stderr_color, filter));

    bool file_open = false;
    if (setup.logs_dir) {
        rotate_server_log(*setup.logs_dir);
        const std::filesystem::path log = *setup.logs_dir / "server.log";
        // O_APPEND puts each write at the current end of the file, O_CLOEXEC keeps the descriptor
        // out of programs the server starts, and mode 0600 lets only the owner read a newly
        // created log.
        int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            sinks.push_back(std::make_shared<LineWriterSink>(fd, true, false, filter));
            file_open = true;
        }
    }

    // The foundation's own writers are silenced (its file writer goes to
    // /dev/null and never rotates); every line is written by the sinks above.
    base::LogOptions options;
    options.filter = logger_filter_text(filter);
    options.to_stderr = false;
    options.file = std::filesystem::path("/dev/null");
    options.max_file_bytes = std::numeric_limits<std::uint64_t>::max();
    options.color = false;
    (void)base::init_logging(options);
    {
        // Sinks from an earlier call are removed before the new ones are added, so setting up
        // twice does not write each line twice.
        InstalledSinks& s = installed();
        std::lock_guard lock(s.mutex);
        for (const auto& sink : s.sinks) base::remove_log_sink(sink);
        s.sinks = sinks;
        for (const auto& sink : s.sinks) base::add_log_sink(sink);
    }
    // Sends plain spdlog calls, which name no logger, through the same sinks.
    spdlog::set_default_logger(base::logger("log"));

    if (!file_open)
        base::logger(kServerTarget)->info("server.log could not be opened; this run's log is on stderr only");
    return file_open;
}

void init_server_log() {
    ServerLogSetup setup;
    if (const char* filter = std::getenv(kLogFilterVariable)) setup.filter = filter;
    setup.logs_dir = default_logs_dir();
    // Colour codes are used only when stderr is a terminal, so redirected output stays plain text.
    setup.stderr_color = ::isatty(2) == 1;
    init_server_log_with(setup);
}

}  // namespace quorvane::server
