/*
 * Serves the tool listing, tool runs and the rewriting of shell commands. For a listing or a run,
 * a context is made from a root folder, a dispatcher is built from it with the doors and settings
 * of the server state, and the dispatcher then lists or executes. Both build a new dispatcher per
 * request and share the builder, so they work from the same setup. A run also picks its root,
 * either the open project or a companion's folder, and is tied to the caller's connection.
 */
#include "quorvane/server/tools/tool_routes.hpp"

#include "quorvane/base/json.hpp"
#include "quorvane/server/scripts/tools_door.hpp"

#include <array>
#include <exception>
#include <optional>
#include <stop_token>

#include "quorvane/agent_tools/memory/memory_client.hpp"
#include "quorvane/agent_tools/shell/long_running.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/cancel_when.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/conversations/conversations_door.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/runner/query_turn.hpp"
#include "quorvane/server/studio_tools/studio_tools.hpp"
#include "quorvane/server/stats/conversation_stats.hpp"
#include "quorvane/server/tools/tool_list.hpp"
#include "quorvane/server/project_api/tools_door.hpp"

namespace quorvane::server {

namespace {

using agent_tools::ToolContext;
using agent_tools::ToolDispatcher;

// Any other place, or none at all, takes the open project's path in execute_agent_tool.
constexpr std::string_view kCompanionPlace = "companion";

struct ShellBoundRequest {
    std::string command;
    static Result<ShellBoundRequest> read(std::string_view body);
};

// The tool's arguments as given, any value.
Result<nlohmann::json> read_args(const base::OrderedJson& object, std::string_view name) {
    // A missing member is refused. The conversion to nlohmann::json gives up the order in which
    // object keys were sent and sorts them.
    return nlohmann::json(QV_TRY(base::form::member_field<base::OrderedJson>(object, name, base::Presence::Required)));
}

base::OrderedJson write_args(const nlohmann::json& args) { return base::OrderedJson(args); }

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::ShellBoundRequest> {
    using R = server::ShellBoundRequest;
    static constexpr std::string_view expecting = "struct ShellBoundRequest";
    static constexpr std::array fields{
        field<&R::command>("command", Req),
    };
};

template <>
struct RecordForm<server::ExecuteToolRequest> {
    using R = server::ExecuteToolRequest;
    static constexpr std::string_view expecting = "struct ExecuteToolRequest";
    static constexpr std::array fields{
        field<&R::tool_name>("tool_name", Req),
        field<&R::args, server::read_args, server::write_args>("args", Req),
        field<&R::conversation_id>("conversation_id", Opt),
        field<&R::agent_id>("agent_id", Opt),
        field<&R::place>("place", Opt),
        field<&R::folder>("folder", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

Result<ShellBoundRequest> ShellBoundRequest::read(std::string_view body) {
    static constexpr std::array<std::string_view, 1> kMembers{"command"};
    const base::OrderedJson value = QV_TRY(base::read_record(body, kMembers, "struct ShellBoundRequest"));
    return base::form::read_members<ShellBoundRequest>(value);
}

// Shared by the project path and the companion path, so both get the same setup, with an events
// host only if the state has one. The conversation and agent are not set here; execute_agent_tool
// adds them for a run.
ToolContext context_on(const std::filesystem::path& root, const AppState& state) {
    ToolContext context(root);
    context.root_is_real_path = true;  // the open project's root
    if (state.events) context.with_host(state.events);
    return context;
}

struct SpeechSettings {
    std::optional<std::string> enabled;
    std::optional<std::string> reads;
};

// Read under the store lock, as the writers of the UI state hold it; a lock
// that cannot be taken or a read that fails counts as no setting.
SpeechSettings read_speech_settings(AppState& state) {
    if (!state.store) return {};
    // Both keys are read inside one with_store call, so the pair can't be split by a writer that
    // changes them in between.
    auto read = state.with_store([](core::Store& store) {
        auto value = [&](std::string_view key) -> std::optional<std::string> {
            auto stored = store.get_ui_state(key);
            return stored ? read_ui_text_setting(*stored) : std::nullopt;
        };
        return SpeechSettings{value("speech.enabled"), value("speech.reads")};
    });
    return read ? std::move(*read) : SpeechSettings{};
}

// The run's result as the route answers it: sorted JSON, so the members read
// data, error, success.
nlohmann::json run_reply(const ToolRunResult& result) {
    const base::OrderedJson written = result;
    return nlohmann::json(written);
}

ToolRunResult refused_run(std::string error) { return ToolRunResult{false, std::nullopt, std::move(error)}; }

// The companion without a project of its own may speak and use its memory,
// nothing else.
bool companion_may_run(const ToolDispatcher& dispatcher, std::string_view tool_name) {
    // Accepted by name before the definitions are searched, so this check passes even if the
    // dispatcher doesn't list the tool; execute then decides.
    if (tool_name == "speak") return true;
    for (const auto& definition : dispatcher.definitions()) {
        // The category comes from the dispatcher's own definitions, not from the request. A name
        // it doesn't define falls through to false.
        if (definition.name == tool_name) return definition.category == "memory";
    }
    return false;
}

RouteResult list_agent_tools(AppState& state, net::Request&) {
    // Without an open project the listing ends here with a not-found error.
    ToolContext context = QV_TRY(active_tool_context(state));
    ToolDispatcher dispatcher = build_tool_dispatcher(std::move(context), state);
    ToolList list;
    for (const auto& definition : dispatcher.definitions()) list.tools.emplace_back(definition.to_json());
    return net::Response::json(base::OrderedJson(list));
}

RouteResult execute_agent_tool(AppState& state, net::Request& request) {
    ExecuteToolRequest body = QV_TRY(read_json_body<ExecuteToolRequest>(request));
    const bool companion = body.place && *body.place == kCompanionPlace;
    bool in_companion_home = false;
    std::optional<ToolContext> context;
    if (companion) {
        // A companion whose request yields a folder runs there without the tool limit below. Only
        // the fallback to the home folder sets in_companion_home, which limits it to speaking and
        // memory.
        std::optional<std::filesystem::path> root = working_dir_arg(body.folder);
        if (!root) {
            root = QV_TRY(companion_home_dir());
            in_companion_home = true;
        }
        context.emplace(context_on(*root, state));
    } else {
        // A page names the project it shows (?project=): a run it asks for once
        // another window opened another project is refused, never made over
        // that project's files (open_project.hpp).
        auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
        QV_TRY(check_open_folder(state.active_root(), project));
        context.emplace(QV_TRY(active_tool_context(state)));
    }
    context->with_conversation(body.conversation_id).with_agent(body.agent_id);
    // A caller that leaves (its turn stopped, its process gone) takes the
    // tool's programs with it rather than leaving them to their time limit.
    std::stop_source caller_left;
    // The token has to be set before the context is moved into the dispatcher further down.
    context->stop = caller_left.get_token();
    std::optional<net::CancelWhen> watch;
    // The callback holds a reference to caller_left, so the watch is declared after it: locals are
    // destroyed in reverse order, and the watch goes first. A request without a connection gets no
    // watch, and nothing then requests a stop.
    if (request.connection) watch.emplace(request.connection, [&caller_left] { caller_left.request_stop(); });
    ToolDispatcher dispatcher = build_tool_dispatcher(std::move(*context), state);

    // This check needs the definitions, so it comes after the dispatcher is built but before
    // anything is executed. The refusal is a normal run reply with success false, not an ApiError,
    // so the caller handles it like a tool's own refusal.
    if (in_companion_home && !companion_may_run(dispatcher, body.tool_name)) {
        return net::Response::json(run_reply(
            refused_run(body.tool_name +
                        " is not available here: this agent has no project on this machine yet. Allow it in a project "
                        "(Project Manager → Your Agents) to give it tools.")));
    }

    // The handler already runs on the blocking pool, which grows with the
    // number of waiting jobs: a slow tool (a shell command, a Studio request)
    // holds this thread only.
    try {
        auto answer = dispatcher.execute(body.tool_name, std::move(body.args));
        // An error the tool returns is still an answer about the run: success false with the
        // error's text. Only a thrown exception becomes an internal ApiError.
        if (!answer) return net::Response::json(run_reply(refused_run(answer.error().display())));
        return net::Response::json(run_reply(ToolRunResult{true, base::OrderedJson(std::move(*answer)), std::nullopt}));
    } catch (const std::exception& error) {
        return std::unexpected(ApiError::internal(std::string("tool run was cancelled: task panicked with message \"") +
                                                  error.what() + "\""));
    } catch (...) {
        return std::unexpected(ApiError::internal("tool run was cancelled: task panicked"));
    }
}

// Runs nothing itself: it only answers with the command text the caller should use.
RouteResult shell_bound(AppState&, net::Request& request) {
    ShellBoundRequest body = QV_TRY(read_json_body<ShellBoundRequest>(request));
    nlohmann::ordered_json reply;
    // A command that isn't long-running goes back unchanged, with detached false, and the log
    // folder is never asked for.
    if (!agent_tools::is_long_running(body.command)) {
        reply["command"] = body.command;
        reply["detached"] = false;
        return net::Response::json(reply);
    }
    auto folder = agent_tools::background_log_dir();
    if (!folder) return std::unexpected(ApiError::internal(folder.error().message));
    // The wrapped command gets a log path made of the background log folder and a name derived
    // from the original command text.
    reply["command"] =
        agent_tools::wrap_background_sh(body.command, *folder / agent_tools::background_log_name(body.command));
    reply["detached"] = true;
    return net::Response::json(reply);
}

}  // namespace

// The member names here and in the record form above have to stay in step, so a new member is
// added in both places.
Result<ExecuteToolRequest> ExecuteToolRequest::read(std::string_view body) {
    static constexpr std::array<std::string_view, 6> kMembers{"tool_name", "args",  "conversation_id",
                                                              "agent_id",  "place", "folder"};
    const base::OrderedJson value = QV_TRY(base::read_record(body, kMembers, "struct ExecuteToolRequest"));
    return base::form::read_members<ExecuteToolRequest>(value);
}

// Accepts a setting stored as a JSON string or as bare text. Stored "on" with its quotes gives on,
// and so does on without them. The text true is valid JSON but not a string, so it stays as true.
std::optional<std::string> read_ui_text_setting(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    std::string text = *stored;
    // Not JSON: the stored text is the setting.
    if (const auto parsed = base::parse_json(text); parsed && parsed->is_string()) text = parsed->get<std::string>();
    // Trimming comes after decoding, so blanks inside the JSON quotes are removed too. A text of
    // blanks only counts as no setting.
    const std::string_view trimmed = base::trim_unicode_whitespace(text);
    if (trimmed.empty()) return std::nullopt;
    // The trimmed view points into the local text, so the result has to be a copy.
    return std::string(trimmed);
}

ApiResult<ToolContext> active_tool_context(const AppState& state) {
    auto root = state.active_root();
    if (!root) return std::unexpected(ApiError::not_found("No active project — open a project before running tools"));
    return context_on(*root, state);
}

// Takes the context by value and moves it on, so conversation, agent and stop token must be set
// before the call. The speech settings are read from the store at each build: a change shows in
// the next dispatcher, not in one already built.
ToolDispatcher build_tool_dispatcher(ToolContext context, AppState& state) {
    ToolDispatcher dispatcher = ToolDispatcher::standard(std::move(context), state.store);
    // A state without tool memory sources gets a default-made ToolMemorySources, so the door is
    // attached either way.
    dispatcher.with_conversations(
        std::make_shared<StoreConversationsDoor>(state.tool_memory ? *state.tool_memory : ToolMemorySources{}));
    dispatcher.with_stats(std::make_shared<StoreStatsDoor>());
    const SpeechSettings speech = read_speech_settings(state);
    dispatcher.with_studio(std::make_shared<StudioToolsDoor>(state.events));
    dispatcher.apply_speech_mode(ToolDispatcher::speech_mode(speech.enabled, speech.reads));
    // Script tools depend on the state too: without a scripts host, no scripts door is attached
    // here.
    if (state.scripts) dispatcher.with_scripts(make_scripts_door(state.scripts));
    // A state made without the project API host (some unit tests) offers no api_ tools.
    if (state.project_api) dispatcher.with_project_api(std::make_shared<ProjectApiToolsDoor>(state.project_api));
    dispatcher.apply_memory_setting(agent_tools::user_memory_setting());
    return dispatcher;
}

void register_tool_routes(Routes& routes) {
    routes.get("/api/tools", list_agent_tools);
    routes.post("/api/tools/execute", execute_agent_tool);
    routes.post("/api/shell/bound", shell_bound);
}

}  // namespace quorvane::server
