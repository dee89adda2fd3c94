#pragma once
// A custom tool: an agent tool the user defines without code, either an HTTP
// request written as templates over the tool's parameters or a script run by
// a shell. One JSON file per tool in the `tools` folder of its scope.
//
//   auto tool = QV_TRY(CustomTool::read(text));        // strict: missing, repeated or mistyped keys refused
//   if (auto why = validate_custom_tool(tool)) ...      // the first broken rule's sentence
//   std::string file = custom_tool_file_text(tool);     // file form, no "scope"
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/user_records/scope.hpp"

namespace quorvane::server {

enum class ParamType { String, Number, Boolean };
enum class ToolPermission { None, Edits, Critical };

struct ToolParam {
    std::string name;
    std::string description;
    ParamType type = ParamType::String;
    bool required = false;
    bool operator==(const ToolParam&) const = default;
};

struct HttpSpec {
    std::string method;
    std::string url;
    std::map<std::string, std::string> headers;  // byte order of the names
    std::optional<std::string> body;
    std::optional<std::uint64_t> timeout_ms;
    bool operator==(const HttpSpec&) const = default;
};

struct BashSpec {
    std::string script;
    std::string shell = "bash";
    std::optional<std::string> cwd;
    std::optional<std::uint64_t> timeout_ms;
    bool operator==(const BashSpec&) const = default;
};

using ToolSpec = std::variant<HttpSpec, BashSpec>;

struct CustomTool {
    std::string name;
    std::string description;
    std::vector<ToolParam> params;
    ToolPermission permission = ToolPermission::Critical;
    bool remember = true;
    Scope scope = Scope::User;
    ToolSpec spec;

    // "http" or "bash".
    std::string_view kind() const;

    static Result<CustomTool> from_json(const nlohmann::ordered_json& value);
    // The strict JSON reader, then from_json.
    static Result<CustomTool> read(std::string_view text);
    bool operator==(const CustomTool&) const = default;
};

inline constexpr std::size_t kMaxToolNameBytes = 64;
inline constexpr std::size_t kMaxToolDescriptionBytes = 2000;
inline constexpr std::size_t kMaxToolParams = 32;
inline constexpr std::size_t kMaxParamNameBytes = 32;
inline constexpr std::size_t kMaxScriptBytes = 65536;
inline constexpr std::uint64_t kMaxHttpTimeoutMs = 300000;

std::string_view param_type_word(ParamType type);
std::string_view permission_word(ToolPermission permission);

// File form, no "scope". A tool is always encoded as a JSON value, so its
// keys (its own and its request's), its parameters' and its headers' keys are in
// ascending byte order, in a file as in an answer.
nlohmann::json custom_tool_file_json(const CustomTool& tool);
// The file's text: two-space indent and a final line feed.
std::string custom_tool_file_text(const CustomTool& tool);
// Reply form: the file form plus "scope".
nlohmann::json custom_tool_reply_json(const CustomTool& tool);

// The rules. Each gives none when they hold, else the first broken rule's sentence.
std::optional<std::string> validate_tool_name(std::string_view name);
std::optional<std::string> validate_http_spec(const HttpSpec& spec, const std::vector<std::string>& param_names);
std::optional<std::string> validate_custom_tool(const CustomTool& tool);

// The names between "{{" and "}}" in order (trimmed, repeats kept); an
// unclosed "{{" is plain text.
std::vector<std::string> template_placeholders(std::string_view text);

}  // namespace quorvane::server
