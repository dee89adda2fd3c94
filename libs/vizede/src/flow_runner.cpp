/*
 * Runs a stored agent flow as a task. The runner validates the payload, loads the flow, binds its
 * models, tools and memories, and packs them into a FlowRunHandle. The handle's wait then drives
 * the flow on a worker thread while the calling thread watches for cancellation and the time
 * limit, and afterwards lets the memories sleep. The flow JSON is changed in steps before it is
 * parsed, so the order inside start matters. A handle drives its flow once, and later waits return
 * the stored result.
 */
#include "quorvane/vizede/flow_runner.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "quorvane/agent_tools/executor/tool_ids.hpp"
#include "quorvane/agents/flow_event.hpp"
#include "quorvane/agents/flow_runner.hpp"
#include "quorvane/agents/flow_store.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/sdk/openai_compat.hpp"
#include "quorvane/tasks/result_file.hpp"
#include "quorvane/tasks/run_process.hpp"
#include "quorvane/vizede/bindings.hpp"
#include "quorvane/vizede/coding_agents.hpp"
#include "quorvane/vizede/memory_switch.hpp"
#include "quorvane/vizede/paths.hpp"

namespace quorvane::vizede {
namespace {

using tasks::RunExit;
using tasks::RunOutcome;
using tasks::TaskReason;

constexpr std::uint64_t kSettingsFileMaxBytes = 16 * 1024 * 1024;
// Bounds how long a cancel or a passed deadline goes unnoticed while the flow is busy.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

using tasks::runner_error;

// The flow id names a file: only the flow library's ids may.
quorvane::Result<std::string> checked_flow_id(const nlohmann::json& payload) {
    auto read = QV_TRY(parse_flow_task_payload(payload));
    if (!agents::is_flow_id(read.flow_id))
        return fail(runner_error(fmt::format("invalid flow id \"{}\"", read.flow_id)));
    return read.flow_id;
}

agents::FlowStore flow_store() { return agents::FlowStore(studio_home_dir() / "flows"); }

// A tool entry is either the name itself or an object with a text `id`; other shapes give nothing
// and are skipped by flow_declared_tools.
std::optional<std::string> entry_name(const nlohmann::json& entry) {
    if (entry.is_string()) return entry.get<std::string>();
    if (entry.is_object()) {
        auto id = entry.find("id");
        if (id != entry.end() && id->is_string()) return id->get<std::string>();
    }
    return std::nullopt;
}

// Looks in `agentConfig`, then `payload`, then the node's data itself, and the first non-empty
// text wins. An empty `model` in agentConfig therefore does not hide one in payload.
std::optional<std::string> model_selection(const nlohmann::json& data) {
    auto first = [](const nlohmann::json& object) -> std::optional<std::string> {
        if (!object.is_object()) return std::nullopt;
        auto model = object.find("model");
        if (model == object.end() || !model->is_string() || model->get_ref<const std::string&>().empty())
            return std::nullopt;
        return model->get<std::string>();
    };
    if (!data.is_object()) return std::nullopt;
    if (auto config = data.find("agentConfig"); config != data.end())
        if (auto found = first(*config)) return found;
    if (auto payload = data.find("payload"); payload != data.end())
        if (auto found = first(*payload)) return found;
    return first(data);
}

// Every agent node bound to a provider of this run, registered once per
// distinct selection under the selection's text.
quorvane::Status bind_agent_models(nlohmann::json& flow, const std::string& custom_models,
                                   llm_core::LlmManager& models) {
    // find is called only on an object. The test below repeats the type check, so a flow of
    // another type is refused before its iterator is used.
    auto nodes = flow.is_object() ? flow.find("nodes") : flow.end();
    if (!flow.is_object() || nodes == flow.end() || !nodes->is_array())
        return fail(runner_error("flow has no nodes array"));
    std::map<std::string, std::string> bound;
    for (auto& node : *nodes) {
        if (!node.is_object()) continue;
        auto type = node.find("type");
        if (type == node.end() || !type->is_string() || type->get_ref<const std::string&>() != "agent") continue;
        auto data = node.find("data");
        auto selection = data == node.end() ? std::nullopt : model_selection(*data);
        if (!selection) return fail(runner_error("an agent node has no model selected"));
        // These prefixes are turned away before the custom models are searched, so the user reads
        // why the model cannot be used and not that it was not found.
        if (selection->starts_with("claude_code:"))
            return fail(runner_error(fmt::format(
                "the Claude model family isn't runnable in task flows yet — pick a custom model (got \"{}\")",
                *selection)));
        if (selection->starts_with("acp:codex:"))
            return fail(runner_error(
                fmt::format("Codex isn't runnable in task flows yet — pick a custom model (got \"{}\")", *selection)));
        // With three agent nodes that select A, B and A, the settings are searched and a provider
        // registered twice; the third node reuses the model id remembered for A.
        auto known = bound.find(*selection);
        if (known == bound.end()) {
            auto binding = QV_TRY(load_custom_models(custom_models, *selection));
            sdk::register_openai_compat_provider(models,
                                                 {*selection, binding.base_url, binding.api_key, binding.model_id});
            known = bound.emplace(*selection, binding.model_id).first;
        }
        if (!data->is_object()) return fail(runner_error("agent node has no data object"));
        // Indexing creates agentConfig as null when it is missing, and it is then made an object.
        // A value of another type is refused instead of being overwritten.
        auto& config = (*data)["agentConfig"];
        if (config.is_null()) config = nlohmann::json::object();
        if (!config.is_object()) return fail(runner_error("agentConfig is not an object"));
        // The provider name must be the very text the provider was registered under above, or the
        // flow would not find its model.
        config["provider"] = *selection;
        config["modelId"] = known->second;
    }
    return {};
}

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string out(base::trim_unicode_whitespace(*text));
    if (out.empty()) return std::nullopt;
    return out;
}

// Checks a flow task when asked and turns a run request into a handle. It keeps no state per run,
// so what one run needs travels in the handle's Parts.
class FlowTaskRunner final : public tasks::TaskRunner {
public:
    explicit FlowTaskRunner(EventSink events) : events_(std::move(events)) {}

    const std::string& kind() const override { return kind_; }

    // Checks that the id is well formed and the flow exists. Models, tools and memories are not
    // looked at here, so start can still refuse a task that passed.
    quorvane::Status validate(const nlohmann::json& payload, const tasks::TaskDocument&) const override {
        const std::string id = QV_TRY(checked_flow_id(payload));
        auto read = flow_store().read(id);
        if (!read) return fail(runner_error(fmt::format("cannot read flow \"{}\": {}", id, read.error().message)));
        if (!*read)
            return fail(
                runner_error(fmt::format("flow \"{}\" is not in ~/.quorvane/flows — pick a flow that exists", id)));
        return {};
    }

    quorvane::Result<std::unique_ptr<tasks::RunHandle>> start(tasks::RunRequest request) override {
        const auto payload = QV_TRY(parse_flow_task_payload(request.payload));
        // The id is checked again, and the flow read again, because it may have been deleted or
        // edited since validate.
        const std::string id = QV_TRY(checked_flow_id(request.payload));
        auto read = flow_store().read(id);
        if (!read) return fail(runner_error(fmt::format("cannot read flow \"{}\": {}", id, read.error().message)));
        if (!*read)
            return fail(runner_error(fmt::format("flow \"{}\" is not in ~/.quorvane/flows — was it deleted?", id)));
        nlohmann::json flow = std::move(**read);
        const auto models_path = studio_home_dir() / "USER" / "custom-models.json";
        auto custom_models = base::read_file(models_path, kSettingsFileMaxBytes);
        if (!custom_models)
            return fail(
                runner_error(fmt::format("cannot read {}: {}", models_path.string(), custom_models.error().message)));

        // Done before the tool names are collected and the flow is parsed, so that the declared
        // names and the definition both use the rewritten form.
        rewrite_flow_tool_ids(flow);
        const auto declared = flow_declared_tools(flow);
        llm_core::LlmManager models;
        // Writes provider and modelId into the JSON, so it has to run before parse_flow_definition
        // for the definition to carry them.
        QV_TRY(bind_agent_models(flow, *custom_models, models));
        auto definition = agents::parse_flow_definition(flow);
        if (!definition) return fail(runner_error("flow definition is invalid: " + definition.error().message));

        const auto workdir = trimmed(request.execution.workdir);
        // While the user's Quorvane Memory is off the flow's agents go on without the memories they wear.
        std::optional<std::string> withheld;
        if (agents::wears_memory(*definition)) {
            // The memories are taken off a copy, and the definition is replaced only when there is
            // a line telling the user so. Otherwise the flow keeps the memories it was read with.
            agents::FlowDefinition bare = *definition;
            withheld = memory_withheld_line(take_memories_off(bare));
            if (withheld) *definition = std::move(bare);
        }
        // Runs after the possible swap, since bind_flow_memory goes by the definition it is given
        // and fails if that wears a memory and no account token can be read.
        auto memory = QV_TRY(bind_flow_memory(*definition, workdir, request.run_id));

        std::optional<FlowToolScope> tools;
        // Stays empty for a flow that declares no tools, and such a flow needs no workdir.
        if (!declared.empty()) {
            if (!workdir) {
                std::string names;
                for (const auto& name : declared) names += (names.empty() ? "" : ", ") + name;
                return fail(runner_error(fmt::format(
                    "this flow's agents declare tools ({}) — give the task a workdir so the tools have a workspace to "
                    "run in",
                    names)));
            }
            // A missing or non-text permission stays empty and is passed on like that.
            std::optional<std::string> permission;
            if (request.payload.is_object())
                if (auto it = request.payload.find("permission"); it != request.payload.end() && it->is_string())
                    permission = it->get<std::string>();
            tools = QV_TRY(flow_tool_scope(*workdir, request.run_folder, permission, declared,
                                           run_identity(request.task_id, request.shared_channel_text(), std::nullopt),
                                           request.on_group));
        }

        // Just the length of time is handed over; the clock starts when wait is called, so the
        // preparation here is not counted.
        const std::optional<std::chrono::seconds> limit = tasks::run_time_limit(request.execution);
        auto handle = std::make_unique<FlowRunHandle>(
            FlowRunHandle::Parts{events_, request.task_id, request.run_id, payload.input, std::move(*definition),
                                 std::move(models), std::move(tools), limit, std::move(memory), request.cancel});
        auto captured = tasks::wrap_reply_capture(request.run_folder, std::move(handle));
        // The line explaining the withheld memories is added around the captured handle.
        if (withheld) return ending_with_line(std::move(captured), std::move(*withheld));
        return captured;
    }

private:
    std::string kind_ = "agent_flow";
    EventSink events_;
};

}  // namespace

std::string flow_run_summary(const agents::PipelineRun& run) {
    // A model that ignores its token limit may answer megabytes: the record
    // keeps the end of the answer, as for an agent run, and the summary whole.
    std::string out = tasks::keep_text_tail(run.output, kAgentTailBytes, kAgentTailMarker) + "\n---\n" +
                      fmt::format("status: {} · steps: {}\n", agents::to_string(run.status), run.steps.size());
    // Step indexes count from zero and are printed from one, so index 0 appears as `1.`.
    for (const auto& step : run.steps)
        out += fmt::format("  {}. {} — {} in {}ms\n", step.index + 1, step.node_name, agents::to_string(step.status),
                           step.duration_ms);
    return out;
}

void rewrite_flow_tool_ids(nlohmann::json& flow) { agent_tools::flow_tool_ids_to_names(flow); }

// Names come back trimmed, in the order first seen and without duplicates: `" read "`, `"read"`
// and `{"id":"grep"}` give `read, grep`. A flow without a nodes array gives an empty list.
std::vector<std::string> flow_declared_tools(const nlohmann::json& flow) {
    std::vector<std::string> out;
    if (!flow.is_object() || !flow.contains("nodes") || !flow["nodes"].is_array()) return out;
    // The node is copied because flow is const here; the tools pointer is used only while that
    // copy lives.
    for (auto node : flow["nodes"]) {
        auto* tools = agent_tools::flow_node_tools(node);
        if (!tools) continue;
        for (const auto& entry : *tools) {
            auto name = entry_name(entry);
            if (!name) continue;
            std::string clean(base::trim_unicode_whitespace(*name));
            if (!clean.empty() && std::find(out.begin(), out.end(), clean) == out.end())
                out.push_back(std::move(clean));
        }
    }
    return out;
}

FlowRunHandle::FlowRunHandle(Parts parts) : parts_(std::move(parts)) {}

// Sets the flag the flow runner watches and also the run's own cancel request. drive reacts to
// either, and wait reads the second to stop the sleep and to recognise a cancelled run.
void FlowRunHandle::cancel() {
    stop_->store(true);
    parts_.cancel->request();
}

// The first call does the work and blocks until it is done. The definition is moved out on the
// way, which is why a second drive is refused and the result is stored for later calls.
RunExit FlowRunHandle::wait() {
    if (result_) return *result_;
    if (driven_) {
        result_ = RunExit{std::nullopt, RunOutcome::errored("flow run was already driven")};
        return *result_;
    }
    driven_ = true;
    using Clock = std::chrono::steady_clock;
    // A limit of 100 years or more is treated as none. Adding a huge number of seconds could
    // overflow the clock, while 100 years are about 3.15e18 ns and a signed 64-bit count holds
    // about 9.2e18.
    if (parts_.time_limit && *parts_.time_limit < std::chrono::hours(24 * 365 * 100))
        deadline_ = Clock::now() + *parts_.time_limit;
    RunExit exit = drive(std::move(parts_.definition));
    if (parts_.memory) {
        // A flow that ran out of time, or a sleep still going when the time
        // is up, leaves the memories unslept: the limit ends the whole run.
        auto stopped = [this]() -> std::optional<std::string> {
            if (parts_.cancel->requested()) return std::string("the run was cancelled");
            if (deadline_ && Clock::now() >= *deadline_)
                return fmt::format("the run timed out after {}s", parts_.time_limit->count());
            return std::nullopt;
        };
        // The sleep uses the deadline set before the flow began: with a limit of 600s and a flow
        // that took 500s, about 100s are left.
        auto lines = sleep_flow_memory(*parts_.memory, stopped);
        if (!lines.empty()) {
            // A run that ended in an error may have no output; it gets an empty one so the lines
            // can be appended.
            if (!exit.output_tail) exit.output_tail = std::string();
            for (const auto& line : lines) *exit.output_tail += "\n--- " + line;
        }
    }
    result_ = std::move(exit);
    return *result_;
}

RunExit FlowRunHandle::drive(agents::FlowDefinition definition) {
    auto callbacks = agents::CallbackManager::create();
    // The ids and the sink are captured by value, so the callback does not depend on this handle
    // staying alive.
    callbacks->register_function(
        [events = parts_.events, task = parts_.task_id, run = parts_.run_id](const agents::FlowEvent& event) {
            nlohmann::json value;
            try {
                value = agents::to_json(event);
            } catch (const std::exception&) {
                return;  // an event that has no JSON form is dropped; the flow goes on
            }
            emit_run_event(events, task, run, std::move(value));
        });

    sdk::ToolsManager tools;
    if (parts_.tools) {
        const auto& scope = *parts_.tools;
        // The runtime keeps the workspace's store open while a tool can run.
        std::shared_ptr<const agent_tools::ToolDispatcher> runtime(
            scope.runtime.tools.get(), [keep = scope.runtime](const agent_tools::ToolDispatcher*) {});
        // The workspace may define more tools than the flow was granted, and only the granted ones
        // are registered.
        for (const auto& tool : runtime->definitions())
            if (std::find(scope.granted.begin(), scope.granted.end(), tool.name) != scope.granted.end())
                tools.register_tool(flow_tool_schema(tool, runtime));
    }

    // A cancel that came before the start is carried into the flag now, so the runner can see it
    // from its first check.
    if (parts_.cancel->requested()) stop_->store(true);
    agents::FlowRunner runner(std::move(definition), parts_.models, std::move(tools), callbacks);
    runner.set_cancel_flag(stop_);
    if (parts_.memory) runner.set_memory_door(flow_memory_door(parts_.memory->memories));

    // The worker uses these locals by reference, so it has to be joined before drive returns.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<quorvane::Result<agents::PipelineRun>> result;
    std::stop_source stop;
    std::thread worker([&] {
        auto ended = runner.run(parts_.input, stop.get_token());
        std::lock_guard lock(mutex);
        result = std::move(ended);
        // Set under the mutex together with result, so once the loop sees done the result is
        // there.
        done = true;
        finished.notify_all();
    });

    using Clock = std::chrono::steady_clock;
    const std::optional<Clock::time_point> deadline = deadline_;
    bool timed_out = false;
    bool cancelled = false;
    {
        std::unique_lock lock(mutex);
        while (!done) {
            // A cancel does not notify this condition variable, so the wait has to time out to
            // look for one. The lock is released meanwhile, which lets the worker store its
            // result.
            finished.wait_for(lock, kCancelPoll);
            if (done) break;
            // The first cause wins. A timeout sets stop_ further down, and without the
            // `!timed_out` test the next turn would take that for a cancel.
            if (!timed_out && (parts_.cancel->requested() || stop_->load())) cancelled = true;
            if (!timed_out && !cancelled && deadline && Clock::now() >= *deadline) timed_out = true;
            if (cancelled || timed_out) {
                // Stop the flow, the model transfers and the tools' programs
                // in flight; the worker is joined below, so nothing keeps
                // working for a stored run.
                stop_->store(true);
                stop.request_stop();
                if (parts_.tools) parts_.tools->stop.request_stop();
            }
        }
    }
    // The loop ends only when the worker is done, even after a stop was requested, so a step that
    // reacts slowly delays the return.
    worker.join();

    // Tested first, so a cancel that arrives after the limit was reached does not change the
    // outcome.
    if (timed_out)
        return {fmt::format("flow run timed out after {}s", parts_.time_limit->count()), RunOutcome::timed_out()};
    // A cancel that lands inside a step ends that step as a failure; the run
    // was still cancelled, not failed.
    if (cancelled || parts_.cancel->requested()) return {std::string("flow run cancelled"), RunOutcome::cancelled()};
    // A flow that ran to an end gives a summary whatever its status; a status other than Completed
    // counts as a failure without an exit code.
    if (*result) {
        const auto& run = **result;
        return {flow_run_summary(run), run.status == agents::PipelineStatus::Completed
                                           ? RunOutcome::succeeded()
                                           : RunOutcome::failed_without_code()};
    }
    // The runner can report a cancel that the polling loop did not see; it gets the same outcome
    // as the others.
    if (result->error().is(agents::AgentReason::Cancelled))
        return {std::string("flow run cancelled"), RunOutcome::cancelled()};
    return {std::nullopt, RunOutcome::errored(result->error().display())};
}

std::unique_ptr<tasks::TaskRunner> make_flow_runner(EventSink events) {
    return std::make_unique<FlowTaskRunner>(std::move(events));
}

}  // namespace quorvane::vizede
