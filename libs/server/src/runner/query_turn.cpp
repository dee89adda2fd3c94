/*
 * Starts one agent turn: the request body becomes a record, its folders and system prompt are
 * settled, and the result is written as a single JSON line to a newly spawned runner process. Home
 * turns leave this path early and go to a registered starter. For other turns a channel name ties
 * the parts together: it is put in the runner's environment and is the key under which answers for
 * that runner are queued. One pump takes over the runner's input and another its output, and the
 * caller gets the response of the turn's stream.
 */
#include "quorvane/server/runner/query_turn.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/sdk/runner_command.hpp"
#include "quorvane/server/providers/cli_switches.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/runner/runner_credentials.hpp"
#include "quorvane/server/runner/sdk_runner.hpp"
#include "quorvane/server/runner/turn_stream.hpp"

namespace quorvane::base::form {

template <>
struct RecordForm<server::AgentImage> {
    using R = server::AgentImage;
    static constexpr std::string_view expecting = "struct AgentImage";
    static constexpr std::array fields{
        field<&R::mime_type>("mime_type", Req),
        field<&R::data>("data", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

auto log() { return base::logger("quorvane_server::modules::sdk_runner"); }

using Json = nlohmann::ordered_json;

// A flag with a default: absent gives false; null or another type is refused
// (without the member's name when the body has no places).
Result<bool> read_flag(const Json& body, std::string_view name) {
    const auto it = body.find(std::string(name));
    if (it == body.end()) return false;
    if (!it->is_boolean()) return std::unexpected(base::invalid_type(*it, "a boolean"));
    return it->get<bool>();
}

// Absent gives none; null or another type than a list is refused (without the
// member's name when the body has no places).
Result<std::vector<AgentImage>> read_images(const Json& body, std::string_view name) {
    std::vector<AgentImage> images;
    const auto it = body.find(std::string(name));
    if (it == body.end()) return images;
    if (!it->is_array()) return std::unexpected(base::invalid_type(*it, "a sequence"));
    // The first entry that can't be read as an image refuses the whole list, so a turn never
    // starts with some of its images missing.
    for (const auto& entry : *it) images.push_back(QV_TRY(base::form::read_record_object<AgentImage>(entry)));
    return images;
}

// Any value, passed on as it came.
Result<std::optional<nlohmann::json>> read_client_tools(const Json& body, std::string_view name) {
    auto tools = QV_TRY(base::form::member_field<std::optional<Json>>(body, name, base::Presence::Optional));
    // Keeps "no tools given" as an empty optional, which turn_request_line later writes as null.
    if (!tools) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(nlohmann::json(*tools));
}

Json write_client_tools(const std::optional<nlohmann::json>& tools) { return tools ? Json(*tools) : Json(); }

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// `images`, `home` and `speak_required` have readers of their own that supply the value for an
// absent member. `project` is not in this table; query_project_from_json reads it from the same
// body.
template <>
struct RecordForm<server::QueryRequest> {
    using R = server::QueryRequest;
    static constexpr std::string_view expecting = "struct QueryRequest";
    static constexpr std::array fields{
        field<&R::prompt>("prompt", Req),
        field<&R::provider>("provider", Opt),
        field<&R::resume>("resume", Opt),
        field<&R::cwd>("cwd", Opt),
        field<&R::place>("place", Opt),
        field<&R::folder>("folder", Opt),
        field<&R::model>("model", Opt),
        field<&R::effort>("effort", Opt),
        field<&R::thinking>("thinking", Opt),
        field<&R::system_prompt>("system_prompt", Opt),
        field<&R::instructions>("instructions", Opt),
        field<&R::mode>("mode", Opt),
        field<&R::client_tools, server::read_client_tools, server::write_client_tools>("client_tools", Opt),
        field<&R::images, server::read_images>("images", Def),
        field<&R::home, server::read_flag>("home", Def),
        field<&R::conversation_id>("conversation_id", Opt),
        field<&R::agent_id>("agent_id", Opt),
        field<&R::speak_required, server::read_flag>("speak_required", Def),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and not valid UTF-8 all count as not configured. The null test has to come
    // first, since the other two read the text.
    if (value == nullptr || value[0] == '\0' || !base::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// File names may hold bytes that are not UTF-8, while JSON text has to be UTF-8, so the conversion
// is lossy and the result is meant for writing out, not for opening the path again.
std::string path_text(const stdfs::path& path) { return base::utf8_lossy(path.native()); }

std::mutex& home_turn_mutex() {
    static std::mutex mutex;
    return mutex;
}

// One slot for the whole process. Both reading and replacing it are done while holding
// home_turn_mutex().
HomeTurnStarter& home_turn_slot() {
    static HomeTurnStarter starter;
    return starter;
}

// The turn's folders, or the sentence of the failure.
struct Folders {
    stdfs::path root;
    std::optional<stdfs::path> kept;  // the explicit folder of a companion turn
};

// The cases are tried in order: the companion place, then a project named by the request, then the
// active project. A companion turn therefore ignores `project`, and a named project that can't be
// resolved is an error, not a reason to fall back to the active one.
Result<Folders> settle_folders(AppState& state, const QueryRequest& request,
                               const std::optional<std::string>& project) {
    if (request.place == "companion") {
        Folders folders;
        // A folder that is blank, relative or not an existing directory gives none here, so the
        // turn falls back to the Companion's own folder without an error. `kept` then stays unset,
        // which later decides `talk_only`.
        folders.kept = working_dir_arg(request.folder);
        if (folders.kept) {
            folders.root = *folders.kept;
            return folders;
        }
        auto home = companion_home_dir();
        if (!home) return fail(Error::Kind::NotFound, "failed to resolve the Companion's folder");
        folders.root = std::move(*home);
        return folders;
    }
    // A conversation's turn runs in its own project, also when another is open by now.
    if (project && !project->empty()) {
        auto named = written_root(state, project);
        if (!named) return fail(Error::Kind::InvalidInput, named.error().message());
        return Folders{std::move(*named), std::nullopt};
    }
    auto root = agent_project_root(state);
    if (!root) return fail(Error::Kind::NotFound, "failed to resolve project root");
    return Folders{std::move(*root), std::nullopt};
}

// The command-line agent the runner starts for a turn: the home door always
// serves Claude Code; a provider the runner does not know is refused by the
// runner itself.
std::optional<std::string> turn_agent(const QueryRequest& request) {
    // "acp:x" is returned whole, prefix included, and an empty provider becomes "claude_code". Any
    // other name gives none, in which case start_query_turn checks no switch.
    if (request.home) return std::string("claude_code");
    if (!request.provider || request.provider->empty() || *request.provider == "claude_code")
        return std::string("claude_code");
    if (request.provider->starts_with("acp:")) return *request.provider;
    return std::nullopt;
}

}  // namespace

// Used when a companion turn brings no system prompt of its own; the request's instructions are
// added after it.
const std::string_view kCompanionPrompt =
    "You are a companion in Quorvane Studio. This is a conversation, not a coding session: the person came here to "
    "talk with you, to think something through, plan, remember, or just chat.\n\n"
    "Talk the way a thoughtful person would: warm, direct and natural. Answer what was asked, in plain words. Leave "
    "out a code assistant's habits: no headings or checklists unless they really help, and no offers to write code "
    "nobody asked for.\n\n"
    "What Quorvane remembers for this person arrives with their message, in blocks such as <agent-memory>. Use it "
    "naturally, the way a friend remembers, without reciting it.\n\n"
    "You have the same tools as Quorvane's coding agents: files, search, the shell, memory and more. Do not use them "
    "unless the user asks you to. When they do ask, use them fully, and say plainly what you did.";

Result<QueryRequest> query_request_from_json(const Json& body) {
    return base::form::read_record_object<QueryRequest>(body);
}

Result<std::optional<std::string>> query_project_from_json(const Json& body) {
    if (!body.is_object()) return std::optional<std::string>();
    return base::form::member_field<std::optional<std::string>>(body, "project", base::Presence::Optional);
}

std::optional<stdfs::path> agent_project_root(AppState& state) {
    // The store is asked for its root only while a project is active, so no active project and a
    // failed lookup look the same to the caller.
    if (!state.active_project()) return std::nullopt;
    auto root = state.with_store([](core::Store& store) { return store.project_root(); });
    if (!root) return std::nullopt;
    return std::move(*root);
}

std::optional<stdfs::path> working_dir_arg(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Trimmed before the checks, so " /work " is accepted as "/work" if that directory exists,
    // while "work" is dropped for being relative.
    const stdfs::path path(std::string(base::trim_unicode_whitespace(*text)));
    std::error_code ec;
    if (!path.is_absolute() || !stdfs::is_directory(path, ec)) return std::nullopt;
    return path;
}

// Puts the instructions after the base text with a blank line between: "A" and " B " give
// "A\n\nB". Blank instructions leave the base as it is, and without a base the trimmed
// instructions stand alone, so the result is none when neither has anything to say.
std::optional<std::string> with_instructions(std::optional<std::string> base,
                                             const std::optional<std::string>& instructions) {
    const std::string_view extra = instructions ? base::trim_unicode_whitespace(*instructions) : std::string_view();
    if (extra.empty()) return base;
    if (!base) return std::string(extra);
    return *base + "\n\n" + std::string(extra);
}

std::optional<stdfs::path> claude_code_prompt_file() {
    // The configured path wins and is returned without checking that the file exists. The search
    // beside the program runs only when nothing is configured.
    if (auto configured = env_text("QUORVANE_CLAUDE_PROMPT")) return stdfs::path(*configured);
    const auto program = sdk::current_program();
    if (!program) return std::nullopt;
    if (auto found = sdk::find_resource_upward(*program, "prompts", "claude-code/system.md")) return found;
    return sdk::find_resource_in_lib(*program, "prompts", "claude-code/system.md");
}

std::optional<std::string> claude_code_system_prompt(std::optional<std::string> given) {
    // A prompt given by the caller is used as it is, and the file is not looked for.
    if (given) return given;
    const auto file = claude_code_prompt_file();
    if (!file) return std::nullopt;
    // A system prompt is a few pages at most; a larger file is not one.
    auto text = base::read_file(*file, 4 * 1024 * 1024);
    // An unreadable file or one that is not UTF-8 means no prompt; the turn goes on without it and
    // is not refused.
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    const std::string_view trimmed = base::trim_unicode_whitespace(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> compose_system_prompt(const QueryRequest& request, bool companion) {
    std::optional<std::string> given = request.system_prompt;
    // An empty prompt counts as absent. Otherwise it would keep the companion text or the prompt
    // file from being used.
    if (given && given->empty()) given.reset();
    const bool ask = request.mode == "ask";
    const bool door = request.mode == "door";
    const bool claude_code = !request.provider || *request.provider == "claude_code";
    // Tested before the provider, so a companion turn gets the companion text whichever agent runs
    // it.
    if (companion) return with_instructions(given ? given : std::string(kCompanionPrompt), request.instructions);
    if (claude_code && !ask && !door)
        return with_instructions(claude_code_system_prompt(std::move(given)), request.instructions);
    // An agent over the agent client protocol is given its system prompt as the turn's first text,
    // so the user's instructions reach it the same way.
    const bool acp = request.provider && request.provider->starts_with("acp:");
    if (acp && !ask && !door) return with_instructions(std::move(given), request.instructions);
    // What is left, namely "ask" and "door" turns and other providers, gets the given prompt
    // without the user's instructions.
    return given;
}

// Combines the request with the settled folders and prompt into the line the runner reads.
// `client_tools` goes out only in "door" mode, and `speak_required` is forced to false in "ask"
// and "door" mode. `talk_only` needs a companion turn without an explicit folder: with a kept
// folder "/work" it is false, and with the Companion's own folder it is true.
std::string turn_request_line(const QueryRequest& request, const TurnSetting& setting) {
    const bool ask = request.mode == "ask";
    const bool door = request.mode == "door";
    nlohmann::json images = nlohmann::json::array();
    for (const auto& image : request.images) images.push_back({{"data", image.data}, {"mime_type", image.mime_type}});
    const nlohmann::json line{
        {"agent_id", text_or_null(request.agent_id)},
        {"client_tools", door && request.client_tools ? *request.client_tools : nlohmann::json(nullptr)},
        {"conversation_id", text_or_null(request.conversation_id)},
        {"cwd", path_text(setting.cwd)},
        {"effort", text_or_null(request.effort)},
        {"folder", setting.folder ? nlohmann::json(path_text(*setting.folder)) : nlohmann::json(nullptr)},
        {"images", std::move(images)},
        {"mode", text_or_null(request.mode)},
        {"model", text_or_null(request.model)},
        {"place", text_or_null(request.place)},
        {"prompt", request.prompt},
        {"provider", text_or_null(request.provider)},
        {"resume", text_or_null(request.resume)},
        {"speak_required", request.speak_required && !ask && !door},
        {"system_prompt", text_or_null(setting.system_prompt)},
        {"system_prompt_replaces", setting.companion},
        {"talk_only", setting.companion && !setting.folder},
        {"thinking", request.thinking ? nlohmann::json(*request.thinking) : nlohmann::json(nullptr)},
    };
    // Without indentation the dump has no line breaks, as those inside texts are escaped, so the
    // final newline marks the end of the request. Invalid UTF-8 is replaced, because the default
    // handler would throw.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string new_turn_channel() {
    static std::atomic<std::uint64_t> counter{0};
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    // The counter separates turns started at the same clock reading: two at 5000 get "5000-0" and
    // "5000-1". It also keeps names distinct within this process if the clock is set back.
    return std::to_string(nanos) + "-" + std::to_string(counter.fetch_add(1));
}

std::string turn_label(const QueryRequest& request) { return request.provider.value_or("claude_code") + " turn"; }

void set_home_turn_starter(HomeTurnStarter starter) {
    // Replaces any earlier starter. Setting an empty one makes start_query_turn refuse home turns.
    std::lock_guard lock(home_turn_mutex());
    home_turn_slot() = std::move(starter);
}

net::Response start_query_turn(AppState& state, QueryRequest request, const std::optional<std::string>& project) {
    if (base::trim_unicode_whitespace(request.prompt).empty()) return sse_error_response("prompt is required");
    // A window that listed its models before the agent was switched off
    // still offers them: the switch holds here, for every turn and door.
    if (auto agent = turn_agent(request)) {
        if (auto off = check_provider_switch(*agent)) return sse_error_response(*off);
    }

    auto settled = settle_folders(state, request, project);
    if (!settled) return sse_error_response(settled.error().message);
    Folders folders = std::move(*settled);
    // With root "/p", a cwd of "src" gives "/p/src"; an absent or empty cwd gives "/p". This is a
    // separate copy, so it stays valid when the root is moved into the home starter below.
    const stdfs::path cwd = request.cwd && !request.cwd->empty() ? folders.root / *request.cwd : folders.root;

    if (request.home) {
        HomeTurnStarter starter;
        {
            // The starter is copied under the lock and called after it is released, so a turn
            // being started doesn't block other turns, and a starter that sets a new one doesn't
            // deadlock.
            std::lock_guard lock(home_turn_mutex());
            starter = home_turn_slot();
        }
        if (!starter) return sse_error_response("The companion's home door is not available.");
        return starter(state, std::move(request), std::move(folders.root), cwd);
    }

    // "ask" and "door" turns in the companion place still run in the folder settled above, but get
    // neither the companion prompt nor the companion flags.
    const bool companion = request.place == "companion" && request.mode != "ask" && request.mode != "door";
    const TurnSetting setting{cwd, folders.kept, compose_system_prompt(request, companion), companion};
    const std::string line = turn_request_line(request, setting);
    const std::string label = turn_label(request);

    auto command = sdk::runner_command(runner_credentials());
    if (!command) return sse_error_response(command.error().message);
    const std::string channel = new_turn_channel();
    command->env["QUORVANE_SYNC_URL"] = state.sync_url;
    // The runner learns the same name that is registered below, so an answer posted with this
    // channel finds the queue of this turn.
    command->env["QUORVANE_PERMISSION_CHANNEL"] = channel;

    auto runner = sdk::spawn_runner(*command, label);
    if (!runner) return sse_error_response(runner.error().message);

    base::Fd input = std::move(runner->process.stdin_pipe());
    if (!input) {
        // From the spawn on, each early return has to hand the runner to release_runner first, as
        // no output pump owns it yet.
        sdk::release_runner(std::move(*runner));
        return sse_error_response("failed to capture runner stdin");
    }
    // Written before the answer pump takes over the input, so the request is the first line the
    // runner gets and no answer can slip in ahead of it.
    if (auto failure = write_runner_input(input.get(), line)) {
        log()->warn("sdk runner ({}) did not take its request: {}", base::escape_control_chars(label), *failure);
        input.reset();
        sdk::release_runner(std::move(*runner));
        return sse_error_response("The agent runner started but did not take its request (" + *failure + ").");
    }

    auto [sender, receiver] = answer_queue();
    // Registered only once the request is written: until then deliver() has no queue for this
    // channel. The sender goes to the registry and the receiver to the pump, which from here on
    // owns the runner's input.
    running_turns().insert(channel, std::move(sender));
    start_answer_pump(std::move(input), std::move(receiver));

    if (!runner->process.stdout_pipe()) {
        // The channel is registered by now, so this failure has to take it out again; otherwise
        // the registry would keep an entry for a turn that never ran.
        running_turns().remove(channel);
        sdk::release_runner(std::move(*runner));
        return sse_error_response("failed to capture runner stdout");
    }
    TurnStream stream = open_turn_stream();
    // Takes over the runner, so nothing after this may use it. A turn without a conversation is
    // held under the empty id.
    start_output_pump(std::move(*runner), channel, stream.channel,
                      live_turns().hold(request.conversation_id.value_or("")));
    return std::move(stream.response);
}

}  // namespace quorvane::server
