/*
 * Reads, writes and checks the definitions of custom tools, which run either a script or an HTTP
 * request. Decoding follows the field tables of the form templates: from_json reads the common
 * members and then, by the word under `kind`, the settings of that kind from the same flat object,
 * and the writers merge the two again. Decoding does not run the validators. validate_custom_tool
 * is a separate step that answers the first problem it finds as a text, or no value when there is
 * none.
 */
#include "quorvane/server/custom_tools/custom_tool.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"

namespace quorvane::server {

namespace {

using OJson = nlohmann::ordered_json;

// validate_tool_name refuses these names. The size is written out by hand: a name more than it
// allows does not compile, while one fewer leaves an empty entry at the end without any message.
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

// Compared with the upper-cased parameter name, so entries must be in capitals. The whole name has
// to match: `home` is refused, `home_dir` is not.
constexpr std::array<std::string_view, 10> kReservedNames{"PWD",  "IFS",  "ENV",   "PATH",    "HOME",
                                                          "TERM", "USER", "SHELL", "ZDOTDIR", "BASH_ENV"};

// Variants in their declared order, as refusals list them.
constexpr std::string_view kPermissionWords[] = {"auto", "none", "edits", "ask", "critical"};
// Runs parallel to kPermissionWords, where the index of the word found picks the value here, so
// the two must change together. `ask` is at index 3, which gives Critical.
constexpr ToolPermission kPermissions[] = {ToolPermission::None, ToolPermission::None, ToolPermission::Edits,
                                           ToolPermission::Critical, ToolPermission::Critical};
constexpr std::string_view kScopeWords[] = {"user", "workspace"};
constexpr Scope kScopes[] = {Scope::User, Scope::Workspace};
// The order matters: from_json takes index 0 to mean a Bash tool and anything else an HTTP one.
constexpr std::string_view kKindWords[] = {"bash", "http"};

// Every key of a tool file, its own and its request's: none may repeat.
constexpr std::string_view kToolKeys[] = {"name",   "description", "params",  "permission", "remember",
                                          "scope",  "kind",        "script",  "shell",      "cwd",
                                          "method", "url",         "headers", "body",       "timeout_ms"};

using base::Presence;

template <typename T, std::size_t N>
Result<T> word_or(const OJson& object, std::string_view name, std::string_view kind, const std::string_view (&words)[N],
                  const T (&values)[N], T fallback) {
    // The index of the word found selects the value, and a missing member gives the fallback.
    // Because both arrays share N, tables of unequal length do not compile.
    auto at = QV_TRY(base::word_member(object, name, Presence::Defaulted, words, kind));
    return at ? values[*at] : fallback;
}

// The permission takes two more words than it has values ("auto" is none,
// "ask" is critical).
Result<ToolPermission> read_permission(const OJson& object, std::string_view key) {
    // A tool that names no permission is read as Critical, not as None.
    return word_or(object, key, "enum ToolPermission", kPermissionWords, kPermissions, ToolPermission::Critical);
}

// Only the value is kept, not the word it was read from, so `ask` is written back as `critical`
// and `auto` as `none`.
OJson write_permission(const ToolPermission& permission) { return OJson(std::string(permission_word(permission))); }

Result<Scope> read_scope(const OJson& object, std::string_view key) {
    return word_or(object, key, "enum Scope", kScopeWords, kScopes, Scope::User);
}

OJson write_scope(const Scope& scope) { return OJson(std::string(scope_word(scope))); }

// Headers in byte order of their names; of a name given twice the first is kept.
Result<std::map<std::string, std::string>> read_headers(const OJson& object, std::string_view key) {
    std::map<std::string, std::string> headers;
    // insert leaves a key that is already there alone, which is what keeps the first of two equal
    // names; assigning through [] would keep the last.
    if (auto pairs = QV_TRY(base::string_map(object, key, Presence::Defaulted)))
        headers.insert(pairs->begin(), pairs->end());
    return headers;
}

OJson write_headers(const std::map<std::string, std::string>& headers) {
    OJson out = OJson::object();
    for (const auto& [name, value] : headers) out[name] = value;
    return out;
}

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct EnumForm<server::ParamType> {
    static constexpr std::string_view expecting = "enum ParamType";
    // These are the words param_type_word answers, so a new type needs its word in both places.
    static constexpr std::array<std::string_view, 3> spellings{"string", "number", "boolean"};
};

template <>
struct RecordForm<server::ToolParam> {
    static constexpr std::string_view expecting = "struct ToolParam";
    static constexpr std::array fields{
        field<&server::ToolParam::name>("name", Req),
        field<&server::ToolParam::description>("description", Def),
        field<&server::ToolParam::type>("type", Def),
        field<&server::ToolParam::required>("required", Def),
    };
};

template <>
struct RecordForm<server::HttpSpec> {
    static constexpr std::string_view expecting = "struct HttpSpec";
    static constexpr std::array fields{
        field<&server::HttpSpec::method>("method", Req),
        field<&server::HttpSpec::url>("url", Req),
        field<&server::HttpSpec::headers, server::read_headers, server::write_headers>("headers", Def),
        field<&server::HttpSpec::body>("body", Opt, Omit),
        field<&server::HttpSpec::timeout_ms>("timeout_ms", Opt, Omit),
    };
};

template <>
struct RecordForm<server::BashSpec> {
    static constexpr std::string_view expecting = "struct BashSpec";
    static constexpr std::array fields{
        field<&server::BashSpec::script>("script", Req),
        field<&server::BashSpec::shell>("shell", Def),
        field<&server::BashSpec::cwd>("cwd", Opt, Omit),
        field<&server::BashSpec::timeout_ms>("timeout_ms", Opt, Omit),
    };
};

// The members a tool has whatever its kind; the kind and the members of
// its Bash or HTTP settings follow in the same object.
template <>
struct RecordForm<server::CustomTool> {
    static constexpr std::string_view expecting = "struct CustomTool";
    // `spec` is not in this table because its members depend on the kind; from_json and
    // custom_tool_file_json handle it themselves. A key added here or to the tables of the two
    // specs belongs in kToolKeys as well.
    static constexpr std::array fields{
        field<&server::CustomTool::name>("name", Req),
        field<&server::CustomTool::description>("description", Req),
        field<&server::CustomTool::params>("params", Def),
        field<&server::CustomTool::permission, server::read_permission, server::write_permission>("permission", Def),
        field<&server::CustomTool::remember>("remember", Def),
        field<&server::CustomTool::scope, server::read_scope, server::write_scope>("scope", Def),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

bool lower_or_digit_or_underscore(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The first character that is not [a-z0-9_], as a character literal.
std::optional<std::string> first_foreign_char(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        char32_t c = 0;
        std::size_t length = base::utf8_sequence_at(name, i, c);
        if (length == 0) {
            // A byte that starts no valid UTF-8 sequence is reported as U+FFFD. That value is
            // above 0x80, so the test below ends the loop with it.
            c = 0xFFFD;
            length = 1;
        }
        // The range test must come before the cast to char. U+0161, for one, would be cut down to
        // 0x61, which is `a`, and pass as a plain letter.
        if (c >= 0x80 || !lower_or_digit_or_underscore(static_cast<char>(c))) return base::char_literal(c);
        i += length;
    }
    return std::nullopt;
}

bool reserved_param(std::string_view name) {
    // Names are judged in the upper-case form that the refusal shows after `$`: `ld_path` becomes
    // LD_PATH and falls under the first prefix.
    const std::string upper = base::ascii_upper(name);
    if (upper.starts_with("LD_") || upper.starts_with("QUORVANE_")) return true;
    return std::find(kReservedNames.begin(), kReservedNames.end(), upper) != kReservedNames.end();
}

// The order of the checks matters: front() needs a name that is not empty, and the duplicate test
// comes last so that `seen` collects only names that passed the others. The caller owns `seen` and
// must pass the same set for all parameters of one tool.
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
    // Trimming serves only the test for emptiness. The limit below counts the bytes of the script
    // as given, outer whitespace included.
    if (base::trim_unicode_whitespace(spec.script).empty()) return "script cannot be empty";
    if (spec.script.size() > kMaxScriptBytes) return "script too long (max 65536 bytes)";
    const std::string_view shell = base::trim_unicode_whitespace(spec.shell);
    // Exactly one word without a slash is accepted: `bash` passes, while `bash -e` splits into two
    // words and `/bin/sh` has slashes, so both are refused.
    if (shell.empty() || shell.find_first_of("/\\") != std::string_view::npos ||
        base::split_unicode_whitespace(shell).size() != 1)
        return "shell must be a bare interpreter name (bash, sh, zsh, …)";
    if (spec.cwd) {
        const std::string& cwd = *spec.cwd;
        // A Windows drive prefix counts as not relative with or without a slash after it, so
        // `c:work` is refused like `C:/work`.
        const bool drive =
            cwd.size() >= 2 && cwd[1] == ':' && ((cwd[0] >= 'a' && cwd[0] <= 'z') || (cwd[0] >= 'A' && cwd[0] <= 'Z'));
        // The search for `..` looks at the text and not at path parts, so it refuses `a..b` as
        // well as `../a`.
        if (cwd.starts_with('/') || cwd.starts_with('\\') || drive || cwd.find("..") != std::string::npos)
            return "cwd must be a relative path inside the workspace";
    }
    return std::nullopt;
}

}  // namespace

// The answer must be one of kKindWords, because custom_tool_file_json writes it under `kind` and
// from_json looks it up there.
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
    // Reached only by a value outside the enumerators, which is then written as the critical one.
    return "critical";
}

Result<CustomTool> CustomTool::from_json(const OJson& value) {
    QV_TRY(base::expect_object(value, "struct CustomTool"));
    CustomTool tool;
    QV_TRY(base::form::read_members_into(value, tool));
    const auto word =
        QV_TRY(base::word_member(value, "kind", Presence::Required, kKindWords, "internally tagged enum ToolSpec"));
    // Both kinds are read from the same `value` as the common members, so `script` or `url` stands
    // beside `name` and not in an object of its own. A missing kind has already ended the call,
    // which is why `word` is dereferenced without a test.
    if (*word == 0)
        tool.spec = QV_TRY(base::form::read_members<BashSpec>(value));
    else
        tool.spec = QV_TRY(base::form::read_members<HttpSpec>(value));
    return tool;
}

Result<CustomTool> CustomTool::read(std::string_view text) {
    // Must stay alive until from_json has returned, as it covers the parse and the decoding alike.
    base::JsonDecodeSession places;  // a tool file's refusals are placed like a body's
    return from_json(QV_TRY(base::parse_json_checked(text, kToolKeys)));
}

nlohmann::json custom_tool_file_json(const CustomTool& tool) {
    OJson out = base::form::to_ordered_json(tool);
    out.erase("scope");  // the file's place gives the scope
    out["kind"] = tool.kind();
    // update copies the members of the spec into the same object, which gives the flat form that
    // from_json reads.
    std::visit([&out](const auto& spec) { out.update(base::form::to_ordered_json(spec)); }, tool.spec);
    // nlohmann::json keeps its objects in a std::map, so this conversion sorts the keys: the file
    // lists them alphabetically and not in the order of the field tables.
    return nlohmann::json(out);
}

std::string custom_tool_file_text(const CustomTool& tool) { return custom_tool_file_json(tool).dump(2) + "\n"; }

nlohmann::json custom_tool_reply_json(const CustomTool& tool) {
    nlohmann::json out = custom_tool_file_json(tool);
    // A reply has no place in the file system to tell the scope from, so the member that the file
    // form drops is put back.
    out["scope"] = scope_word(tool.scope);
    return out;
}

std::vector<std::string> template_placeholders(std::string_view text) {
    std::vector<std::string> names;
    std::size_t at = 0;
    for (;;) {
        // `{{ city }}/{{day}}` gives `city` and `day`. The search goes on after each closing pair,
        // so a name used twice is listed twice. An opening pair that is never closed ends the
        // search without a name, and `{{}}` gives an empty one.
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
    // This counts bytes and comes before the character check, so a long name with foreign letters
    // is refused for its length first.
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
    // Case and outer whitespace are forgiven for this check only: ` get ` passes as GET, and the
    // spec keeps the text as it was given.
    const std::string method = base::ascii_upper(base::trim_unicode_whitespace(spec.method));
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end())
        return "method must be one of GET, POST, PUT, PATCH, DELETE, HEAD (got '" + spec.method + "')";
    const std::string_view url = base::trim_unicode_whitespace(spec.url);
    if (url.empty()) return "url cannot be empty";
    if (!url.starts_with("http://") && !url.starts_with("https://")) return "url must start with http:// or https://";
    // Leaving the timeout out is allowed, but 0 is refused rather than taken to mean no limit.
    if (spec.timeout_ms && (*spec.timeout_ms == 0 || *spec.timeout_ms > kMaxHttpTimeoutMs))
        return "timeout_ms must be 1..=300000";
    for (const auto& [raw_name, value] : spec.headers) {
        const std::string_view name = base::trim_unicode_whitespace(raw_name);
        if (name.empty()) return "header name cannot be empty";
        // Braces are not in this set, so a header name cannot hold a placeholder. That is why only
        // the header values are gathered for the search below.
        const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
        if (!plain) return "header '" + std::string(name) + "': only letters, digits, - and _";
    }
    // The views point into `spec`, so they must not be kept beyond this call.
    std::vector<std::string_view> texts{url};
    for (const auto& [name, value] : spec.headers) texts.push_back(value);
    if (spec.body) texts.push_back(*spec.body);
    for (std::string_view text : texts) {
        for (const auto& name : template_placeholders(text)) {
            // The match is exact apart from the whitespace already trimmed: `{{City}}` does not
            // find a parameter `city`.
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
        // Only an HTTP tool is checked against the parameter names; the text of a script is not
        // searched for them.
        return validate_http_spec(*http, names);
    }
    // std::get throws when the variant holds another type, so a third kind of spec would need a
    // branch of its own before this line.
    return validate_bash_spec(std::get<BashSpec>(tool.spec));
}

}  // namespace quorvane::server
