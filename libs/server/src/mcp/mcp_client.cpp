#include "quorvane/server/mcp/mcp_client.hpp"

#include <algorithm>

#include "quorvane/base/text.hpp"

namespace quorvane::server::mcp {

namespace {

// How much of a server's failure is shown: a refusal may run to the 16 MiB a
// message may hold, and the status (in every open window), a call's answer
// and the log carry it.
constexpr std::size_t kShownFailureChars = 2000;

std::string cut_to_shown(std::string message) {
    const std::size_t chars = base::char_count(message);
    if (chars <= kShownFailureChars) return message;
    std::string shown(base::truncate_chars(message, kShownFailureChars));
    return shown + "\u2026 (" + std::to_string(chars - kShownFailureChars) + " more characters)";
}

}  // namespace

Error without_secrets(Error error, std::vector<std::string> secrets) {
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const std::string& secret : secrets) error.message = base::without_secret(std::move(error.message), secret);
    // Cut only once the secrets are out, so no head of one is left behind.
    error.message = cut_to_shown(std::move(error.message));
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
