/*
 * Works out which tools a flow run may use, and wraps tool definitions as callable objects for the
 * flow. The scope is built by opening the tool workspace and then testing each declared tool
 * against it and against the granted list, so a bad declaration ends in an error message instead
 * of a scope. A wrapped tool takes its arguments as JSON text, runs on the blocking pool through
 * the shared dispatcher, and hands its result back as text.
 */
#include "quorvane/vizede/flow_tools.hpp"

#include <future>

#include <fmt/format.h>

#include "quorvane/base/json.hpp"
#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/relay/tool_schema.hpp"
#include "quorvane/sdk/native_tool_switches.hpp"

namespace quorvane::vizede {

using tasks::TaskReason;

// The first declared tool that fails decides the error, so later ones go unreported. On success
// the scope holds the whole granted list, not just the declared tools, and an empty declaration
// passes.
quorvane::Result<FlowToolScope> flow_tool_scope(const std::string& workdir,
                                                const std::optional<std::filesystem::path>& run_folder,
                                                const std::optional<std::string>& permission,
                                                const std::vector<std::string>& declared, const RunIdentity& identity,
                                                agent_tools::GroupRecorder on_group) {
    // The workspace gets a token of this source, and the source itself moves into the returned
    // scope. Both share one stop state, so the scope's holder can still stop the tools.
    std::stop_source stop;
    auto runtime = QV_TRY(resolve_tool_workspace(workdir, run_folder, identity, stop.get_token(), std::move(on_group)));
    auto granted = QV_TRY(tools_granted_to_run(permission));
    const auto mode_grants = QV_TRY(tools_for_permission_mode(permission));
    // A tool the mode grants and the run is not granted was switched off, or lost with the memory switch.
    const auto switched_off = [off = sdk::switched_off_native_tools()](const std::string& tool) {
        return std::ranges::find(off, tool) != off.end();
    };
    for (const auto& tool : declared) {
        if (!runtime.tools->tool(tool))
            return fail(tasks::runner_error(fmt::format(
                "this flow declares the tool \"{}\", which this build has no such tool for — fix the badge on the canvas",
                tool)));
        if (std::find(granted.begin(), granted.end(), tool) != granted.end()) continue;
        const bool mode_grants_it = std::ranges::find(mode_grants, tool) != mode_grants.end();
        // From here on the tool exists but is not granted, and the order of the checks picks the
        // advice. A memory tool that is also switched off falls through to the next message, since
        // turning memory on would not be enough to bring it back.
        if (mode_grants_it && memory_library_tool(tool) && !switched_off(tool))
            return fail(tasks::runner_error(
                fmt::format("this flow declares the tool \"{}\", which is withheld while Quorvane Memory is off "
                            "(Settings → Privacy) — switch it on, or take it off the canvas",
                            tool)));
        if (mode_grants_it)
            return fail(tasks::runner_error(
                fmt::format("this flow declares the tool \"{}\", which is switched off (Settings → Tools → Native "
                            "Tools) — switch it on, or take it off the canvas",
                            tool)));
        // The mode itself lacks the tool, so the message names one that has it. An unset
        // permission is shown as "default".
        if (auto needed = mode_for_tool(tool))
            return fail(tasks::runner_error(fmt::format(
                "this flow declares the tool \"{}\", which the task's permission mode \"{}\" does not grant — set the "
                "task's permission to \"{}\"",
                tool, permission.value_or("default"), *needed)));
        return fail(tasks::runner_error(fmt::format(
            "this flow declares the tool \"{}\", which no permission mode of this build grants to task runs", tool)));
    }
    return FlowToolScope{std::move(granted), std::move(runtime), std::move(stop)};
}

nlohmann::json flow_function_schema(const agent_tools::ToolDefinition& definition) {
    return relay::function_schema(definition);
}

FlowTool::FlowTool(const agent_tools::ToolDefinition& definition,
                   std::shared_ptr<const agent_tools::ToolDispatcher> runtime)
    : name_(definition.name),
      description_(definition.description),
      schema_(flow_function_schema(definition)),
      runtime_(std::move(runtime)) {}

quorvane::Result<std::string> FlowTool::execute(const std::string& arguments) const {
    auto parsed = base::parse_json(arguments);
    // Text that does not parse becomes an empty object, so the tool still runs, only without
    // arguments.
    nlohmann::json args = parsed ? std::move(*parsed) : nlohmann::json::object();
    // On the blocking pool, so a slow tool never holds the thread of a flow
    // branch that has other work queued behind it.
    auto done = std::make_shared<std::promise<quorvane::Result<std::string>>>();
    auto answer = done->get_future();
    // The job owns copies of the dispatcher pointer and the name, so it does not reach back into
    // this object.
    net::spawn_blocking([done, runtime = runtime_, name = name_, args = std::move(args)]() mutable {
        try {
            auto result = runtime->execute(name, std::move(args));
            if (!result) {
                done->set_value(std::unexpected(sdk::execution_failed(result.error().display())));
                return;
            }
            // A string goes back bare: the JSON value "ok" yields the two letters, where dump
            // would add the quotes.
            if (result->is_string()) {
                done->set_value(result->get<std::string>());
                return;
            }
            // dump throws on a string that is not valid UTF-8. It throws before set_value is
            // entered, so the promise is still unset when the handler stores the error.
            try {
                done->set_value(result->dump());
            } catch (const nlohmann::json::exception& e) {
                done->set_value(
                    std::unexpected(sdk::execution_failed(std::string("cannot serialize result: ") + e.what())));
            }
        } catch (const std::exception& e) {
            done->set_value(std::unexpected(sdk::execution_failed(std::string("tool task failed: ") + e.what())));
        }
    });
    // Waits until the job has stored a value or an error.
    return answer.get();
}

std::shared_ptr<FlowTool> flow_tool_schema(const agent_tools::ToolDefinition& definition,
                                           std::shared_ptr<const agent_tools::ToolDispatcher> runtime) {
    return std::make_shared<FlowTool>(definition, std::move(runtime));
}

}  // namespace quorvane::vizede
