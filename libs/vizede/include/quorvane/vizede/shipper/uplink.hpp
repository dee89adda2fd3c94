#pragma once
// The ingest uplink: posts spooled batches, oldest first, to the remote task
// service and decides from each answer whether the file is done, whether the
// account token is dead (shipping pauses until a new token is stored), or
// whether the service is away for now (the file is kept and retried with a
// back-off from 1 to 60 seconds; runs go on while heartbeats succeed).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::net {
class HttpClient;
}

namespace quorvane::vizede {

struct ShipOutcome {
    enum class Kind { Shipped, TokenDead, Rejected, Unavailable };
    Kind kind = Kind::Shipped;
    std::string text;  // Rejected and Unavailable: what happened
};

// What the ship pass posts through (the real uplink, or a test's double).
class BatchPoster {
public:
    virtual ~BatchPoster() = default;
    virtual ShipOutcome ship_batch(const nlohmann::json& batch) = 0;
};

// POST <api>/api/v1/tasks/ingest with the account token read afresh from
// `token_path` for every request; an accepted answer goes to `on_answer`
// (the allowance it carries). `ingest_url` defaults to the API base's.
class Uplink : public BatchPoster {
public:
    Uplink(std::filesystem::path token_path, std::function<void(const nlohmann::json&)> on_answer,
           std::string ingest_url = {});
    ~Uplink() override;
    ShipOutcome ship_batch(const nlohmann::json& batch) override;

private:
    std::filesystem::path token_path_;
    std::function<void(const nlohmann::json&)> on_answer_;
    std::string ingest_url_;
    std::unique_ptr<net::HttpClient> client_;
};

// The details of a 422 answer: the validation items' "loc: msg" texts joined
// by "; ", else the first 500 characters of the body.
std::string rejection_details(const std::string& body);

// The ship pass's own state on the shipper thread.
struct ShipPassState {
    using Clock = std::chrono::steady_clock;
    Clock::time_point ship_due_at = Clock::now();
    std::chrono::seconds retry_delay{1};
    bool shipping_paused = false;
};

// What a pass touches outside its own state.
struct ShipPassHooks {
    std::atomic<bool>* door_alive = nullptr;            // raised by an accepted batch; a failed one leaves it
    std::function<void()> door_up;                      // the server door is back
    std::function<void(const std::string&)> broadcast;  // runs_recorded / events_recorded
    std::function<void(const nlohmann::json&)> on_rejected_batch;  // gap events for the next flush
    std::function<void(const std::string&)> log;                   // one line to standard error
};

// One pass over the spool: every file in name order until the first door
// failure or a dead token.
void ship_spool(ShipPassState& state, const std::filesystem::path& spool, BatchPoster& poster,
                const ShipPassHooks& hooks);

// The distinct text values of `key` over the elements of an array, in order
// of first appearance.
std::vector<std::string> distinct_field_values(const nlohmann::json& value, const std::string& key);

}  // namespace quorvane::vizede
