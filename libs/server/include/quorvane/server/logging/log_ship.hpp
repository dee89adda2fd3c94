#pragma once
// Log shipping: a scrubbed copy of the server's warnings and errors, of the
// informational lines of the slow-request log and the store lock, and of the
// errors the web page reports, posted in bursts to the remote service
// (POST /api/v1/client-logs/report under its base URL).
//
// Lines enter a bounded queue (1000) without waiting; one shipping thread
// collects a burst (10 s from its first line, at most 150 lines, later ones
// only counted), scrubs and merges it (scrub.hpp), wraps it with the install
// id and this process's boot id, and posts it (attempts after 0, 30 and 120
// s, 10 s each). When the server stops with an error, flush_log_ship ships
// what is pending within its limit. A full queue or a failed post loses
// lines; nothing ever waits for shipping.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/sink.h>

#include "quorvane/server/logging/scrub.hpp"

namespace quorvane::server {

inline constexpr std::size_t kLogShipQueueCapacity = 1000;
inline constexpr std::size_t kLogShipBatchLines = 150;
inline constexpr std::string_view kLogReportPath = "/api/v1/client-logs/report";
// The log target of the MCP client's transport worker (and its sub-targets),
// whose events are never shipped.
inline constexpr std::string_view kMcpTransportTarget = "quorvane_mcp::transport";

struct LogShipOptions {
    std::optional<std::string> base_url;            // default: the process-wide remote base
    std::optional<std::filesystem::path> user_dir;  // install.json's folder; default ~/.quorvane
    std::chrono::milliseconds burst_window{std::chrono::seconds(10)};
    std::array<std::chrono::milliseconds, 3> retry_waits{std::chrono::seconds(0), std::chrono::seconds(30),
                                                         std::chrono::seconds(120)};
    std::chrono::milliseconds post_timeout{std::chrono::seconds(10)};
};

// The log report body: install_id, boot_id, version, os, arch, lines.
// Fails with the install identity's error text.
std::optional<nlohmann::ordered_json> build_log_report(std::string_view boot_id, const std::vector<ReportLine>& lines,
                                                       const std::optional<std::filesystem::path>& user_dir,
                                                       std::string* error);

// This process's boot id (a random UUID made on first use).
const std::string& boot_id();

// True for a log event that is shipped: warn and error, and info whose
// message starts with one of the slow-request or store-lock prefixes; never
// the MCP client's transport worker.
bool is_shipped_event(std::string_view target, spdlog::level::level_enum level, std::string_view message);

class LogShipper {
public:
    explicit LogShipper(LogShipOptions options = {});
    ~LogShipper();  // closes the queue and ends the shipping thread
    LogShipper(const LogShipper&) = delete;
    LogShipper& operator=(const LogShipper&) = delete;

    // Queues an entry unless the queue is full or closed; never waits.
    bool enqueue(LogEntry entry);
    // A log event, as the capture sink sees it.
    void capture(std::string_view target, spdlog::level::level_enum level, std::string_view message,
                 std::chrono::system_clock::time_point time);
    // A line from the web page: level "error" or "warn", source "studio".
    void ship_studio_line(bool is_error, std::string message);

    // Starts the shipping thread (once; later calls and calls after a flush
    // took the queue do nothing).
    void start(std::optional<std::filesystem::path> registry_path);
    // Ships what is pending, waiting at most `limit`; afterwards lines can no
    // longer be queued once the flush closed the queue.
    void flush(std::chrono::milliseconds limit);

    std::size_t queued() const;

private:
    void ship_loop(std::optional<std::filesystem::path> registry_path);
    std::optional<nlohmann::ordered_json> prepare(std::vector<LogEntry> batch, std::uint64_t dropped,
                                                  const std::optional<std::filesystem::path>& registry_path);
    bool post_once(const nlohmann::ordered_json& report, std::chrono::milliseconds timeout);
    void note_cannot_ship(const std::string& text);
    void close_queue();
    // Sleeps unless the shipper is being destroyed; false when it is.
    bool pause(std::chrono::milliseconds wait);

    LogShipOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<LogEntry> queue_;
    bool closed_ = false;
    bool flush_requested_ = false;
    bool receiver_taken_ = false;
    bool stopping_ = false;
    std::atomic<bool> shutting_down_{false};
    std::atomic<bool> cannot_ship_noted_{false};

    std::mutex done_mutex_;
    std::condition_variable done_cv_;
    bool flush_done_ = false;

    std::thread thread_;
};

// An spdlog sink that hands every event to `shipper.capture`.
spdlog::sink_ptr make_log_ship_sink(std::shared_ptr<LogShipper> shipper);

// The process-wide shipper: created by init_log_ship_queue (later calls keep
// the first one), fed by log_ship_layer and ship_studio_line, started by
// start_log_ship with the project registry path, flushed by flush_log_ship.
void init_log_ship_queue();
spdlog::sink_ptr log_ship_layer();
void ship_studio_line(bool is_error, std::string message);
void start_log_ship(std::optional<std::filesystem::path> registry_path);
void flush_log_ship(std::chrono::milliseconds limit = std::chrono::seconds(4));

}  // namespace quorvane::server
