#pragma once
// The spool: the only durable state of shipping. Each batch of shipped
// events and run records is one compact JSON file in ~/.quorvane/tasks/spool,
// named so that names sort in the order the files were written; the ship
// pass posts them oldest first, and the cap keeps at most 500 of them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::vizede {

inline constexpr std::size_t kSpoolCap = 500;
inline constexpr std::size_t kBatchEvents = 200;

// Every entry of `folder` whose extension is exactly "json", sorted by path;
// a folder that cannot be read gives none.
std::vector<std::filesystem::path> list_spool(const std::filesystem::path& folder);

// "<unix ms, 15 digits>-<batch number, 4 digits>.json"
std::string spool_file_name(std::int64_t unix_ms, std::uint64_t batch_number);

// One batch as compact JSON, keys in the order batch_id, device_id, events, runs.
std::string spool_batch_text(std::int64_t unix_ms, std::uint64_t batch_number, std::string_view device_id,
                             const std::vector<nlohmann::json>& events, const std::vector<nlohmann::json>& runs);

// Writes a batch file under a temporary name and renames it into place
// (0600; the folder is made 0700), so the ship pass never reads half a file.
Status write_spool_file(const std::filesystem::path& folder, const std::string& name, std::string_view text);

// Drops the oldest files past `cap`, writing one "shipper: spool full —
// dropped <path>" line per file to `log`; gives the parsed batches of the
// dropped files that could be read (their runs are remembered by gap events).
std::vector<nlohmann::json> enforce_spool_cap(const std::filesystem::path& folder, std::size_t cap,
                                              const std::function<void(const std::string&)>& log);

}  // namespace quorvane::vizede

namespace quorvane::vizede {

// One "gap" event per (run_id, task_id) of a batch's events that carry a text
// run_id and task_id and a non-negative integer seq: how many of the run's
// events were lost and the range of their numbers, stamped with `ts`.
std::vector<nlohmann::json> gap_events_for_batch(const nlohmann::json& batch, const std::string& ts);

}  // namespace quorvane::vizede
