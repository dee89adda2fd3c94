#include "quorvane/server/runner/answer_routes.hpp"

#include <nlohmann/json.hpp>

#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/server/runner/sdk_runner.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

// The body decoded as the record; a refusal is the reader's plain-text answer.
template <typename Decode, typename Value = typename std::invoke_result_t<Decode, const Json&>::value_type>
Result<Value, net::Response> read_answer(const net::Request& request, std::span<const std::string_view> members,
                                         std::string_view record, Decode decode) {
    auto body = net::json_record(request, members, record);
    if (!body) return std::unexpected(std::move(body).error());
    auto value = [&]() -> Result<Value> {
        QV_TRY(base::expect_object(*body, record));
        return decode(*body);
    }();
    if (!value) return std::unexpected(net::reject_json_data(value.error().message));
    return std::move(*value);
}

nlohmann::json images_of(const std::optional<Json>& images) {
    return images ? nlohmann::json(*images) : nlohmann::json(nullptr);
}

net::Response delivery_reply(bool delivered) {
    return net::Response::json(nlohmann::json{{"delivered", delivered}, {"ok", true}});
}

}  // namespace

RouteResult post_permission(AppState&, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"channel", "request_id", "allow"};
    auto answer = QV_TRY(
        read_answer(request, kMembers, "struct PermissionAnswer", [](const Json& body) -> Result<PermissionAnswer> {
            PermissionAnswer out;
            out.channel = QV_TRY(base::required_string(body, "channel"));
            out.request_id = QV_TRY(base::required_string(body, "request_id"));
            out.allow = QV_TRY(base::required_bool(body, "allow"));
            return out;
        }));
    return delivery_reply(running_turns().deliver(answer.channel, permission_line(answer)));
}

RouteResult post_tool_result(AppState&, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"channel", "call_id", "output", "is_error", "images"};
    auto answer = QV_TRY(
        read_answer(request, kMembers, "struct ToolResultAnswer", [](const Json& body) -> Result<ToolResultAnswer> {
            ToolResultAnswer out;
            out.channel = QV_TRY(base::required_string(body, "channel"));
            out.call_id = QV_TRY(base::required_string(body, "call_id"));
            out.output = QV_TRY(base::optional_string(body, "output")).value_or("");
            out.is_error = QV_TRY(base::optional_bool(body, "is_error")).value_or(false);
            out.images = images_of(QV_TRY(base::optional_value(body, "images")));
            return out;
        }));
    return delivery_reply(running_turns().deliver(answer.channel, tool_result_line(answer)));
}

RouteResult post_steer(AppState&, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"channel", "steer_id", "prompt", "images"};
    auto steer =
        QV_TRY(read_answer(request, kMembers, "struct SteerRequest", [](const Json& body) -> Result<SteerRequest> {
            SteerRequest out;
            out.channel = QV_TRY(base::required_string(body, "channel"));
            out.steer_id = QV_TRY(base::required_string(body, "steer_id"));
            out.prompt = QV_TRY(base::required_string(body, "prompt"));
            out.images = images_of(QV_TRY(base::optional_value(body, "images")));
            return out;
        }));
    return delivery_reply(running_turns().deliver(steer.channel, steer_line(steer)));
}

void register_runner_answer_routes(Routes& routes) {
    routes.post("/api/claude/permission", post_permission);
    routes.post("/api/claude/tool-result", post_tool_result);
    routes.post("/api/claude/steer", post_steer);
}

}  // namespace quorvane::server
