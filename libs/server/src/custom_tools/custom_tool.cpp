#include "quorvane/server/custom_tools/custom_tool.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

namespace {

using OJson = nlohmann::ordered_json;

constexpr std::array<std::string_view, 37> kNativeToolNames{"read_file",
                                                            "read_files",
                                                            "list_dir",
                                                            "create_dirs",
                                                            "write_file",
                                                            "edit_file",
                                                            "delete",
                                                            "move_path",
                                                            "copy_path",
                                                            "run_command",
                                                            "code_search",
                                                            "code_grep",
                                                            "symbols",
                                                            "references",
                                                            "check_errors",
                                                            "git_read",
                                                            "recall_memory",
                                                            "carve_memory",
                                                            "search_conversations",
                                                            "read_conversation_message",
                                                            "pin_standing_order",
                                                            "unpin_standing_order",
                                                            "write_whiteboard",
                                                            "channel_post",
                                                            "channel_read",
                                                            "list_tasks",
                                                            "get_task",
                                                            "read_task_run",
                                                            "propose_task",
                                                            "propose_task_change",
                                                            "set_result",
                                                            "speak",
                                                            "stats_overview",
                                                            "stats_query",
                                                            "list_sessions",
                                                            "session_detail",
                                                            "end_turn"};

constexpr std::array<std::string_view, 10> kReservedNames{"PWD",  "IFS",  "ENV",   "PATH",    "HOME",
                                                          "TERM", "USER", "SHELL", "ZDOTDIR", "BASH_ENV"};

// Variants in their declared order, as refusals list them.
constexpr std::string_view kParamTypeWords[] = {"string", "number", "boolean"};
constexpr ParamType kParamTypes[] = {ParamType::String, ParamType::Number, ParamType::Boolean};
constexpr std::string_view kPermissionWords[] = {"auto", "none", "edits", "ask", "critical"};
constexpr ToolPermission kPermissions[] = {ToolPermission::None, ToolPermission::None, ToolPermission::Edits,
                                           ToolPermission::Critical, ToolPermission::Critical};
constexpr std::string_view kScopeWords[] = {"user", "workspace"};
constexpr Scope kScopes[] = {Scope::User, Scope::Workspace};
constexpr std::string_view kKindWords[] = {"bash", "http"};

// Every key of a tool file, its own and its request's: none may repeat.
constexpr std::string_view kToolKeys[] = {"name",   "description", "params",  "permission", "remember",
                                          "scope",  "kind",        "script",  "shell",      "cwd",
                                          "method", "url",         "headers", "body",       "timeout_ms"};

using base::Presence;

template <typename T, std::size_t N>
Result<T> word_or(const OJson& object, std::string_view name, std::string_view kind, const std::string_view (&words)[N],
                  const T (&values)[N], T fallback) {
    auto at = QV_TRY(base::word_member(object, name, Presence::Defaulted, words, kind));
    return at ? values[*at] : fallback;
}

Result<ToolParam> read_param(const OJson& value) {
    QV_TRY(base::expect_object(value, "struct ToolParam"));
    ToolParam param;
    param.name = QV_TRY(base::required_string(value, "name"));
    param.description = QV_TRY(base::defaulted_string(value, "description"));
    param.type = QV_TRY(word_or(value, "type", "enum ParamType", kParamTypeWords, kParamTypes, ParamType::String));
    param.required = QV_TRY(base::defaulted_bool(value, "required", false));
    return param;
}

Result<HttpSpec> read_http(const OJson& value) {
    HttpSpec spec;
    spec.method = QV_TRY(base::required_string(value, "method"));
    spec.url = QV_TRY(base::required_string(value, "url"));
    if (auto headers = QV_TRY(base::string_map(value, "headers", Presence::Defaulted)))
        spec.headers.insert(headers->begin(), headers->end());
    spec.body = QV_TRY(base::optional_string(value, "body"));
    spec.timeout_ms = QV_TRY(base::optional_unsigned<std::uint64_t>(value, "timeout_ms"));
    return spec;
}

Result<BashSpec> read_bash(const OJson& value) {
    BashSpec spec;
    spec.script = QV_TRY(base::required_string(value, "script"));
    spec.shell = QV_TRY(base::defaulted_string(value, "shell", "bash"));
    spec.cwd = QV_TRY(base::optional_string(value, "cwd"));
    spec.timeout_ms = QV_TRY(base::optional_unsigned<std::uint64_t>(value, "timeout_ms"));
    return spec;
}

Result<std::vector<ToolParam>> read_params(const OJson& object) {
    std::vector<ToolParam> params;
    const OJson* list = QV_TRY(base::find_member_as(object, "params", Presence::Defaulted));
    if (!list) return params;
    if (!list->is_array())
        return std::unexpected(base::member_type_error(*list, "a sequence", base::json_member_path(object, "params")));
    for (const auto& param : *list) params.push_back(QV_TRY(read_param(param)));
    return params;
}

bool lower_or_digit_or_underscore(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The first character that is not [a-z0-9_], as a character literal.
std::optional<std::string> first_foreign_char(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        char32_t c = 0;
        std::size_t length = base::utf8_sequence_at(name, i, c);
        if (length == 0) {
            c = 0xFFFD;
            length = 1;
        }
        if (c >= 0x80 || !lower_or_digit_or_underscore(static_cast<char>(c))) return base::char_literal(c);
        i += length;
    }
    return std::nullopt;
}

bool reserved_param(std::string_view name) {
    const std::string upper = base::ascii_upper(name);
    if (upper.starts_with("LD_") || upper.starts_with("QUORVANE_")) return true;
    return std::find(kReservedNames.begin(), kReservedNames.end(), upper) != kReservedNames.end();
}

std::optional<std::string> validate_param(const ToolParam& param, std::set<std::string>& seen) {
    const std::string& name = param.name;
    if (name.empty()) return "parameter name cannot be empty";
    if (name.size() > kMaxParamNameBytes) return "parameter '" + name + "': name too long (max 32)";
    if (name.front() < 'a' || name.front() > 'z') return "parameter '" + name + "': must start with a lowercase letter";
    if (auto found = first_foreign_char(name))
        return "parameter '" + name + "': only lowercase letters, digits and _ (found " + *found + ")";
    if (reserved_param(name)) return "parameter '" + name + "': $" + base::ascii_upper(name) + " is reserved";
    if (!seen.insert(name).second) return "parameter '" + name + "' is declared twice";
    return std::nullopt;
}

std::optional<std::string> validate_bash_spec(const BashSpec& spec) {
    if (base::trim_unicode_whitespace(spec.script).empty()) return "script cannot be empty";
    if (spec.script.size() > kMaxScriptBytes) return "script too long (max 65536 bytes)";
    const std::string_view shell = base::trim_unicode_whitespace(spec.shell);
    if (shell.empty() || shell.find_first_of("/\\") != std::string_view::npos ||
        base::split_unicode_whitespace(shell).size() != 1)
        return "shell must be a bare interpreter name (bash, sh, zsh, …)";
    if (spec.cwd) {
        const std::string& cwd = *spec.cwd;
        const bool drive =
            cwd.size() >= 2 && cwd[1] == ':' && ((cwd[0] >= 'a' && cwd[0] <= 'z') || (cwd[0] >= 'A' && cwd[0] <= 'Z'));
        if (cwd.starts_with('/') || cwd.starts_with('\\') || drive || cwd.find("..") != std::string::npos)
            return "cwd must be a relative path inside the workspace";
    }
    return std::nullopt;
}

}  // namespace

std::string_view CustomTool::kind() const { return std::holds_alternative<HttpSpec>(spec) ? "http" : "bash"; }

std::string_view param_type_word(ParamType type) {
    switch (type) {
        case ParamType::String: return "string";
        case ParamType::Number: return "number";
        case ParamType::Boolean: return "boolean";
    }
    return "string";
}

std::string_view permission_word(ToolPermission permission) {
    switch (permission) {
        case ToolPermission::None: return "none";
        case ToolPermission::Edits: return "edits";
        case ToolPermission::Critical: return "critical";
    }
    return "critical";
}

Result<CustomTool> CustomTool::from_json(const OJson& value) {
    QV_TRY(base::expect_object(value, "struct CustomTool"));
    CustomTool tool;
    tool.name = QV_TRY(base::required_string(value, "name"));
    tool.description = QV_TRY(base::required_string(value, "description"));
    tool.params = QV_TRY(read_params(value));
    tool.permission = QV_TRY(
        word_or(value, "permission", "enum ToolPermission", kPermissionWords, kPermissions, ToolPermission::Critical));
    tool.remember = QV_TRY(base::defaulted_bool(value, "remember", true));
    tool.scope = QV_TRY(word_or(value, "scope", "enum Scope", kScopeWords, kScopes, Scope::User));
    const auto word =
        QV_TRY(base::word_member(value, "kind", Presence::Required, kKindWords, "internally tagged enum ToolSpec"));
    if (*word == 0)
        tool.spec = QV_TRY(read_bash(value));
    else
        tool.spec = QV_TRY(read_http(value));
    return tool;
}

Result<CustomTool> CustomTool::read(std::string_view text) {
    base::JsonDecodeSession places;  // a tool file's refusals are placed like a body's
    return from_json(QV_TRY(base::parse_json_checked(text, kToolKeys)));
}

nlohmann::json custom_tool_file_json(const CustomTool& tool) {
    nlohmann::json out;
    out["name"] = tool.name;
    out["description"] = tool.description;
    out["params"] = nlohmann::json::array();
    for (const auto& param : tool.params) {
        nlohmann::json p;
        p["name"] = param.name;
        p["description"] = param.description;
        p["type"] = param_type_word(param.type);
        p["required"] = param.required;
        out["params"].push_back(std::move(p));
    }
    out["permission"] = permission_word(tool.permission);
    out["remember"] = tool.remember;
    out["kind"] = tool.kind();
    if (const auto* http = std::get_if<HttpSpec>(&tool.spec)) {
        out["method"] = http->method;
        out["url"] = http->url;
        out["headers"] = nlohmann::json::object();
        for (const auto& [name, value] : http->headers) out["headers"][name] = value;
        if (http->body) out["body"] = *http->body;
        if (http->timeout_ms) out["timeout_ms"] = *http->timeout_ms;
    } else {
        const auto& bash = std::get<BashSpec>(tool.spec);
        out["script"] = bash.script;
        out["shell"] = bash.shell;
        if (bash.cwd) out["cwd"] = *bash.cwd;
        if (bash.timeout_ms) out["timeout_ms"] = *bash.timeout_ms;
    }
    return out;
}

std::string custom_tool_file_text(const CustomTool& tool) { return custom_tool_file_json(tool).dump(2) + "\n"; }

nlohmann::json custom_tool_reply_json(const CustomTool& tool) {
    nlohmann::json out = custom_tool_file_json(tool);
    out["scope"] = scope_word(tool.scope);
    return out;
}

std::vector<std::string> template_placeholders(std::string_view text) {
    std::vector<std::string> names;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = text.find("{{", at);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        names.emplace_back(base::trim_unicode_whitespace(text.substr(open + 2, close - open - 2)));
        at = close + 2;
    }
    return names;
}

std::optional<std::string> validate_tool_name(std::string_view name) {
    if (name.empty()) return "name cannot be empty";
    if (name.size() > kMaxToolNameBytes) return "name too long (max 64)";
    if (name.front() < 'a' || name.front() > 'z') return "name must start with a lowercase letter";
    if (auto found = first_foreign_char(name))
        return "name may only contain lowercase letters, digits and _ (found " + *found + ")";
    if (name.starts_with("mcp__")) return "names starting with mcp__ belong to MCP servers";
    if (std::find(kNativeToolNames.begin(), kNativeToolNames.end(), name) != kNativeToolNames.end())
        return "'" + std::string(name) + "' is a native tool — pick another name";
    return std::nullopt;
}

std::optional<std::string> validate_http_spec(const HttpSpec& spec, const std::vector<std::string>& param_names) {
    static constexpr std::array<std::string_view, 6> kMethods{"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
    const std::string method = base::ascii_upper(base::trim_unicode_whitespace(spec.method));
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end())
        return "method must be one of GET, POST, PUT, PATCH, DELETE, HEAD (got '" + spec.method + "')";
    const std::string_view url = base::trim_unicode_whitespace(spec.url);
    if (url.empty()) return "url cannot be empty";
    if (!url.starts_with("http://") && !url.starts_with("https://")) return "url must start with http:// or https://";
    if (spec.timeout_ms && (*spec.timeout_ms == 0 || *spec.timeout_ms > kMaxHttpTimeoutMs))
        return "timeout_ms must be 1..=300000";
    for (const auto& [raw_name, value] : spec.headers) {
        const std::string_view name = base::trim_unicode_whitespace(raw_name);
        if (name.empty()) return "header name cannot be empty";
        const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
        if (!plain) return "header '" + std::string(name) + "': only letters, digits, - and _";
    }
    std::vector<std::string_view> texts{url};
    for (const auto& [name, value] : spec.headers) texts.push_back(value);
    if (spec.body) texts.push_back(*spec.body);
    for (std::string_view text : texts) {
        for (const auto& name : template_placeholders(text)) {
            if (std::find(param_names.begin(), param_names.end(), name) == param_names.end())
                return "placeholder {{" + name + "}} names no parameter";
        }
    }
    return std::nullopt;
}

std::optional<std::string> validate_custom_tool(const CustomTool& tool) {
    if (auto bad = validate_tool_name(tool.name)) return bad;
    if (base::trim_unicode_whitespace(tool.description).empty())
        return "description cannot be empty — it is what the model reads to decide when to call the tool";
    if (tool.description.size() > kMaxToolDescriptionBytes) return "description too long (max 2000)";
    if (tool.params.size() > kMaxToolParams) return "too many parameters (max 32)";
    std::set<std::string> seen;
    for (const auto& param : tool.params) {
        if (auto bad = validate_param(param, seen)) return bad;
    }
    if (const auto* http = std::get_if<HttpSpec>(&tool.spec)) {
        std::vector<std::string> names;
        for (const auto& param : tool.params) names.push_back(param.name);
        return validate_http_spec(*http, names);
    }
    return validate_bash_spec(std::get<BashSpec>(tool.spec));
}

}  // namespace quorvane::server
