#pragma once
// Small operations that several server areas share.
//
// to_hex lives in quorvane/server/codecs.hpp.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::core {
class Store;
}

namespace quorvane::server {

// ---- stored UI-state values ---------------------------------------------------
// A stored value text read back: the JSON value when the whole text is one
// (white space around it allowed), else the text itself as a JSON string.
nlohmann::json stored_value_json(std::string_view text);
// Compact JSON text, object members in ascending byte order of their names;
// invalid UTF-8 in strings becomes U+FFFD.
std::string compact_json_text(const nlohmann::json& value);
// The UI-state value of `key` as text: a stored JSON string without its
// quotes, any other stored text as it is; trimmed; none when the key is
// absent, blank or unreadable.
std::optional<std::string> ui_state_text(core::Store& store, std::string_view key);

// ---- tool calls kept for memory --------------------------------------------------
// A stored tool name without the "mcp__quorvane__" prefix, the command-line
// agent's names mapped to ours (Write -> write_file, Bash -> run_command,
// Read -> read_file, Edit -> edit_file, Grep -> code_grep, Glob and LS ->
// list_dir); any other name unchanged.
std::string canonical_tool_name(std::string_view name);
// True for the record-keeping tools: carve_memory, channel_post,
// write_whiteboard, pin_standing_order, unpin_standing_order (canonical names).
bool is_record_keeping_tool(std::string_view name);
// True when the call counts for memory: a record-keeping tool, or a tool whose
// canonical name is in `kept` (byte-wise).
bool is_remembered_tool_call(const std::set<std::string, std::less<>>& kept, std::string_view name);

// ---- the model memory sleep distils with -----------------------------------------
// UI-state keys of the team's model selections (user-wide).
inline constexpr std::string_view kPrimaryModelKey = "team.primaryModel";
inline constexpr std::string_view kSecondaryModelKey = "team.secondaryModel";

struct SeatModel {
    std::string selection;  // as read from the UI state
    std::string base_url;
    std::string api_key;
    std::string model;
    std::optional<std::string> protocol;  // none for the default wire protocol

    bool operator==(const SeatModel&) const = default;
};

// What the model choice needs of the model-provider area, as plain callables.
struct SeatModelSources {
    struct CustomModel {
        std::string id;
        std::optional<std::string> base_url;
        std::string api_key;
        std::string model_id;
        std::optional<std::string> protocol;
    };
    struct BuiltinProvider {
        std::string base_url;
        std::optional<std::string> protocol;  // non_default_protocol
    };
    struct BridgeEndpoint {
        std::string base_url;
        std::string key;
        std::string model;
    };
    // The entries of custom-models.json, or the error of reading it.
    std::function<Result<std::vector<CustomModel>>()> custom_models;
    // The built-in provider of a kind, none when unknown.
    std::function<std::optional<BuiltinProvider>(std::string_view kind)> builtin_provider;
    // The api_key of the stored connection of a kind, none when none is stored.
    std::function<Result<std::optional<std::string>>(std::string_view kind)> connection_key;
    // The bridged endpoint of a selection, none when the bridge does not take it.
    std::function<std::optional<BridgeEndpoint>(std::string_view selection, std::string_view server_base_url)>
        bridge_target;
};

// The seat for memory sleep from the Primary, then the Secondary selection;
// else the sentence for the user (answered as a bad request). Runs under the
// store lock (it reads the UI state through `store`).
std::variant<SeatModel, std::string> resolve_seat_model(core::Store& store, std::string_view server_base_url,
                                                        const SeatModelSources& sources);

}  // namespace quorvane::server
