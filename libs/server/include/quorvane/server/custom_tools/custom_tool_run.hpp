#pragma once
// One call of a custom tool: its arguments checked against the parameter
// list, its templates filled, and then either the HTTP request sent through
// the provider module's shared client or the script's invocation prepared.
// The server never starts a script: the invocation is the result and the
// caller runs it. Argument values never reach a log line.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/custom_tools/custom_tool.hpp"

namespace quorvane::server {

inline constexpr std::uint64_t kDefaultHttpTimeoutMs = 30000;
inline constexpr std::size_t kMaxResultBodyBytes = 262144;

// Arguments by name, in byte order (nlohmann::json objects are sorted maps).
using ToolArguments = nlohmann::json;
// One value converted to the parameter's type, or the refusal's sentence
// (InvalidInput).
Result<nlohmann::json> coerce_argument(const nlohmann::json& value, std::string_view name, ParamType type);
// Strict: every required parameter present; undeclared arguments dropped.
Result<ToolArguments> check_arguments(const std::vector<ToolParam>& params, const nlohmann::json& args);
// Lenient (the preview): required not enforced; null values, and blank texts
// for number and boolean parameters, skipped.
Result<ToolArguments> coerce_present_arguments(const std::vector<ToolParam>& params, const nlohmann::json& args);

// A value as text: null empty, texts unquoted, numbers in their JSON form,
// lists and objects as compact JSON.
std::string argument_text(const nlohmann::json& value);

enum class TemplateEscape { None, UrlComponent, StripLineBreaks };
std::string render_template(std::string_view text, const ToolArguments& args, TemplateEscape escape);
std::string strip_line_breaks(std::string_view text);
nlohmann::json render_json_value(const nlohmann::json& value, const ToolArguments& args);

// {"kind":"http","method","url","headers","body"?,"timeout_ms"}.
nlohmann::ordered_json render_http_request(const HttpSpec& spec, const ToolArguments& args);
// {"kind":"bash","command","args","env","cwd"?,"timeout_ms"?}: the environment
// holds the parameters (names upper-cased) and QUORVANE_TOOL, nothing else.
nlohmann::ordered_json script_invocation(const CustomTool& tool, const ToolArguments& args);
// What a call would do, without doing it.
nlohmann::ordered_json preview_custom_tool(const CustomTool& tool, const ToolArguments& args);

// Runs the call: the HTTP outcome {"kind","method","url","status","ok",
// "content_type","body","truncated","duration_ms"} (the body kept up to
// 256 KiB, the rest read and dropped within the tool's time-out), or the
// script invocation. BadRequest "unsupported method {}", Internal
// "request to {} failed: {}" or "reading response from {}: {}".
// An HTTP call made for `caller` (the connection of the page's call) ends
// once the caller has gone (a stopped turn, a closed conversation or a
// reloaded page close it), looked at ten times a second: Internal
// "request to {} abandoned: the caller went away".
ApiResult<nlohmann::ordered_json> run_custom_tool(const CustomTool& tool, const ToolArguments& args,
                                                  std::shared_ptr<const net::ConnectionStatus> caller = {});

}  // namespace quorvane::server
