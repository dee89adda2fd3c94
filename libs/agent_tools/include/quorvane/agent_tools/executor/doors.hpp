#pragma once
// The doors through which tools reach services that live in the embedding
// program (the server, the desktop application, the task daemon): its
// conversations, usage statistics, studio window, scripts and project API.
// The program implements each interface and hands the dispatcher a shared
// handle; tools pass the context's workspace root wherever an operation
// works on the project. Doors are shared and may be called from any thread.
//
// Requests and answers are the JSON records of the tools that use a door;
// a failure is a quorvane::Error whose message is the whole sentence the
// tool reports.
#include <quorvane/agent_tools/stats/stats_requests.hpp>
#include <quorvane/base/error.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::agent_tools {

class ToolContext;

using DoorAnswer = Result<nlohmann::json>;

// A message is a JSON object: conversation_id, message_id,
// conversation_title, role ("user", "assistant", "tool"), timestamp_ms
// (milliseconds since 1970, or null), content (possibly cut, ending
// "[cut at N of M characters]"), and tool_name for a tool call.
class ConversationsDoor {
public:
    virtual ~ConversationsDoor() = default;
    // The matching messages of the workspace's project; failure "Search conversations: {}".
    virtual Result<std::vector<nlohmann::json>> search_messages(const std::filesystem::path& workspace_root,
                                                                std::string_view query, std::size_t limit) = 0;
    // One message, or none; failure "Read conversation message: {}".
    virtual Result<std::optional<nlohmann::json>> read_message(const std::filesystem::path& workspace_root,
                                                               std::string_view message_id) = 0;
    // The conversation's title trimmed; none when unknown, empty, or the store fails.
    virtual std::optional<std::string> conversation_title(const std::filesystem::path& workspace_root,
                                                          std::string_view conversation_id) = 0;
};

// The user's usage statistics. A success is a JSON object whose `summary`
// (when present) is a short text for the agent, the other members the
// figures; a failure's message is the sentence the tool reports ("unknown
// period …", "conversations db: …").
class StatsDoor {
public:
    virtual ~StatsDoor() = default;
    virtual DoorAnswer overview(const std::filesystem::path& workspace_root, const StatsWindow& window,
                                bool compare) = 0;
    virtual DoorAnswer query(const std::filesystem::path& workspace_root, const StatsQuery& query) = 0;
    virtual DoorAnswer sessions(const std::filesystem::path& workspace_root, const SessionsQuery& query) = 0;
    // The session whose id is `session`, else the latest whose title holds it; none when nothing matches.
    virtual Result<std::optional<nlohmann::json>> session(const std::filesystem::path& workspace_root,
                                                          std::string_view session) = 0;
};

// The studio window: a request for the page, answered by the page.
class StudioDoor {
public:
    virtual ~StudioDoor() = default;
    // Sends the tool's request (its name and input, and who the call is for:
    // the context's conversation and agent ids) to the studio window and
    // waits for its answer; fails with "The Studio did not answer within {} s."
    // when none comes in time.
    virtual DoorAnswer ask(std::string_view tool_name, nlohmann::json input, const ToolContext& context) = 0;
};

// The project's npm scripts and saved scripts as the hosting program runs
// them. A run is known by its package folder ("" for the project root,
// "@saved" for saved scripts) and its script name (a saved script's id).
// A failure's message is the sentence the tool reports.
using DoorDone = Status;

class ScriptsDoor {
public:
    virtual ~ScriptsDoor() = default;
    // {"packages": [{dir, manager, scripts: [{name, command}]}], "runs": [{dir, script, state, …}]}.
    virtual DoorAnswer list(const std::filesystem::path& workspace_root) = 0;
    // Runs belong to the project of `workspace_root`: the same folder and script of another project is
    // another run, never listed, read, stopped or restarted from here.
    // The plain text of at most the last `max_bytes` bytes of the run's output; none when no such run is kept.
    virtual std::optional<std::string> output(const std::filesystem::path& workspace_root, std::string_view dir,
                                              std::string_view script, std::size_t max_bytes) = 0;
    virtual DoorDone run(const std::filesystem::path& workspace_root, std::string_view dir,
                         std::string_view script) = 0;
    // True when a run was found and asked to stop.
    virtual Result<bool> stop(const std::filesystem::path& workspace_root, std::string_view dir,
                              std::string_view script) = 0;
    virtual DoorDone restart(const std::filesystem::path& workspace_root, std::string_view dir,
                             std::string_view script) = 0;
    // The saved scripts, a JSON array.
    virtual DoorAnswer list_saved(const std::filesystem::path& workspace_root) = 0;
    // Stores `draft` (a change when it has `id`); answers the stored record.
    // The host fills what the draft leaves out (shell, dangerous,
    // agents_may_run) and never lets a dangerous script be run by agents.
    virtual DoorAnswer save(const std::filesystem::path& workspace_root, const nlohmann::json& draft,
                            const std::optional<std::string>& conversation_id,
                            const std::optional<std::string>& agent_id) = 0;
    // Runs the saved script `id` with these parameter values (name -> text,
    // from the agent: untrusted). The host must quote each value for the
    // script's shell, or hand it over in the environment, before it reaches a
    // command line, and refuses a script agents may not run.
    virtual DoorDone run_saved(const std::filesystem::path& workspace_root, std::string_view id,
                               const std::map<std::string, std::string>& values, bool restart) = 0;
};

// The project's built-in API, found by the workspace root. A failure's
// message is the sentence the tool reports. Collection names reach the host already checked
// against [a-z][a-z0-9_]* (they become file names under api/collections/);
// the host checks them again. Passwords and secret values are handed over
// here only: the host stores what it must (a password as a hash) and never
// logs them.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

class ProjectApiDoor {
public:
    virtual ~ProjectApiDoor() = default;
    virtual DoorAnswer status(const std::filesystem::path& workspace_root) = 0;
    virtual DoorDone turn_on(const std::filesystem::path& workspace_root) = 0;
    // {done, held}: the step texts taken and held.
    virtual DoorAnswer apply(const std::filesystem::path& workspace_root, bool allow_delete) = 0;
    // {items, total, page, perPage}.
    virtual DoorAnswer query(const std::filesystem::path& workspace_root, std::string_view collection,
                             const QueryParams& params) = 0;
    // The stored record, with its `id`.
    virtual DoorAnswer add(const std::filesystem::path& workspace_root, std::string_view collection,
                           const nlohmann::json& record) = 0;
    // The request log, oldest first (after request number `after` when given).
    virtual DoorAnswer requests(const std::filesystem::path& workspace_root, std::optional<std::uint64_t> after) = 0;
    virtual DoorDone turn_off(const std::filesystem::path& workspace_root) = 0;
    // {created, done, held}.
    virtual DoorAnswer define_collection(const std::filesystem::path& workspace_root, std::string_view name,
                                         const nlohmann::json& change) = 0;
    // {done, held}.
    virtual DoorAnswer remove_collection(const std::filesystem::path& workspace_root, std::string_view name) = 0;
    virtual DoorAnswer update(const std::filesystem::path& workspace_root, std::string_view collection,
                              std::string_view id, const nlohmann::json& changes) = 0;
    virtual DoorDone delete_record(const std::filesystem::path& workspace_root, std::string_view collection,
                                   std::string_view id) = 0;
    // {events, last, more, missed}.
    virtual DoorAnswer events(const std::filesystem::path& workspace_root, std::optional<std::uint64_t> since,
                              std::uint32_t limit, const std::vector<std::string>& collections) = 0;
    // None turns sign-in off.
    virtual DoorDone set_sign_in(const std::filesystem::path& workspace_root,
                                 const std::optional<nlohmann::json>& settings) = 0;
    // {users, total}.
    virtual DoorAnswer users(const std::filesystem::path& workspace_root, const std::optional<std::string>& like,
                             std::uint32_t limit) = 0;
    // `change`: {role, password, delete}; answers {user, did}.
    virtual DoorAnswer set_user(const std::filesystem::path& workspace_root, std::string_view who,
                                const nlohmann::json& change) = 0;
    // {status, body, said, why}.
    virtual DoorAnswer call(const std::filesystem::path& workspace_root, std::string_view method, std::string_view path,
                            const std::optional<nlohmann::json>& body, const std::optional<std::string>& as) = 0;
    // None forgets the secret.
    virtual DoorDone set_secret(const std::filesystem::path& workspace_root, std::string_view name,
                                const std::optional<std::string>& value) = 0;
};

}  // namespace quorvane::agent_tools
