#pragma once
// One request line in, one answer line out: the engine's operations driven
// from outside, answers as compact JSON with sorted keys.
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/api/engine.hpp"

namespace quorvane::api_probe {

class Session {
public:
    Session(std::filesystem::path project, std::shared_ptr<api::ApiEngine> engine)
        : project_(std::move(project)), engine_(std::move(engine)) {}

    // The answer to one request line: {"ok": value} or {"err": {...}}.
    nlohmann::json answer(const std::string& line);

private:
    nlohmann::json dispatch(const std::string& op, const nlohmann::json& request);
    nlohmann::json run_endpoint(const nlohmann::json& request);

    std::filesystem::path project_;
    std::shared_ptr<api::ApiEngine> engine_;
};

// The error answer {"err": {"code": code, "message": message}}.
nlohmann::json error_answer(std::string code, std::string message);

}  // namespace quorvane::api_probe
