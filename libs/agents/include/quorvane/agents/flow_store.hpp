#pragma once
// The folder of stored flow documents: one pretty-printed JSON file
// "<id>.json" per flow, written through a temporary file. Documents are kept
// as the JSON objects they were given, so keys the flow reader ignores
// survive a save; each file is summarised for the flow list without having
// to be a valid flow. No cache, no locks: every call goes to the file system.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::agents {

struct FlowSummary {
    std::string id;
    std::string name;
    std::string description;
    std::string version;
    std::optional<std::string> error;
    std::uint64_t updated = 0;  // milliseconds since 1970-01-01 UTC
    bool valid = false;
    bool operator==(const FlowSummary&) const = default;
};

// {"id","name","description","version","updatedAt","valid"} and "error" when present.
nlohmann::json to_json(const FlowSummary& summary);

// 1 to 64 of a-z, 0-9, '_' and '-', other than "ws" and "run": what a save takes.
bool is_flow_id(std::string_view id);
// is_flow_id as a refusal: "invalid flow id \"…\": use 1 to 64 of a-z, …".
Status require_flow_id(std::string_view id);
// A single plain file name (not empty, ".", "..", and no "/", "\\", ":" or
// NUL): what read and remove take, so files put into the folder by hand
// ("My Flow.json") open and go under their own names.
bool is_plain_flow_name(std::string_view id);

class FlowStore {
public:
    explicit FlowStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
    const std::filesystem::path& folder() const { return folder_; }

    // The stored document, or nothing when there is none (`id` a plain name). Content that is
    // not JSON is an InvalidInput error with the reader's message.
    Result<std::optional<nlohmann::json>> read(std::string_view id) const;
    // Stores an object (its "id" set to `id`, a flow id) and summarises it;
    // anything else fails with "flow document must be a JSON object". The
    // folder is made private (0700) when it is missing: it holds the user's prompts.
    Result<FlowSummary> save(std::string_view id, nlohmann::json document) const;
    // Every "<stem>.json" entry, newest first; a missing folder lists nothing.
    Result<std::vector<FlowSummary>> list() const;
    // True when a file was removed (`id` a plain name).
    Result<bool> remove(std::string_view id) const;

private:
    std::filesystem::path folder_;
};

// A row from a parsed value: error = the flow reader's first failure.
FlowSummary summarize_flow(std::string id, const nlohmann::json& value, std::uint64_t updated);
std::uint64_t now_unix_millis();

}  // namespace quorvane::agents
