/*
 * Starts one run of an agent task and gives back the handle the run is waited on and cancelled
 * through. The payload is parsed, the agent's switch and the memory switch are checked, the prompt
 * is extended and announced as an event, and then the model name picks the route: a local
 * command-line agent or a model reached through the relay. A relayed run with a working folder
 * also gets local tools, whose programs share one stop source with the handle. Lookups that may
 * have to wait are packed into a body callback, so starting stays short and their failures surface
 * in the run's own result.
 */
#include "quorvane/vizede/agent_runner.hpp"
#include "quorvane/vizede/coding_agents.hpp"

#include "quorvane/base/text.hpp"
#include "quorvane/relay/clip.hpp"
#include "quorvane/relay/leg.hpp"
#include "quorvane/relay/run_body.hpp"
#include "quorvane/relay/tool_schema.hpp"
#include "quorvane/sdk/cli_switches.hpp"
#include "quorvane/tasks/result_file.hpp"
#include "quorvane/vizede/bindings.hpp"
#include "quorvane/vizede/door.hpp"
#include "quorvane/vizede/memory_switch.hpp"
#include "quorvane/vizede/narrator.hpp"
#include "quorvane/vizede/paths.hpp"
#include "quorvane/vizede/permissions.hpp"
#include "quorvane/vizede/server_door_run.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quorvane::vizede {
namespace {

using tasks::RunExit;
using tasks::RunOutcome;
using tasks::TaskReason;

// Goes into the prompt only for a result spec in Data mode with a run folder, because the text
// speaks of "the data directory" that the sentence before it names.
constexpr std::string_view kDataBlock =
    "\nRETURN THE RESULT AS DATA, not only as prose: the facts the user should see (counts, lists, fields) as a JSON "
    "object — the same keys on every run. If you have a set_result tool, call it with {\"data\": …, \"files\": [...]} "
    "before your final answer. Otherwise write that object to result.json in the data directory, or make your whole "
    "final answer that one JSON object and nothing else. \"files\" lists what you saved there, by path relative to "
    "the directory.";
constexpr std::string_view kShapeLine =
    "\nTHE DATA MUST HAVE EXACTLY THESE KEYS — this is an example of the shape; fill it with this run's real values, "
    "keep the keys and their value types, add none:\n";

// A folder of nothing but whitespace counts as none, so such a task takes the route without tools
// instead of opening a workspace on an empty path.
std::optional<std::string> trimmed_workdir(const tasks::ExecutionSpec& execution) {
    if (!execution.workdir) return std::nullopt;
    std::string folder(base::trim_unicode_whitespace(*execution.workdir));
    if (folder.empty()) return std::nullopt;
    return folder;
}

std::optional<std::chrono::seconds> time_limit(const tasks::ExecutionSpec& execution) {
    return tasks::run_time_limit(execution);
}

// The binding now, or (for a model only the Studio's bridge binds) a lookup
// that runs when the run is waited on.
using BindingSource = std::function<quorvane::Result<relay::ModelBinding>()>;

// An error in the first lookup fails the start. Finding no binding is not an error: the bridge is
// then asked when the source is called, and a failure there ends a run that has already started.
quorvane::Result<BindingSource> binding_source(const std::string& model) {
    auto now = QV_TRY(resolve_model_binding(model, false));
    if (now) return BindingSource([binding = *now] { return quorvane::Result<relay::ModelBinding>(binding); });
    return BindingSource([model] { return bridge_model_binding(model); });
}

// The longest the watch thread sleeps between looks, so a cancel or a passed deadline reaches the
// tools' programs about 50 ms late at worst.
constexpr auto kToolStopPoll = std::chrono::milliseconds(50);

// A relayed turn with local tools: the leg runs in `wait`. `tools_stop` ends
// the programs the tools have started.
class RelayToolRun final : public tasks::RunHandle {
public:
    RelayToolRun(std::string token, BodySource body, relay::ToolHost host, std::optional<std::chrono::seconds> limit,
                 std::shared_ptr<Narrator> narrator, std::shared_ptr<tasks::RunCancel> cancel,
                 std::shared_ptr<std::stop_source> tools_stop)
        : token_(std::move(token)),
          body_(std::move(body)),
          host_(std::move(host)),
          limit_(limit),
          narrator_(std::move(narrator)),
          cancel_(std::move(cancel)),
          tools_stop_(std::move(tools_stop)) {}

    // Blocks until the relayed turn is over. The outcome is kept in result_, so a second call
    // returns it without running the turn again. Nothing locks result_, so one thread at a time
    // may wait; cancel only touches cancel_ and can come from another thread.
    RunExit wait() override {
        if (result_) return *result_;
        // The stream hears a cancel and the time limit by itself, but a tool
        // call it handed over runs between its reads: a command that would
        // outlast either ends with its whole process group.
        const auto deadline = limit_ ? std::optional(std::chrono::steady_clock::now() + *limit_) : std::nullopt;
        // The deadline is fixed before the body is built, so a slow binding lookup uses up the
        // tools' time: with a 60 s limit and a 5 s lookup, they are stopped 55 s after the leg
        // begins. As a jthread it is told to stop and joined on each way out of this function, so
        // its use of `this` never outlives the call.
        std::jthread watch([this, deadline](std::stop_token over) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            while (!over.stop_requested()) {
                if (cancel_->requested() || (deadline && std::chrono::steady_clock::now() >= *deadline)) {
                    // A stop source cannot be reset, so one request is enough and the watch ends
                    // here.
                    tools_stop_->request_stop();
                    return;
                }
                // Nobody notifies this condition variable and the predicate is always false: it is
                // a sleep that ends early when the jthread is asked to stop, so a finished run
                // need not wait out the 50 ms.
                wake.wait_for(lock, over, kToolStopPoll, [] { return false; });
            }
        });
        // Built here, on the waiting thread, since the binding lookup inside may be the deferred
        // one. A failure becomes an errored run with the lookup's message, and no request is made.
        auto body = body_();
        if (!body) {
            result_ = RunExit{std::nullopt, RunOutcome::errored(body.error().message)};
            return *result_;
        }
        relay::ServerRunOptions options;
        options.cancel = cancel_;
        relay::ServerRunLeg leg(token_, std::move(*body), host_, limit_, narrator_, options);
        auto [summary, outcome] = leg();
        // A cancel wins over whatever the leg returned: even a summary that arrived just before it
        // is dropped, and the run is recorded as cancelled.
        if (cancel_->requested())
            result_ = RunExit{std::nullopt, RunOutcome::cancelled()};
        else
            result_ = RunExit{std::move(summary), std::move(outcome)};
        return *result_;
    }
    void cancel() override { cancel_->request(); }

private:
    std::string token_;
    BodySource body_;
    // Owns the tools and, through its deleter, the workspace's store, so both last at least as
    // long as this handle.
    relay::ToolHost host_;
    std::optional<std::chrono::seconds> limit_;
    std::shared_ptr<Narrator> narrator_;
    std::shared_ptr<tasks::RunCancel> cancel_;
    // The same source whose token the workspace's tools were given; requesting a stop here is what
    // reaches their programs.
    std::shared_ptr<std::stop_source> tools_stop_;
    std::optional<RunExit> result_;
};

constexpr std::string_view kClaudeCodePrefix = "claude_code:";
constexpr std::string_view kCodexPrefix = "acp:codex:";

// The command-line agent a run of this model starts on this machine, by its
// switch name; none for a model that runs elsewhere.
std::optional<std::string_view> local_agent(const std::optional<std::string>& model) {
    // No model at all means Claude Code, matching the first branch of start_route. The two must
    // agree, or a run could start an agent whose switch was never checked.
    if (!model || model->starts_with(kClaudeCodePrefix)) return "claude_code";
    if (model->starts_with(kCodexPrefix)) return "acp:codex";
    return std::nullopt;
}

// Keeps nothing per run: what a run needs is moved or copied into its handle, so one runner can
// serve many runs.
class AgentRunner final : public tasks::TaskRunner {
public:
    explicit AgentRunner(EventSink events) : events_(std::move(events)) {}

    const std::string& kind() const override { return kind_; }

    // Checks the payload's form only. Whether the agent is switched on is left to start, since
    // that can change between saving a task and firing it.
    quorvane::Status validate(const nlohmann::json& payload, const tasks::TaskDocument&) const override {
        QV_TRY(parse_agent_task_payload(payload));
        return {};
    }

    quorvane::Result<std::unique_ptr<tasks::RunHandle>> start(tasks::RunRequest request) override {
        const AgentTaskPayload payload = QV_TRY(parse_agent_task_payload(request.payload));
        // Every run passes here, fired by hand, by a schedule or by another
        // task: an agent the user switched off is not started, and the run
        // fails with the switch's sentence in its record.
        if (auto agent = local_agent(payload.model))
            if (auto off = sdk::check_provider_switch(*agent)) return fail(tasks::runner_error(std::move(*off)));
        // From here on there are two prompts: payload.prompt as the user wrote it, and this one
        // with the run folder and result instructions added.
        const std::string prompt = build_agent_prompt(payload.prompt, request.run_folder, request.result_spec);
        auto memory = payload_memory_agent(request.payload, request.execution);
        // While the user's Quorvane Memory is off the run goes on without the memory it wears.
        std::optional<std::string> withheld;
        if (memory) withheld = memory_withheld_line({memory->agent_id});
        // Cleared before routing, so none of the routes sees the memory; the withheld line is kept
        // to be added to the run's ending.
        if (withheld) memory.reset();

        // "agent_text" is present only when something was added to the prompt. The event goes out
        // before the route is chosen, so a run that then fails to start has still announced its
        // prompt.
        nlohmann::json event = {{"type", "prompt"}, {"text", relay::clip_text(payload.prompt, kPromptEventBytes)}};
        if (prompt != payload.prompt) event["agent_text"] = relay::clip_text(prompt, kPromptEventBytes);
        emit_run_event(events_, request.task_id, request.run_id, std::move(event));

        auto started = start_route(request, payload, prompt, memory);
        if (started && withheld) return ending_with_line(std::move(*started), std::move(*withheld));
        return started;
    }

private:
    // Picks the route by the model's prefix, which is cut off before the rest is passed on:
    // "claude_code:abc" gives the model "abc". Anything not matched here is treated as a custom
    // model and looked up by its full name.
    quorvane::Result<std::unique_ptr<tasks::RunHandle>> start_route(const tasks::RunRequest& request,
                                                                    const AgentTaskPayload& payload,
                                                                    const std::string& prompt,
                                                                    const std::optional<MemoryAgentChoice>& memory) {
        if (!payload.model)
            return claude_command(events_, request, payload.prompt, prompt, std::nullopt, payload.permission, memory);
        if (payload.model->starts_with("claude_code:")) {
            if (payload.model->size() <= kClaudeCodePrefix.size())
                return fail(tasks::runner_error("model \"claude_code:\" is missing the sdk model id"));
            return claude_command(events_, request, payload.prompt, prompt,
                                  payload.model->substr(kClaudeCodePrefix.size()), payload.permission, memory);
        }
        if (payload.model->starts_with("acp:codex:") && payload.model->size() > kCodexPrefix.size())
            return codex_command(events_, request, payload.prompt, prompt, payload.model->substr(kCodexPrefix.size()),
                                 payload.permission, memory);
        return start_custom_model(request, payload, prompt, memory);
    }

    // The token and the binding are settled first, so a missing account token fails the start
    // before any workspace is opened. The working folder then decides between a plain relayed turn
    // and one with tools.
    quorvane::Result<std::unique_ptr<tasks::RunHandle>> start_custom_model(
        const tasks::RunRequest& request, const AgentTaskPayload& payload, const std::string& prompt,
        const std::optional<MemoryAgentChoice>& memory) {
        const std::string token = QV_TRY(read_trimmed_file(account_token_path()));
        BindingSource binding = QV_TRY(binding_source(*payload.model));
        std::optional<relay::WornMemory> worn;
        if (memory) worn = relay::WornMemory{memory->agent_id, memory->workdir};
        const auto workdir = trimmed_workdir(request.execution);
        const auto limit = time_limit(request.execution);

        if (!workdir) {
            // Captures copies, not references: the request belongs to start's own frame and is
            // gone by the time a waited run calls this.
            BodySource body = [binding, task = request.task_id, run = request.run_id, prompt,
                               worn]() -> quorvane::Result<nlohmann::json> {
                auto bound = QV_TRY(binding());
                return relay::relay_run_body(task, run, prompt, bound, worn);
            };
            std::unique_ptr<tasks::RunHandle> handle =
                std::make_unique<ServerDoorRun>(token, limit, std::move(body), request.cancel);
            return tasks::wrap_reply_capture(request.run_folder, std::move(handle));
        }

        const auto identity = run_identity(request.task_id, request.shared_channel_text(),
                                           memory ? std::optional(memory->agent_id) : std::nullopt);
        // Worked out before the workspace is opened, so a permission that cannot be resolved fails
        // the start with nothing to undo.
        const auto granted = QV_TRY(tools_granted_to_run(payload.permission));
        // A cancel or the time limit ends a command a tool is running, not only the stream.
        auto tools_stop = std::make_shared<std::stop_source>();
        const auto workspace = QV_TRY(
            resolve_tool_workspace(*workdir, request.run_folder, identity, tools_stop->get_token(), request.on_group));
        // Both the schemas sent to the model and the host that carries out its calls come from
        // this filtered set, so a tool that was not granted is neither offered nor runnable. Using
        // workspace.tools for either one would break that.
        std::shared_ptr<const agent_tools::ToolDispatcher> tools = keep_granted_tools(*workspace.tools, granted);
        nlohmann::json schemas = nlohmann::json::array();
        for (const auto& definition : tools->definitions()) schemas.push_back(relay::tool_schema(definition));
        const auto max_turns = payload_max_turns(request.payload);

        // The schemas and the turn limit are fixed at start, while the binding is asked for when
        // the body is built. Without a turn limit the key is left out rather than sent as zero.
        BodySource body = [binding, task = request.task_id, run = request.run_id, prompt, worn, schemas,
                           max_turns]() -> quorvane::Result<nlohmann::json> {
            auto bound = QV_TRY(binding());
            auto built = relay::relay_run_body(task, run, prompt, bound, worn);
            built["tools"] = schemas;
            if (max_turns) built["max_llm_calls"] = *max_turns;
            return built;
        };
        // The tools keep the workspace's store alive for the run.
        auto host = std::shared_ptr<const agent_tools::ToolDispatcher>(
            tools.get(), [tools, store = workspace.store](const agent_tools::ToolDispatcher*) {});
        auto narrator = std::make_shared<Narrator>(events_, request.task_id, request.run_id);
        std::unique_ptr<tasks::RunHandle> handle = std::make_unique<RelayToolRun>(
            token, std::move(body), std::move(host), limit, std::move(narrator), request.cancel, std::move(tools_stop));
        return tasks::wrap_reply_capture(request.run_folder, std::move(handle));
    }

    std::string kind_ = "agent";
    EventSink events_;
};

}  // namespace

// Gives none for a payload that is not an object and for a missing, non-text or blank
// "memory_agent". Surrounding whitespace is trimmed, so " a1 " names the agent "a1".
std::optional<MemoryAgentChoice> payload_memory_agent(const nlohmann::json& payload,
                                                      const tasks::ExecutionSpec& execution) {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find("memory_agent");
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    std::string agent(base::trim_unicode_whitespace(it->get_ref<const std::string&>()));
    if (agent.empty()) return std::nullopt;
    return MemoryAgentChoice{std::move(agent), trimmed_workdir(execution)};
}

// Gives a limit only for a whole number above zero; 0, -2, 3.0 and "5" all mean no limit.
std::optional<std::uint64_t> payload_max_turns(const nlohmann::json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find("max_turns");
    if (it == payload.end()) return std::nullopt;
    // Tested before the signed case because is_number_integer is also true for unsigned values,
    // and one above the int64 range would not survive the signed read below. The signed branch
    // serves positive numbers stored as signed, as when JSON is built from a C++ int.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() > 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// Without a run folder the prompt comes back untouched, even when the task asks for data.
// Otherwise the parts are added in a fixed order: the folder, the data instructions, then the
// example shape, which has to come last because its line ends by introducing the JSON.
std::string build_agent_prompt(const std::string& prompt, const std::optional<std::filesystem::path>& run_folder,
                               const std::optional<tasks::ResultSpec>& result_spec) {
    if (!run_folder) return prompt;
    std::string out = prompt +
                      "\n\nSave any files this task produces under its data directory: " + run_folder->string() +
                      " (it exists; also available as $QUORVANE_TASK_DATA_DIR).";
    if (result_spec && result_spec->mode == tasks::ResultMode::Data) {
        out += kDataBlock;
        // A shape that is not a JSON object is skipped, as the text before it speaks of keys; the
        // general data instructions still stand.
        if (result_spec->shape && result_spec->shape->is_object()) {
            out += kShapeLine;
            out += result_spec->shape->dump();
        }
    }
    return out;
}

std::unique_ptr<tasks::TaskRunner> make_agent_runner(EventSink events) {
    return std::make_unique<AgentRunner>(std::move(events));
}

}  // namespace quorvane::vizede
