#include "quorvane/server/mcp/mcp_client.hpp"

#include <algorithm>

#include "quorvane/base/text.hpp"

namespace quorvane::server::mcp {

Error without_secrets(Error error, std::vector<std::string> secrets) {
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const std::string& secret : secrets) error.message = base::without_secret(std::move(error.message), secret);
    return error;
}

nlohmann::json default_answer(const nlohmann::json& request) {
    nlohmann::json answer = {{"jsonrpc", "2.0"}, {"id", request.at("id")}};
    if (request.value("method", "") == "ping") {
        answer["result"] = nlohmann::json::object();
    } else {
        answer["error"] = {{"code", -32601}, {"message", "Method not found"}};
    }
    return answer;
}

Result<void> initialize(McpClient& client, Clock::time_point deadline) {
    nlohmann::json params = {
        {"protocolVersion", "2025-03-26"},
        {"capabilities", nlohmann::json::object()},
        {"clientInfo", {{"name", "quorvane-studio"}, {"version", "1.0.0"}}},
    };
    auto answer = client.request("initialize", std::move(params), deadline);
    if (!answer) return std::unexpected(answer.error());
    client.notify("notifications/initialized", nlohmann::json::object());
    return {};
}

}  // namespace quorvane::server::mcp
