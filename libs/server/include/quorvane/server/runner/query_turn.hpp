#pragma once
// One agent turn (POST /api/claude/query): the page's message to an agent
// and the agent's streamed answer. The server settles the folder the agent
// works in, starts one runner for the turn, writes the turn to it as one
// JSON line, and answers 200 with an event stream that carries everything
// the runner prints. Once the body has been read, a turn never fails as an
// HTTP request: every failure is an error end inside a 200 event stream.
//
// A companion turn (`place` "companion", neither "ask" nor "door" mode) works
// in the companion's own folder (or an explicit existing `folder`) with the
// built-in companion prompt; every other turn works in the active project's
// root. A home door turn (`home` true) is handed to the companion's door.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

// A picture attached to the message, passed on unchanged.
struct AgentImage {
    std::string mime_type;
    std::string data;
};

// The body of POST /api/claude/query. JSON null counts as absent for the
// optional members; `images`, `home` and `speak_required` have defaults.
struct QueryRequest {
    std::string prompt;                   // required; not blank
    std::optional<std::string> provider;  // absent: claude_code
    std::optional<std::string> resume;
    std::optional<std::string> cwd;
    std::optional<std::string> place;   // "companion" makes a companion turn
    std::optional<std::string> folder;  // honoured for companion turns only
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<bool> thinking;
    std::optional<std::string> system_prompt;
    std::optional<std::string> instructions;
    std::optional<std::string> mode;             // "ask", "door", or passed on
    std::optional<nlohmann::json> client_tools;  // passed on in mode "door" only
    std::vector<AgentImage> images;
    bool home = false;
    std::optional<std::string> conversation_id;
    std::optional<std::string> agent_id;
    bool speak_required = false;
};

// The members in declared order (a body may also be an array of them).
inline constexpr std::string_view kQueryRequestMembers[] = {
    "prompt", "provider",        "resume",        "cwd",           "place", "folder",       "model",
    "effort", "thinking",        "system_prompt", "instructions",  "mode",  "client_tools", "images",
    "home",   "conversation_id", "agent_id",      "speak_required"};

// Reads the JSON form; shape errors (InvalidInput) name the member.
Result<QueryRequest> query_request_from_json(const nlohmann::ordered_json& body);

// The `project` of an object body (absent, null or not an object: none): a
// registered project's root, where the turn of that project's conversation
// runs whichever project is open now. The array form has no place for it.
Result<std::optional<std::string>> query_project_from_json(const nlohmann::ordered_json& body);

// The built-in companion prompt (four paragraphs, no final line feed).
extern const std::string_view kCompanionPrompt;

// The folder a code turn (and its context-usage estimate) works in: the root
// recorded in the open project's index. None without an open project (the
// no-project placeholder store records its own folder, which is no place
// for an agent's file tools) or when the root cannot be read.
std::optional<std::filesystem::path> agent_project_root(AppState& state);

// `text` trimmed, when it is an absolute path naming an existing folder.
std::optional<std::filesystem::path> working_dir_arg(const std::optional<std::string>& text);

// With instructions trimmed and not empty: base + "\n\n" + instructions, or
// the instructions alone without a base; otherwise the base unchanged.
std::optional<std::string> with_instructions(std::optional<std::string> base,
                                             const std::optional<std::string>& instructions);

// The file of the command-line agent's default system prompt:
// QUORVANE_CLAUDE_PROMPT when set and not empty, else
// prompts/claude-code/system.md found beside the server program (a
// development checkout's, then an installed copy's); none when neither.
std::optional<std::filesystem::path> claude_code_prompt_file();

// `given` when there is one; else the prompt file's text, trimmed, read afresh
// (none when it is missing, unreadable, not UTF-8 or blank).
std::optional<std::string> claude_code_system_prompt(std::optional<std::string> given);

// What a code turn's request line carries besides the request itself.
struct TurnSetting {
    std::filesystem::path cwd;                    // the working folder
    std::optional<std::filesystem::path> folder;  // the kept explicit folder
    std::optional<std::string> system_prompt;     // composed
    bool companion = false;                       // a companion turn
};

// The system prompt of a code turn (companion, claude_code, or as given).
std::optional<std::string> compose_system_prompt(const QueryRequest& request, bool companion);

// The runner request line of a code turn: one compact JSON object with the
// 18 members in byte order, and a line feed.
std::string turn_request_line(const QueryRequest& request, const TurnSetting& setting);

// "{nanoseconds since the epoch}-{process-wide counter}".
std::string new_turn_channel();

// "{provider} turn", claude_code when the request names none.
std::string turn_label(const QueryRequest& request);

// What a home door turn is handed to (the companion's door fills it in);
// `root` and `cwd` as this turn settled them. Unset: the turn ends with an
// error frame.
using HomeTurnStarter = std::function<net::Response(AppState& state, QueryRequest request, std::filesystem::path root,
                                                    std::filesystem::path cwd)>;
void set_home_turn_starter(HomeTurnStarter starter);

// The turn: the HTTP answer, always status 200 with an event stream.
net::Response start_query_turn(AppState& state, QueryRequest request,
                               const std::optional<std::string>& project = std::nullopt);

}  // namespace quorvane::server
