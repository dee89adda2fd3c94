/*
 * Sets up logging on spdlog around one process-wide state guarded by a mutex. Each logger made
 * here writes to the same root sink, which passes events on to stderr, the file and added sinks,
 * so `init_logging` can swap outputs while loggers stay in use. Levels sit on the loggers: they
 * are worked out from the filter when a logger is made and again on each `init_logging`. Code that
 * logs before that call gets a default stderr sink.
 */
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <spdlog/details/null_mutex.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace quorvane::base {
namespace {

// "INFO", "WARN", ... (spdlog's %l writes "info", "warning").
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace: name = "TRACE"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = "INFO"; break;
            case spdlog::level::warn: name = "WARN"; break;
            case spdlog::level::err: name = "ERROR"; break;
            case spdlog::level::critical: name = "CRITICAL"; break;
            default: name = "OFF"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // `pattern_formatter` copies its custom flags through this when it is itself cloned, so the
    // flag has to be able to reproduce itself.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

// Times are taken in UTC because the pattern ends them with a literal Z. The flag must be added
// before `set_pattern`, which compiles the pattern and looks up `%*` at that moment. `%^` and `%$`
// enclose the level alone, so only that word is coloured.
std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    f->add_flag<UpperLevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%*%$ %n: %v");
    return f;
}

// Appends to a file; past `max_bytes` the file becomes "<name>.1" and a new
// one begins. Each event is flushed so a crash loses nothing already logged.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingFileSink(std::filesystem::path path, std::uint64_t max_bytes) : path_(std::move(path)), max_(max_bytes) {}
    ~RotatingFileSink() override {
        if (file_) std::fclose(file_);
    }

    // Must succeed before the sink is of use; until then `file_` is null and events are dropped.
    // The work sits in `open_locked` because `rotate` needs it too, and runs inside `sink_it_`,
    // where `base_sink` already holds this mutex, which is not recursive.
    Status open() {
        std::lock_guard lock(mutex_);
        return open_locked();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        // Decided before the write, so an event is not split over two files. With a limit of 100
        // and 90 bytes written, 10 more still fit, while 20 more rotate first and open the new
        // file. An event larger than the limit goes whole into an empty file, because `size_ > 0`
        // stops an empty one from being rotated.
        if (file_ && size_ > 0 && size_ + buf.size() > max_) rotate();
        // Tested again because `rotate` leaves `file_` null when the new file cannot be opened.
        if (!file_) return;
        if (std::fwrite(buf.data(), 1, buf.size(), file_) == buf.size()) size_ += buf.size();
        std::fflush(file_);
    }
    void flush_() override {
        if (file_) std::fflush(file_);
    }

private:
    Status open_locked() {
        // The mode lets only the owner read and write a newly created file, and O_CLOEXEC keeps
        // the descriptor out of programs started by exec.
        int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail(Error::Kind::Io, "could not open the log file " + path_.string() + ": " + std::strerror(errno));
        // From here the stream owns the descriptor and `fclose` closes it; only when `fdopen`
        // fails is it still to be closed by hand.
        file_ = ::fdopen(fd, "a");
        if (!file_) {
            ::close(fd);
            return fail(Error::Kind::Io, "could not open the log file " + path_.string());
        }
        // Counting starts at the present end of the file, so what earlier runs wrote counts
        // towards the limit.
        off_t end = ::lseek(fd, 0, SEEK_END);
        size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        return ok();
    }
    void rotate() {
        std::fclose(file_);
        // Cleared before the reopen, so that a failure there leaves null and not a closed stream.
        // The `+=` below appends to the name itself, "app.log" becoming "app.log.1", and `rename`
        // replaces an older file of that name, so one previous file is kept.
        file_ = nullptr;
        std::filesystem::path old = path_;
        old += ".1";
        std::rename(path_.c_str(), old.c_str());
        (void)open_locked();
    }

    std::filesystem::path path_;
    std::uint64_t max_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
};

// `root` is created once and not replaced, since loggers hold it. It has a mutex of its own,
// because loggers write to it without taking the one here. `stderr_sink` and `file_sink` are
// remembered so that `init_logging` can remove just those two and leave sinks from `add_log_sink`
// in place.
struct LogState {
    std::mutex mutex;
    LogFilter filter;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> root = std::make_shared<spdlog::sinks::dist_sink_mt>();
    spdlog::sink_ptr stderr_sink;
    spdlog::sink_ptr file_sink;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    bool initialized = false;
};

LogState& state() {
    static LogState* s = new LogState();  // never destroyed: loggers may be used during exit
    return *s;
}

// A variable that is set but empty counts as not set.
bool no_color_requested() {
    const char* v = std::getenv("NO_COLOR");
    return v && *v;
}

// An explicit choice wins over NO_COLOR; with neither, spdlog decides by looking at the terminal.
spdlog::sink_ptr make_stderr_sink(std::optional<bool> color) {
    spdlog::color_mode mode = spdlog::color_mode::automatic;
    if (color)
        mode = *color ? spdlog::color_mode::always : spdlog::color_mode::never;
    else if (no_color_requested())
        mode = spdlog::color_mode::never;
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    sink->set_formatter(make_formatter());
    return sink;
}

// Called with the mutex held: before any init_logging, log to stderr at info.
void ensure_default_locked(LogState& s) {
    if (s.initialized) return;
    s.initialized = true;
    s.stderr_sink = make_stderr_sink(std::nullopt);
    s.root->add_sink(s.stderr_sink);
}

// Ignores case. Nothing comes back for an unknown word, which `parse_log_filter` reads as a target
// when it stands alone and as an error after "=". The cast to unsigned char is needed because
// `tolower` is undefined for negative values.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "trace") return spdlog::level::trace;
    if (lower == "debug") return spdlog::level::debug;
    if (lower == "info") return spdlog::level::info;
    if (lower == "warn" || lower == "warning") return spdlog::level::warn;
    if (lower == "error") return spdlog::level::err;
    if (lower == "critical") return spdlog::level::critical;
    if (lower == "off") return spdlog::level::off;
    return std::nullopt;
}

}  // namespace

// The longest matching prefix wins, whatever the order, and of two equal ones the later. With
// net=warn and net::http=debug, `net::http::client` gets debug and `net::dns` gets warn; `network`
// matches neither, because a prefix must end at "::" or at the end of the target.
spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
    std::size_t best = 0;
    bool found = false;
    spdlog::level::level_enum level = default_level;
    for (const auto& [prefix, lvl] : directives) {
        bool matches = target == prefix || (target.size() > prefix.size() && target.starts_with(prefix) &&
                                            target.substr(prefix.size()).starts_with("::"));
        if (matches && (!found || prefix.size() >= best)) {
            best = prefix.size();
            level = lvl;
            found = true;
        }
    }
    return level;
}

// Reads a comma-separated list: "warn, net=debug, db" sets the default to warn, `net` to debug and
// `db` to trace. Empty items are skipped, and a later bare level replaces an earlier one.
Result<LogFilter> parse_log_filter(std::string_view text) {
    LogFilter filter;
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        std::string_view item = trim_ascii_whitespace(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(item)) {
                filter.default_level = *level;
            } else {
                filter.directives.emplace_back(std::string(item), spdlog::level::trace);  // a bare target: everything
            }
            continue;
        }
        std::string_view target = trim_ascii_whitespace(item.substr(0, eq));
        std::string_view level_text = trim_ascii_whitespace(item.substr(eq + 1));
        if (target.empty())
            return fail(Error::Kind::InvalidInput, "the log filter names no target in \"" + std::string(item) + "\"");
        auto level = parse_level(level_text);
        if (!level)
            return fail(Error::Kind::InvalidInput, "the log filter has an unknown level \"" + std::string(level_text) +
                                                       "\" (use trace, debug, info, warn, error or off)");
        filter.directives.emplace_back(std::string(target), *level);
    }
    return filter;
}

// An error does not stop the setup: a bad filter falls back to the default one, and a file that
// cannot be opened falls back to stderr. The returned status then reports the problem while
// logging works; if both fail, the file's error is the one returned. Parsing and opening are done
// before the mutex is taken.
Status init_logging(const LogOptions& options) {
    LogState& s = state();
    Status result = ok();
    Result<LogFilter> filter = parse_log_filter(options.filter);
    if (!filter) {
        result = std::unexpected(filter.error());
        filter = LogFilter{};
    }

    std::shared_ptr<RotatingFileSink> file_sink;
    if (options.file) {
        file_sink = std::make_shared<RotatingFileSink>(*options.file, options.max_file_bytes);
        file_sink->set_formatter(make_formatter());
        if (Status opened = file_sink->open(); !opened) {
            file_sink.reset();
            result = opened;
        }
    }

    std::lock_guard lock(s.mutex);
    // Set here as well, so that a later `logger` call does not add the default stderr sink to a
    // setup that asked for the file alone.
    s.initialized = true;
    if (s.stderr_sink) s.root->remove_sink(s.stderr_sink);
    if (s.file_sink) s.root->remove_sink(s.file_sink);
    s.stderr_sink = nullptr;
    s.file_sink = file_sink;
    if (options.to_stderr || !file_sink) {  // never lose the log entirely
        s.stderr_sink = make_stderr_sink(options.color);
        s.root->add_sink(s.stderr_sink);
    }
    if (file_sink) s.root->add_sink(file_sink);
    s.filter = std::move(*filter);
    // Loggers handed out earlier take the new levels here; their outputs need no change, as they
    // share `root`.
    for (auto& [name, lg] : s.loggers) lg->set_level(s.filter.level_for(name));
    return result;
}

// Asking twice for a target gives the same logger. Events of level warn and above are flushed at
// once.
std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    ensure_default_locked(s);
    std::string name(target);
    if (auto it = s.loggers.find(name); it != s.loggers.end()) return it->second;
    auto lg = std::make_shared<spdlog::logger>(name, s.root);
    lg->set_level(s.filter.level_for(name));
    lg->flush_on(spdlog::level::warn);
    s.loggers.emplace(std::move(name), lg);
    return lg;
}

void add_log_sink(spdlog::sink_ptr sink) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // The default comes first, so that a sink added before `init_logging` joins stderr and does
    // not take its place.
    ensure_default_locked(s);
    s.root->add_sink(std::move(sink));
}

// Sinks are compared by pointer, so this takes the same object that was added.
void remove_log_sink(const spdlog::sink_ptr& sink) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.root->remove_sink(sink);
}

void flush_logs() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.root->flush();
}

}  // namespace quorvane::base
