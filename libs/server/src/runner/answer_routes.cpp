/*
 * Takes permission decisions, tool results and steering prompts over HTTP and hands them to the
 * running turn whose channel they name. A handler reads the body into a record through that
 * record's field table, has the record turned into a line, and passes the line to the registry
 * behind running_turns(). The reply says whether the line was delivered. The member list in a
 * handler and the field table of its record name the same members, so a change to one has to be
 * made in the other.
 */
#include "quorvane/server/runner/answer_routes.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/runner/sdk_runner.hpp"

namespace quorvane::server {
namespace {

using Json = nlohmann::ordered_json;

// Any value, passed on as it came; null when absent.
Result<nlohmann::json> read_images(const Json& body, std::string_view name) {
    auto images = QV_TRY(base::form::member_field<std::optional<Json>>(body, name, base::Presence::Optional));
    return images ? nlohmann::json(*images) : nlohmann::json(nullptr);
}

Json write_images(const nlohmann::json& images) { return Json(images); }

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// The specialisations reopen quorvane::base::form because a template can't be specialised from an
// unrelated namespace, and they stand above read_answer's uses because a specialisation has to be
// declared before it is first needed.
template <>
struct RecordForm<server::PermissionAnswer> {
    using R = server::PermissionAnswer;
    static constexpr std::string_view expecting = "struct PermissionAnswer";
    static constexpr std::array fields{
        field<&R::channel>("channel", Req),
        field<&R::request_id>("request_id", Req),
        field<&R::allow>("allow", Req),
    };
};

template <>
struct RecordForm<server::ToolResultAnswer> {
    using R = server::ToolResultAnswer;
    static constexpr std::string_view expecting = "struct ToolResultAnswer";
    static constexpr std::array fields{
        field<&R::channel>("channel", Req),
        field<&R::call_id>("call_id", Req),
        field<&R::output>("output", Opt),
        field<&R::is_error>("is_error", Opt),
        field<&R::images, server::read_images, server::write_images>("images", Opt),
    };
};

template <>
struct RecordForm<server::SteerRequest> {
    using R = server::SteerRequest;
    static constexpr std::string_view expecting = "struct SteerRequest";
    static constexpr std::array fields{
        field<&R::channel>("channel", Req),
        field<&R::steer_id>("steer_id", Req),
        field<&R::prompt>("prompt", Req),
        field<&R::images, server::read_images, server::write_images>("images", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

// The body read by the record's table (its name the one `members` are read
// as); a refusal is the reader's plain-text answer.
template <typename Record>
Result<Record, net::Response> read_answer(const net::Request& request, std::span<const std::string_view> members) {
    // Reading has two stages: json_record gets the JSON out of the request, then the field table
    // turns it into a typed record. Either failure leaves as a finished net::Response, which
    // QV_TRY in the handlers returns unchanged.
    auto body = net::json_record(request, members, base::form::RecordForm<Record>::expecting);
    if (!body) return std::unexpected(std::move(body).error());
    auto value = base::form::read_record_object<Record>(*body);
    if (!value) return std::unexpected(net::reject_json_data(value.error().message));
    return std::move(*value);
}

net::Response delivery_reply(bool delivered) {
    // An answer that reached no turn is still a successful request: the reply is {"delivered":
    // false, "ok": true}, so the page has to look at `delivered`, not `ok`.
    return net::Response::json(nlohmann::json{{"delivered", delivered}, {"ok", true}});
}

}  // namespace

RouteResult post_permission(AppState&, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"channel", "request_id", "allow"};
    auto answer = QV_TRY(read_answer<PermissionAnswer>(request, kMembers));
    // The channel picks the turn, and the whole record goes into the line, so the result of
    // deliver() is all that is left to report.
    return delivery_reply(running_turns().deliver(answer.channel, permission_line(answer)));
}

RouteResult post_tool_result(AppState&, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"channel", "call_id", "output", "is_error", "images"};
    auto answer = QV_TRY(read_answer<ToolResultAnswer>(request, kMembers));
    return delivery_reply(running_turns().deliver(answer.channel, tool_result_line(answer)));
}

RouteResult post_steer(AppState&, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"channel", "steer_id", "prompt", "images"};
    auto steer = QV_TRY(read_answer<SteerRequest>(request, kMembers));
    return delivery_reply(running_turns().deliver(steer.channel, steer_line(steer)));
}

void register_runner_answer_routes(Routes& routes) {
    routes.post("/api/claude/permission", post_permission);
    routes.post("/api/claude/tool-result", post_tool_result);
    routes.post("/api/claude/steer", post_steer);
}

}  // namespace quorvane::server
