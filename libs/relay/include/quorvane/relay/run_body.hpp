#pragma once
// Where a custom model lives, and the body that asks the remote service to
// run a task's turn with it. The body carries the provider key: it is never
// logged or spooled, and goes only to a base the account token may travel to.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::relay {

struct ModelBinding {
    std::string base_url;
    std::string api_key;  // a secret
    std::string model_id;
    std::optional<std::string> protocol;
    bool operator==(const ModelBinding&) const = default;
};

// The memory a task wears: its agent id and, when known, its project folder.
struct WornMemory {
    std::string agent_id;
    std::optional<std::string> project_path;
};

// {"custom_model", "local_time", "memory_agent"?, "memory_tools"?,
//  "project_path"?, "prompt", "provider", "run_id", "task_id"}.
nlohmann::json relay_run_body(const std::string& task_id, const std::string& run_id, const std::string& prompt,
                              const ModelBinding& model, const std::optional<WornMemory>& memory);

// The binding as the body's "custom_model" object.
nlohmann::json custom_model_json(const ModelBinding& model);

// This machine's local time, e.g. "2026-12-18T06:01:02+01:00" (never "Z").
std::string local_time_rfc3339();

}  // namespace quorvane::relay
