#pragma once
// The studio's client of the memory server (under the account API, paths
// below /api/v1/memory): the list of an agent's memories and the streamed
// sleep of one conversation, read as server-sent events.
//
// The token and the turns are never logged.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvane/net/client.hpp"
#include "quorvane/server/memory_ingest/carve.hpp"
#include "quorvane/server/memory_ingest/job.hpp"
#include "quorvane/server/memory_ingest/memory_request.hpp"

namespace quorvane::server {

// The model the memory server distils with, sent as `custom_model`.
struct CustomModelBinding {
    std::string base_url;
    std::string api_key;
    std::string model_id;
    std::optional<std::string> protocol;  // left out when absent
};
void to_json(base::OrderedJson& out, const CustomModelBinding& binding);
CustomModelBinding custom_model_binding(const SeatModel& seat);

struct ExistingMemory {
    std::string name;
    std::string description;
    bool operator==(const ExistingMemory&) const = default;
};

struct SleepUsage {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t reasoning_tokens = 0;
    bool operator==(const SleepUsage&) const = default;
};

struct SleepOutcome {
    std::uint64_t created = 0;
    std::uint64_t updated = 0;
    std::uint64_t dropped = 0;
    std::vector<std::string> memories;
    std::vector<std::string> protected_names;
    std::optional<SleepUsage> usage;
    bool operator==(const SleepOutcome&) const = default;
};

// A sleep that did not end well is a quorvane::Error with the memory server's
// or the transport's sentence: Refused because SleepReason::PlanLimit when
// the plan's memory is full, Other otherwise.
enum class SleepReason : std::uint16_t { PlanLimit = 1 };
constexpr std::uint16_t error_area(SleepReason) { return 32; }

inline Error sleep_failure(std::string message) { return {Error::Kind::Other, std::move(message)}; }
inline Error plan_limit_failure(std::string message) {
    return Error(Error::Kind::Refused, std::move(message)).because(SleepReason::PlanLimit);
}

struct SleepDistilling {
    std::optional<std::string> reason;
    std::uint64_t answer_chars = 0;
    std::uint64_t thought_chars = 0;
    std::uint64_t prompt_tokens = 0;
    std::uint64_t output_tokens = 0;  // answer plus thought tokens
    std::uint8_t attempt = 1;
    bool operator==(const SleepDistilling&) const = default;
};
struct SleepCarving {
    std::optional<SleepUsage> usage;
    std::uint64_t total = 0;
    bool operator==(const SleepCarving&) const = default;
};
struct SleepCarved {
    std::string name;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const SleepCarved&) const = default;
};
struct SleepFailed {
    std::string message;
    bool operator==(const SleepFailed&) const = default;
};
using SleepEvent = std::variant<SleepDistilling, SleepCarving, SleepCarved, SleepOutcome, SleepFailed>;

// One event of the sleep stream; none for an unknown or unreadable one.
std::optional<SleepEvent> parse_sleep_event(const base::OrderedJson& value);

// The failure for an answer outside 200..299 (`body` null when not JSON).
Error memory_server_failure(int status, const base::OrderedJson& body);

// Splits the decoded stream into events: blocks end at "\n\n" exactly; each
// "data:" line of a block is one JSON event.
class SleepStreamReader {
public:
    std::vector<base::OrderedJson> push(std::string_view text);

private:
    std::string buffer_;
};

// Applies a progress event to the job's `current`, under the slot's lock.
void apply_sleep_progress(IngestJobSlot& slot, const std::string& job_id, const SleepEvent& event, std::int64_t now_ms);

// The address the client uses: the token is dropped unless the base is https
// or this machine, so it never travels in the clear.
MemoryServiceAddress guarded_address(std::string base_url, std::optional<std::string> token);

// The agent's live memories (at most 200); any failure gives an empty list.
std::vector<ExistingMemory> fetch_existing_memories(const MemoryServiceAddress& address, std::string_view agent_id);

// What organ_exchange announces through.
struct ExchangeProgress {
    IngestJobSlot* slot = nullptr;
    std::string job_id;
    std::shared_ptr<core::EventBus> events;
    std::chrono::steady_clock::time_point* last_announced = nullptr;
};

struct SleepExchange {
    const MemoryServiceAddress* address = nullptr;
    std::string_view agent_id;
    std::string_view project_id;
    std::string_view conversation_id;
    const std::vector<CarveItem>* items = nullptr;
    const std::vector<ExistingMemory>* existing = nullptr;
    const CustomModelBinding* binding = nullptr;
};

// The streamed sleep of one conversation. A cancelled token aborts the
// transfer at once.
Result<SleepOutcome> organ_exchange(const SleepExchange& exchange, const ExchangeProgress& progress,
                                    const net::CancelToken* cancel = nullptr);

}  // namespace quorvane::server
