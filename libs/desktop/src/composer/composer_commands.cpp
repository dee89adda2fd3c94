#include "quorvane/desktop/composer/composer_commands.hpp"

#include <cstdio>
#include <thread>

#include "quorvane/agent_tools/executor/tool_ids.hpp"
#include "quorvane/agent_tools/memory/memory_client.hpp"
#include "quorvane/agents/callbacks.hpp"
#include "quorvane/agents/flow_runner.hpp"
#include "quorvane/agents/palette.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/desktop/commands/command_host.hpp"
#include "quorvane/desktop/composer/flow_prep.hpp"
#include "quorvane/desktop/relay_host/relay_host.hpp"
#include "quorvane/desktop/workspace_tools/workspace_tools.hpp"
#include "quorvane/relay/memory_door.hpp"

namespace quorvane::desktop::composer {

namespace {

constexpr std::string_view kAutosaveId = "canvas";

std::string invalid_id(const std::string& id) { return "invalid flow id \"" + id + "\""; }

Json summary_json(const agents::FlowSummary& summary) {
    Json out = Json::object();
    out["id"] = summary.id;
    out["name"] = summary.name;
    out["description"] = summary.description;
    out["version"] = summary.version;
    out["updatedAt"] = summary.updated;
    out["valid"] = summary.valid;
    if (summary.error) out["error"] = *summary.error;
    return out;
}

CommandOutcome list_flows(ComposerState& state) {
    auto rows = state.flows.list();
    if (!rows) return fail(Error::Kind::Other, rows.error().message);
    Json out = Json::array();
    for (const auto& row : *rows) out.push_back(summary_json(row));
    return json_answer(std::move(out));
}

CommandOutcome get_flow(ComposerState& state, const std::string& id) {
    // Checked before any file-system call: no id names a path outside the folder.
    if (!agents::is_plain_flow_name(id)) return fail(Error::Kind::Other, invalid_id(id));
    auto document = state.flows.read(id);
    if (!document) return fail(Error::Kind::Other, document.error().message);
    if (!*document) return fail(Error::Kind::Other, "flow \"" + id + "\" not found");
    return json_answer(Json(**document));
}

CommandOutcome save_flow(ComposerState& state, const std::string& id, const Json& definition) {
    if (!agents::is_flow_id(id)) return fail(Error::Kind::Other, invalid_id(id));
    auto saved = state.flows.save(id, nlohmann::json(definition));
    if (!saved) return fail(Error::Kind::Other, saved.error().message);
    return json_answer(summary_json(*saved));
}

CommandOutcome delete_flow(ComposerState& state, const std::string& id) {
    if (!agents::is_plain_flow_name(id)) return fail(Error::Kind::Other, invalid_id(id));
    auto removed = state.flows.remove(id);
    if (!removed) return fail(Error::Kind::Other, removed.error().message);
    return json_answer(nullptr);
}

CommandOutcome autosave_flow(ComposerState& state, const Json& definition) {
    auto saved = state.autosave.save(kAutosaveId, nlohmann::json(definition));
    if (!saved) return fail(Error::Kind::Other, saved.error().message);
    return json_answer(nullptr);
}

CommandOutcome get_autosave(ComposerState& state) {
    auto document = state.autosave.read(kAutosaveId);
    if (!document) return fail(Error::Kind::Other, document.error().message);
    return json_answer(*document ? Json(**document) : Json(nullptr));
}

CommandOutcome stop_flow_run(ComposerState& state, const std::string& run_id) {
    std::optional<RunStop> stop;
    {
        std::lock_guard lock(state.runs->mutex);
        if (auto it = state.runs->flags.find(run_id); it != state.runs->flags.end()) {
            stop = std::move(it->second);
            state.runs->flags.erase(it);
        }
    }
    if (stop) stop->request();
    return json_answer(nullptr);
}

CommandOutcome new_conversation(ComposerState& state, const std::string& flow_id) {
    state.forget_conversations(flow_id);
    return json_answer(nullptr);
}

// Prepares, builds and runs the flow to its end on this thread; no events
// go anywhere and nothing is registered for stopping.
Result<Json> run_flow_to_end(const ComposerRunFlowArgs& args) {
    auto prepared = QV_TRY(prepare_flow_run(nlohmann::json(args.definition), {}, home_data_dir() / "USER"));
    auto tools = QV_TRY(workspace_tools::build_flow_tools(prepared.flow, args.workspace_root));
    agents::FlowRunner runner(std::move(prepared.flow), std::move(prepared.models), std::move(tools),
                              agents::CallbackManager::create());
    auto run = runner.run(args.input);
    if (!run) return fail(Error::Kind::Other, run.error().display());
    Json answer = Json::object();
    answer["runId"] = run->run_id;
    answer["status"] = std::string(agents::to_string(run->status));
    answer["output"] = run->output;
    answer["steps"] = run->steps.size();
    return answer;
}

// A channel message in the page's form: members in byte order.
void send_message(const Channel& channel, nlohmann::json message) {
    try {
        channel.send(Json(std::move(message)));
    } catch (...) {
        // A page that has gone never stops the run.
    }
}

// After the run's closing message: the turns the worn memories recorded are
// slept into them by the background model; the outcome goes to standard error.
void sleep_after_run(CommandHost& host, const relay::RunMemories& memories,
                     const std::optional<nlohmann::json>& sleep_model) {
    if (!relay::has_sleep_calls(memories)) return;
    if (!sleep_model) {
        std::fprintf(stderr, "[composer] memory: not slept \u2014 no background model is set\n");
        return;
    }
    auto lines = host.runtime().run_blocking([&] { return relay::sleep_memories(memories, *sleep_model); });
    if (!lines) {
        std::fprintf(stderr, "[composer] memory: sleep task failed: %s\n", lines.error().message.c_str());
        return;
    }
    for (const auto& line : *lines) std::fprintf(stderr, "[composer] %s\n", line.c_str());
}

// The project a run belongs to, as the key of its kept conversations: the
// folder its tools run in ("/a/b/" and "/a/b" are one), empty without one.
std::string run_project(const ComposerStartFlowRunArgs& args) {
    std::optional<std::string> root = args.workspace_root;
    if ((!root || root->empty()) && args.relay) root = args.relay->workspace_root;
    if (!root || root->empty()) return {};
    std::string folder = std::filesystem::path(*root).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Quorvane Memory as the account says as the run starts, not as the page last saw it (a setting
// that cannot be read counts as off, as for the tasks' runs): a flow whose agents wear a memory
// is refused with the canvas's own words while it is off.
std::optional<std::string> memory_refusal(const agents::FlowDefinition& flow) {
    if (!agents::wears_memory(flow) || agent_tools::user_memory_setting()) return std::nullopt;
    for (const auto& node : flow.nodes) {
        const auto& config = node.data.agent_config;
        if (!config || !agents::worn_memory(*config)) continue;
        const std::string& name = node.data.name.empty() ? node.id : node.data.name;
        return name +
               " has long-term memory, but Quorvane Memory is off under Settings \u2192 Privacy. Turn it on, or "
               "turn its long-term memory off.";
    }
    return std::nullopt;
}

// A run ready to start: its runner and the lane it runs on.
struct PreparedStart {
    std::shared_ptr<agents::FlowRunner> runner;
    std::string lane;
};

// The tools' programs end when `stop` is requested.
Result<PreparedStart> prepare_start(const ComposerStartFlowRunArgs& args, const BridgedModels& bridged,
                                    const agents::CallbackHandle& callbacks, std::stop_token stop) {
    const auto user_dir = home_data_dir() / "USER";
    if (args.relay) {
        // Models are called by the remote service; tools run in the host's turns.
        auto run = QV_TRY(prepare_relay_flow_run(nlohmann::json(args.definition), bridged, user_dir));
        if (auto refused = memory_refusal(run.flow)) return fail(Error::Kind::Other, std::move(*refused));
        auto runner = std::make_shared<agents::FlowRunner>(std::move(run.flow), llm_core::LlmManager{},
                                                           sdk::ToolsManager{}, callbacks);
        runner->set_relay(std::make_shared<relay_host::RelayHost>(args.relay->token, args.relay->workspace_root,
                                                                  std::move(run.bindings), std::move(stop)));
        return PreparedStart{std::move(runner), "relay"};
    }
    auto run = QV_TRY(prepare_flow_run(nlohmann::json(args.definition), bridged, user_dir));
    if (auto refused = memory_refusal(run.flow)) return fail(Error::Kind::Other, std::move(*refused));
    auto tools = QV_TRY(workspace_tools::build_flow_tools(run.flow, args.workspace_root, std::move(stop)));
    return PreparedStart{
        std::make_shared<agents::FlowRunner>(std::move(run.flow), std::move(run.models), std::move(tools), callbacks),
        "in-process"};
}

CommandOutcome start_flow_run(CommandHost& host, std::shared_ptr<ComposerState> state, ComposerStartFlowRunArgs args) {
    BridgedModels bridged;
    if (args.bridged)
        for (const auto& [selection, model] : *args.bridged)
            bridged.emplace(selection, ModelBinding{model.base_url, model.api_key, model.model_id, std::nullopt});
    auto callbacks = agents::CallbackManager::create();
    callbacks->register_function(flow_event_sink(args.on_event));

    // One stop for the run: its flag, its model calls and its tools' programs.
    RunStop stop;
    // Preparing reads settings files and may open the project's store.
    auto prepared =
        host.runtime().run_blocking([&] { return prepare_start(args, bridged, callbacks, stop.source.get_token()); });
    if (!prepared) return fail(Error::Kind::Other, "composer_start_flow_run task failed: " + prepared.error().message);
    if (!*prepared) return std::unexpected(prepared->error());
    auto runner = std::move((*prepared)->runner);
    send_message(args.on_event, {{"type", "RunLane"}, {"lane", (*prepared)->lane}});

    const std::string run_id = base::random_uuid_v4();
    runner->set_memory_registry(state->conversations_for(run_project(args), runner->flow().id));
    // Memory: only for a flow whose agents wear one; otherwise the options go.
    std::shared_ptr<relay::RunMemories> memories;
    std::optional<nlohmann::json> sleep_model;
    if (args.memory && agents::wears_memory(runner->flow())) {
        memories = std::make_shared<relay::RunMemories>(args.memory->token, run_id, args.memory->project_path);
        runner->set_memory_door(relay::memory_door(memories));
        if (args.memory->sleep_model && !args.memory->sleep_model->is_null())
            sleep_model = nlohmann::json(*args.memory->sleep_model);
    }
    runner->set_cancel_flag(stop.flag);
    {
        std::lock_guard lock(state->runs->mutex);
        state->runs->flags[run_id] = stop;
        ++state->runs->live;
    }
    // The run outlives this call: the held activity keeps the program's end
    // waiting until the closing message is out.
    std::thread([activity = host.runtime().hold(), &host, runner, runs = state->runs, run_id,
                 input = std::move(args.input), channel = args.on_event, token = stop.source.get_token(), memories,
                 sleep_model] {
        nlohmann::json closing;
        try {
            auto ended = runner->run(input, token);
            if (ended)
                closing = {
                    {"type", "RunResult"}, {"status", agents::to_string(ended->status)}, {"output", ended->output}};
            else
                closing = {{"type", "RunError"}, {"error", ended.error().display()}};
        } catch (const std::exception& e) {
            closing = {{"type", "RunError"}, {"error", e.what()}};
        }
        send_message(channel, std::move(closing));
        {
            std::lock_guard lock(runs->mutex);
            runs->flags.erase(run_id);
            --runs->live;
        }
        runs->ended.notify_all();
        if (memories) sleep_after_run(host, *memories, sleep_model);
    }).detach();
    return json_answer(run_id);
}

}  // namespace

Json component_palette() {
    auto palette = agents::flow_component_catalog();
    for (auto& group : palette)
        for (auto& component : group.components)
            if (component.node_type == "tool") component.tool_id = agent_tools::tool_id_for_name(component.name);
    return agents::palette_to_json(palette);
}

std::function<void(const agents::FlowEvent&)> flow_event_sink(Channel channel) {
    return [channel](const agents::FlowEvent& event) {
        try {
            channel.send(Json(agents::to_json(event)));
        } catch (...) {
            // One event the page misses is better than a run that breaks off.
        }
    };
}

void plug_composer_commands(CommandBodies& bodies) {
    bodies.composer_list_flows = list_flows;
    bodies.composer_get_flow = get_flow;
    bodies.composer_save_flow = save_flow;
    bodies.composer_delete_flow = delete_flow;
    bodies.composer_autosave_flow = autosave_flow;
    bodies.composer_get_autosave = get_autosave;
    bodies.composer_list_components = [] { return json_answer(component_palette()); };
    bodies.composer_stop_flow_run = stop_flow_run;
    bodies.composer_new_conversation = new_conversation;
    bodies.composer_start_flow_run = start_flow_run;
    bodies.composer_run_flow = [](CommandHost& host, ComposerRunFlowArgs args) -> CommandOutcome {
        // A run blocks its thread for as long as its model calls take.
        auto ran = host.runtime().run_blocking([&args] { return run_flow_to_end(args); });
        if (!ran) return fail(Error::Kind::Other, "composer_run_flow task failed: " + ran.error().message);
        return json_answer(QV_TRY(std::move(*ran)));
    };
}

}  // namespace quorvane::desktop::composer
