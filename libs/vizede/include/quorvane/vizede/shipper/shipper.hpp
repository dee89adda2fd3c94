#pragma once
// The shipper thread: takes events and run records from the shipper queue,
// coalesces and redacts them, writes batches of at most 200 events into the
// spool (an event waits at most about 2 s, a run record not at all), runs the
// device heartbeat every 30 s, and lets the uplink post the spool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/vizede/shipper/coalescer.hpp"
#include "quorvane/vizede/shipper/redactor.hpp"
#include "quorvane/vizede/shipper/ship_queue.hpp"
#include "quorvane/vizede/shipper/uplink.hpp"

namespace quorvane::vizede {

struct ShipperConfig {
    std::filesystem::path spool;
    std::string device_id;
    // One device heartbeat with its effects on the daemon's cells.
    std::function<void()> heartbeat;
    ShipPassHooks hooks;  // door_alive, door_up, broadcast, log
    // Clocks, replaceable by tests.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<std::int64_t()> unix_ms;
    std::function<std::string()> timestamp;  // "now" in the timestamp text form
};

class Shipper {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWait{500};
    static constexpr std::chrono::seconds kHeartbeatEvery{30};
    static constexpr std::size_t kTailBytes = 8192;

    Shipper(ShipperConfig config, std::unique_ptr<BatchPoster> poster);
    Shipper(const Shipper&) = delete;  // its hooks point back at it
    Shipper& operator=(const Shipper&) = delete;

    // The thread body: runs until every sender of `queue` is gone.
    void run(ShipChannel& queue);

    // One turn's parts, for tests that drive the loop by hand.
    bool open_spool();  // false: shipping disabled (the line was written)
    void handle(ShipItem item);
    void tick();    // flush, heartbeat and ship tests
    void finish();  // the queue closed: write what is left, one last pass

    std::size_t pending_events() const { return pending_events_.size(); }
    const ShipPassState& pass() const { return pass_; }

private:
    void flush_to_spool();
    void take_envelopes(std::vector<nlohmann::json> envelopes);

    ShipperConfig config_;
    std::unique_ptr<BatchPoster> poster_;
    ShipPassState pass_;
    Coalescer coalescer_;
    Redactor redactor_;
    std::vector<nlohmann::json> pending_events_;
    std::vector<nlohmann::json> pending_runs_;
    std::optional<Clock::time_point> first_pending_at_;
    bool run_pending_ = false;
    std::uint64_t batch_number_ = 0;
    Clock::time_point heartbeat_due_at_;
};

// The end of a text as the shipper ships it: at most `limit` bytes, cut
// forward to a character boundary, after the marker.
std::string keep_text_tail(std::string_view text, std::size_t limit, std::string_view marker);
inline constexpr std::string_view kTailMarker = "[\xe2\x80\xa6tail\xe2\x80\xa6]\n";

}  // namespace quorvane::vizede
