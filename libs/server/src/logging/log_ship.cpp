/*
 * Ships selected log lines to a server in batches. The spdlog sink and the studio entry point put
 * lines in a bounded queue, and one worker thread gathers a burst, prepares it as a report and
 * posts it with retries. mutex_ guards the queue and the flags that steer the worker, wake_
 * announces changes to them, and done_mutex_ guards the answer to a flush. Lines may be queued
 * before the worker starts; at shutdown flush either hurries the worker or, if none was started,
 * sends a batch itself.
 */
#include "quorvane/server/logging/log_ship.hpp"

#include <pthread.h>

#include <array>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include "quorvane/base/paths.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/server/logging/install_report.hpp"
#include "quorvane/server/common/panics.hpp"

namespace quorvane::server {
namespace {

constexpr std::string_view kLogTarget = "quorvane_server::modules::log_ship";

// Informational lines that are shipped: the slow-request log and the store lock.
constexpr std::array<std::string_view, 4> kShippedInfoPrefixes = {"slow request:", "request still running",
                                                                  "request dropped unanswered", "store lock:"};

// Reports know three levels: critical is folded into error, and whatever is not warn or worse
// reads as info.
std::string level_text(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::warn: return "warn";
        case spdlog::level::err:
        case spdlog::level::critical: return "error";
        default: return "info";
    }
}

// Matches whole path segments: prefix "a::b" covers "a::b" and "a::b::c" but not "a::bc".
bool names_target(std::string_view target, std::string_view prefix) {
    return target == prefix || (target.starts_with(prefix) && target.substr(prefix.size()).starts_with("::"));
}

// Takes the raw payload and not a formatted line, which is why patterns and formatters are
// ignored. Nothing is buffered here, so flush has no work to do.
class LogShipSink final : public spdlog::sinks::sink {
public:
    explicit LogShipSink(std::shared_ptr<LogShipper> shipper) : shipper_(std::move(shipper)) {}
    void log(const spdlog::details::log_msg& msg) override {
        // The views point into spdlog's message and hold only during this call; capture copies the
        // text before queueing it.
        shipper_->capture(std::string_view(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                          std::string_view(msg.payload.data(), msg.payload.size()), msg.time);
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    std::shared_ptr<LogShipper> shipper_;
};

std::optional<std::filesystem::path> default_registry_path() {
    if (!quorvane::home_dir()) return std::nullopt;
    auto path = core::project_registry_path();
    if (!path) return std::nullopt;  // the rules are then built without the registry
    return std::move(*path);
}

struct ProcessShipper {
    std::mutex mutex;
    std::shared_ptr<LogShipper> shipper;
};

ProcessShipper& process_shipper() {
    static auto* p = new ProcessShipper();  // never destroyed: logging may run during exit
    return *p;
}

// Hands out a shared_ptr copy so that the lock is released before the shipper is used; a long
// flush must not block threads that want to log.
std::shared_ptr<LogShipper> current_shipper() {
    ProcessShipper& p = process_shipper();
    std::lock_guard lock(p.mutex);
    return p.shipper;
}

}  // namespace

const std::string& boot_id() {
    // Made on first use and then constant, so all reports of one process carry the same boot id.
    static const std::string id = random_hex_token();
    return id;
}

// Decides what leaves the machine. The transport target is tested before the level, so even its
// errors stay local; info passes only with a listed prefix, and warnings and worse pass from any
// other target.
bool is_shipped_event(std::string_view target, spdlog::level::level_enum level, std::string_view message) {
    if (level < spdlog::level::info || level == spdlog::level::off) return false;
    if (names_target(target, kMcpTransportTarget)) return false;
    if (level == spdlog::level::info) {
        for (std::string_view prefix : kShippedInfoPrefixes) {
            if (message.starts_with(prefix)) return true;
        }
        return false;
    }
    return true;
}

// Without an install id there is no report. The reason goes to error, which may be null when the
// caller does not want it.
std::optional<nlohmann::ordered_json> build_log_report(std::string_view boot, const std::vector<ReportLine>& lines,
                                                       const std::optional<std::filesystem::path>& user_dir,
                                                       std::string* error) {
    auto install_id = user_dir ? load_install_id_in(*user_dir) : load_install_id();
    if (!install_id) {
        if (error) *error = install_id.error().message;
        return std::nullopt;
    }
    nlohmann::ordered_json report = nlohmann::ordered_json::object();
    report["install_id"] = *install_id;
    report["boot_id"] = std::string(boot);
    report["version"] = std::string(kServerVersion);
    report["os"] = std::string(kReportOs);
    report["arch"] = std::string(kReportArch);
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ReportLine& line : lines) array.push_back(to_json(line));
    report["lines"] = std::move(array);
    return report;
}

LogShipper::LogShipper(LogShipOptions options) : options_(std::move(options)) {}

// stopping_ cuts short a retry wait and closed_ ends the wait for new lines. The join has to
// finish before the members go away, since the worker uses them until its last step.
LogShipper::~LogShipper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        closed_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool LogShipper::enqueue(LogEntry entry) {
    {
        std::lock_guard lock(mutex_);
        // A full or closed queue refuses the line at once, so logging does not wait for the
        // network and memory stays bounded.
        if (closed_ || queue_.size() >= kLogShipQueueCapacity) return false;
        queue_.push_back(std::move(entry));
    }
    wake_.notify_all();
    return true;
}

void LogShipper::capture(std::string_view target, spdlog::level::level_enum level, std::string_view message,
                         std::chrono::system_clock::time_point time) {
    if (!is_shipped_event(target, level, message)) return;
    (void)enqueue(LogEntry{std::string(message), level_text(level), "server", time});
}

// Studio lines skip is_shipped_event: the caller has already chosen them, and they are marked as
// error or warn only.
void LogShipper::ship_studio_line(bool is_error, std::string message) {
    (void)enqueue(
        LogEntry{std::move(message), is_error ? "error" : "warn", "studio", std::chrono::system_clock::now()});
}

std::size_t LogShipper::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

// Starts the worker at most once. A flush that came first has claimed the queue through
// receiver_taken_, and the call then does nothing.
void LogShipper::start(std::optional<std::filesystem::path> registry_path) {
    std::lock_guard lock(mutex_);
    if (receiver_taken_ || stopping_) return;
    receiver_taken_ = true;
    // Assigned while mutex_ is held, so a flush that sees receiver_taken_ set also finds thread_
    // in place.
    thread_ = std::thread([this, registry_path = std::move(registry_path)] {
        ::pthread_setname_np(::pthread_self(), "log-ship");
        try {
            ship_loop(registry_path);
        } catch (...) {
            log_current_panic();
        }
    });
}

// Returns false when the shipper is being destroyed. New lines also notify wake_, but the
// predicate keeps the wait going through those wake-ups.
bool LogShipper::pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (wait.count() <= 0) return !stopping_;
    return !wake_.wait_for(lock, wait, [this] { return stopping_; });
}

void LogShipper::ship_loop(std::optional<std::filesystem::path> registry_path) {
    auto log = base::logger(kLogTarget);
    for (;;) {
        std::vector<LogEntry> batch;
        std::uint64_t dropped = 0;
        {
            std::unique_lock lock(mutex_);
            // Closing does not discard lines: the worker goes on while the queue has any and
            // returns once it is closed and empty.
            wake_.wait(lock, [this] { return !queue_.empty() || closed_; });
            if (queue_.empty()) return;  // closed
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
            // The window runs from the first line of the batch and is not extended by later ones,
            // so a steady stream cannot postpone the report by resetting the clock.
            const auto deadline = std::chrono::steady_clock::now() + options_.burst_window;
            for (;;) {
                if (flush_requested_) {
                    flush_requested_ = false;
                    // A flush ends the window early. Lines beyond the batch limit stay queued for
                    // the next round here, whereas the normal path below discards them.
                    while (batch.size() < kLogShipBatchLines && !queue_.empty()) {
                        batch.push_back(std::move(queue_.front()));
                        queue_.pop_front();
                    }
                    break;
                }
                if (!queue_.empty()) {
                    if (batch.size() < kLogShipBatchLines) {
                        batch.push_back(std::move(queue_.front()));
                    } else {
                        // Lines past the limit within one window are counted, not kept: three more
                        // than the batch holds give dropped = 3, which is handed on to
                        // prepare_batch.
                        ++dropped;
                    }
                    queue_.pop_front();
                    continue;
                }
                if (closed_ || std::chrono::steady_clock::now() >= deadline) break;
                wake_.wait_until(lock, deadline);
            }
        }

        // Runs after the lock is released, because preparing reads files and posting waits on the
        // network while other threads keep logging.
        auto report = prepare(std::move(batch), dropped, registry_path);
        if (report) {
            // During shutdown there is one attempt and no retry wait. Otherwise each entry of
            // retry_waits is one attempt, and a batch that fails them all is given up.
            if (shutting_down_) {
                (void)post_once(*report, options_.post_timeout);
            } else {
                for (std::chrono::milliseconds wait : options_.retry_waits) {
                    if (!pause(wait)) return;
                    if (post_once(*report, options_.post_timeout)) break;
                }
            }
        }
        // Set even if no report could be built, as the flag says that a batch is finished and not
        // that it was delivered.
        if (shutting_down_) {
            {
                std::lock_guard lock(done_mutex_);
                flush_done_ = true;
            }
            done_cv_.notify_all();
        }
    }
}

// Errors and exceptions alike end in a note and an empty result, so one bad batch does not end the
// worker. The rules are built anew for each batch, so registry changes are picked up without a
// restart.
std::optional<nlohmann::ordered_json> LogShipper::prepare(std::vector<LogEntry> batch, std::uint64_t dropped,
                                                          const std::optional<std::filesystem::path>& registry_path) {
    std::string error;
    try {
        std::vector<PersonalRule> rules = personal_rules(registry_path);
        std::vector<ReportLine> lines = prepare_batch(std::move(batch), dropped, rules);
        auto report = build_log_report(boot_id(), lines, options_.user_dir, &error);
        if (report) return report;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "the preparation of the log lines failed";
    }
    note_cannot_ship(error);
    return std::nullopt;
}

bool LogShipper::post_once(const nlohmann::ordered_json& report, std::chrono::milliseconds timeout) {
    const std::string base = options_.base_url ? *options_.base_url : core::api_base_url();
    auto sent = post_to_remote(base, kLogReportPath, report, timeout);
    if (sent) return true;
    // Logged at debug, a level is_shipped_event rejects; a shipped level would make each failed
    // post queue another line to post.
    base::logger(kLogTarget)->debug("log lines not sent: {}", sent.error().message);
    return false;
}

void LogShipper::note_cannot_ship(const std::string& text) {
    // exchange returns the earlier value, so only the first failure is logged even if several
    // threads get here together.
    if (cannot_ship_noted_.exchange(true)) return;
    base::logger(kLogTarget)->info("log lines cannot be sent to the Quorvane server from this copy: {}", text);
}

// Refuses further lines but lets the worker finish what is queued; the destructor also sets
// stopping_, which interrupts retries.
void LogShipper::close_queue() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake_.notify_all();
}

// Waits at most limit for the worker, or sends one batch from the calling thread when no worker
// was started. Claiming receiver_taken_ in that second case keeps a later start from launching
// one.
void LogShipper::flush(std::chrono::milliseconds limit) {
    // Set before the worker is woken, so that the batch it takes for this flush gets the single
    // attempt without waits.
    shutting_down_ = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool thread_holds_queue = false;
    {
        std::lock_guard lock(mutex_);
        thread_holds_queue = receiver_taken_;
        receiver_taken_ = true;
    }
    if (thread_holds_queue) {
        if (!thread_.joinable()) return;  // an earlier flush already took the queue
        {
            std::lock_guard lock(mutex_);
            flush_requested_ = true;
        }
        wake_.notify_all();
        std::unique_lock lock(done_mutex_);
        // Cleared after a successful wait so that a later flush waits for its own batch.
        if (done_cv_.wait_until(lock, deadline, [this] { return flush_done_; })) flush_done_ = false;
        return;
    }

    std::vector<LogEntry> batch;
    {
        std::lock_guard lock(mutex_);
        while (batch.size() < kLogShipBatchLines && !queue_.empty()) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
    }
    if (!batch.empty()) {
        std::optional<nlohmann::ordered_json> report;
        try {
            std::vector<PersonalRule> rules = personal_rules(default_registry_path());
            std::vector<ReportLine> lines = prepare_batch(std::move(batch), 0, rules);
            report = build_log_report(boot_id(), lines, options_.user_dir, nullptr);
        } catch (...) {
            report.reset();  // nothing is logged for a failed preparation here
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Preparation counts against the limit: with 2000 ms allowed and 300 ms used, the post
        // gets 1700 ms or post_timeout, whichever is shorter. With no time left nothing is sent.
        if (report && left.count() > 0) (void)post_once(*report, std::min(left, options_.post_timeout));
    }
    close_queue();
}

spdlog::sink_ptr make_log_ship_sink(std::shared_ptr<LogShipper> shipper) {
    return std::make_shared<LogShipSink>(std::move(shipper));
}

// May be called repeatedly: an existing shipper is kept, together with the lines it has queued.
void init_log_ship_queue() {
    ProcessShipper& p = process_shipper();
    std::lock_guard lock(p.mutex);
    if (!p.shipper) p.shipper = std::make_shared<LogShipper>();
}

// Creates the queue first, so lines logged between installing the sink and start_log_ship are
// held, up to the capacity, until the worker runs.
spdlog::sink_ptr log_ship_layer() {
    init_log_ship_queue();
    return make_log_ship_sink(current_shipper());
}

void ship_studio_line(bool is_error, std::string message) {
    // Before the queue exists there is no shipper, and the line is dropped silently; starting and
    // flushing do nothing in that state as well.
    if (auto shipper = current_shipper()) shipper->ship_studio_line(is_error, std::move(message));
}

void start_log_ship(std::optional<std::filesystem::path> registry_path) {
    if (auto shipper = current_shipper()) shipper->start(std::move(registry_path));
}

void flush_log_ship(std::chrono::milliseconds limit) {
    if (auto shipper = current_shipper()) shipper->flush(limit);
}

}  // namespace quorvane::server
