#include "quorvane/relay/run_body.hpp"

#include <ctime>

#include <fmt/format.h>

namespace quorvane::relay {

nlohmann::json custom_model_json(const ModelBinding& model) {
    nlohmann::json out = {{"base_url", model.base_url}, {"api_key", model.api_key}, {"model_id", model.model_id}};
    if (model.protocol) out["protocol"] = *model.protocol;
    return out;
}

std::string local_time_rfc3339() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60,
                       minutes % 60);
}

nlohmann::json relay_run_body(const std::string& task_id, const std::string& run_id, const std::string& prompt,
                              const ModelBinding& model, const std::optional<WornMemory>& memory) {
    nlohmann::json body = {{"custom_model", custom_model_json(model)},
                           {"task_id", task_id},
                           {"run_id", run_id},
                           {"prompt", prompt},
                           {"provider", "openai_compatible"},
                           {"local_time", local_time_rfc3339()}};
    if (memory) {
        body["memory_agent"] = memory->agent_id;
        body["memory_tools"] = true;
        if (memory->project_path) body["project_path"] = *memory->project_path;
    }
    return body;
}

}  // namespace quorvane::relay
