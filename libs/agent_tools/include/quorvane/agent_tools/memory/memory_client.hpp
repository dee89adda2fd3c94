#pragma once
// The client of the remote memory service that every memory, channel and
// whiteboard tool goes through: memories and standing orders of an agent
// (below /api/v1/memory), the workspace's project on the service, which
// agent's memory a call uses, and the user's memory switch.
//
//   auto agent = resolve_agent_field(context, "agent_id");  // no request with a context agent
//   auto record = fetch_memory(*agent, "insight-the-gate");
//
// Requests go through send_with_account_token (remote_request.hpp): token,
// 20 s, no redirects. Failures name the method and the full URL:
//   "GET https://…/api/v1/memory/agents/a1/pins: <transport error>"
//   "POST https://…/api/v1/memory/agents/a1/memories: <detail>" / ": HTTP 503 Service Unavailable"
// Every id that goes into a path is percent-encoded as one segment, so an id
// holding "/", "?" or "#" cannot reach another path. Nothing is cached.
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/executor/tool_context.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

inline constexpr std::string_view kMemoryPrefix = "/api/v1/memory";
inline constexpr std::string_view kApiPrefix = "/api/v1";

// GET of prefix + tail: none on 404, the parsed JSON on 2xx; another status
// fails with service_error("GET <url>"), a 2xx body that is not JSON with
// "parse response: {}".
Result<std::optional<nlohmann::json>> memory_get(std::string_view prefix, std::string_view tail);
// POST of `body` to /api/v1/memory + tail; every status outside 2xx (404
// included) fails with service_error("POST <url>").
Result<nlohmann::json> memory_post(std::string_view tail, const nlohmann::json& body);
// DELETE of one standing order; a 2xx is success and its body is not read.
Result<void> delete_standing_order(std::string_view agent_id, std::string_view order_id);

// Always Internal: "{operation}: {detail}" when the body's `detail` is a
// string, "{operation}: {detail.message}" when that is a string, else
// "{operation}: HTTP {status and reason}".
Error service_error(std::string_view operation, int status, std::string_view body);

// The memory record; a 404 is InvalidArgument "no memory named \"{}\" — use
// the exact [name] label from your agent-memory block".
Result<nlohmann::json> fetch_memory(std::string_view agent_id, std::string_view name);
Result<nlohmann::json> post_agent_memory(std::string_view agent_id, const nlohmann::json& record);
// A 404 is Internal "pins endpoint returned nothing".
Result<nlohmann::json> get_standing_orders(std::string_view agent_id);
Result<nlohmann::json> post_standing_order(std::string_view agent_id, const nlohmann::json& body);

// True only when /api/v1/user-settings answers `settings` with `localOnly`
// the boolean false and `quorvane_memory` the boolean true. Never fails:
// every error means off.
bool user_memory_setting();

// From ~/.quorvane/projects.json, read directly and never written: the path
// the workspace's project is looked up under (the root's own text when it is
// a registered project, else the active project's path), and its label
// (likewise, else folder_label). A missing or damaged file counts as empty.
std::string registry_project_path(const std::filesystem::path& workspace_root);
std::string registry_project_label(const std::filesystem::path& workspace_root);
// The root's last component as text, or "studio" when it has none.
std::string folder_label(const std::filesystem::path& workspace_root);
// The workspace root as text (invalid UTF-8 replaced).
std::string workspace_root_text(const ToolContext& context);

// The id of the workspace's project on the service; none on 404 or an
// answer without a string `id`.
Result<std::optional<std::string>> lookup_project_id(const std::filesystem::path& workspace_root);
// As lookup_project_id; none is Internal "no registered project for {} —
// open this folder as a project to use its memory".
Result<std::string> require_project_id(const std::filesystem::path& workspace_root);

// The `field` ("agent_id", "name", …) of the agent whose memory this call
// uses: the context's agent (for "agent_id" with no request), else — unless
// the call comes from the companion — the project's memory agent, which the
// service resolves (created on first use) on every call.
Result<std::string> resolve_agent_field(const ToolContext& context, std::string_view field);

}  // namespace quorvane::agent_tools
