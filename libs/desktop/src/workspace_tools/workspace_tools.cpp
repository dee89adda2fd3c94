/*
 * Opens a project folder's native tools as one dispatcher and wraps each of them in an object that
 * a flow run's tool manager can hold. build_flow_tools first checks what the flow declares, then
 * calls open_workspace_tools and registers one WorkspaceTool per definition that is left after
 * filtering. The wrappers share that one dispatcher, and with it the store handle and the stop
 * token it was opened with. Failures travel back as error results, and WorkspaceTool::execute also
 * turns exceptions from a tool call into execution errors.
 */
#include "quorvane/desktop/workspace_tools/workspace_tools.hpp"

#include <algorithm>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/core/store/store.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/relay/tool_schema.hpp"
#include "quorvane/sdk/native_tool_switches.hpp"

namespace quorvane::desktop::workspace_tools {

namespace fs = std::filesystem;

Result<std::shared_ptr<agent_tools::ToolDispatcher>> open_workspace_tools(const std::string& root,
                                                                          std::stop_token stop) {
    std::error_code ec;
    if (!fs::is_directory(root, ec) || ec)
        return fail(Error::Kind::Other, "workspace \"" + root + "\" is not a directory");
    // The resolved path feeds the workspace directory, the database path and the tool context
    // alike, so a folder reached through a symlink uses the same index as when it is opened
    // directly.
    const fs::path canonical = fs::canonical(root, ec);
    if (ec) return fail(Error::Kind::Other, "cannot canonicalize workspace: " + ec.message());
    auto workspace = core::project_workspace_dir(canonical);
    if (!workspace) return fail(Error::Kind::Other, "workspace index dir: " + workspace.error().message);
    // The index holds the project's code: private to the user.
    if (auto made = base::ensure_private_dir(*workspace / "index"); !made)
        return fail(Error::Kind::Other, "workspace index dir: " + made.error().message);
    auto db = core::index_db_path(canonical);
    if (!db) return fail(Error::Kind::Other, "workspace db path: " + db.error().message);
    auto store = core::Store::open(*db);
    if (!store) return fail(Error::Kind::Other, "open workspace store: " + store.error().message);
    auto handle = std::make_shared<core::StoreLock>(std::move(*store));
    agent_tools::ToolContext context(canonical);
    // True because canonical comes from fs::canonical above; a context built from root itself
    // could not make this claim.
    context.root_is_real_path = true;
    context.stop = std::move(stop);
    auto tools = std::make_shared<agent_tools::ToolDispatcher>(
        agent_tools::ToolDispatcher::standard(std::move(context), std::move(handle)));
    tools->remove_category("memory");
    tools->remove_category("tasks");
    // Settings → Tools → Native Tools, read as the run opens its tools, as the studio's turns read it.
    const std::vector<std::string> off = sdk::switched_off_native_tools();
    // only_tools takes the names to keep, so the list of switched-off names is turned round here.
    // A switched-off name that no tool carries has no effect.
    std::vector<std::string> kept;
    for (const auto& definition : tools->definitions())
        if (std::ranges::find(off, definition.name) == off.end()) kept.push_back(definition.name);
    tools->only_tools(kept);
    return tools;
}

WorkspaceTool::WorkspaceTool(agent_tools::ToolDefinition definition,
                             std::shared_ptr<const agent_tools::ToolDispatcher> tools)
    : definition_(std::move(definition)), schema_(relay::function_schema(definition_)), tools_(std::move(tools)) {}

quorvane::Result<std::string> WorkspaceTool::execute(const std::string& arguments) const {
    auto parsed = base::parse_json(arguments);
    // Arguments that do not parse become an empty object instead of an error, so the tool itself
    // reports which argument it misses.
    nlohmann::json args = parsed ? std::move(*parsed) : nlohmann::json::object();
    // The flows runtime is synchronous: the call runs on the agent's own thread.
    try {
        auto result = tools_->execute(definition_.name, std::move(args));
        if (!result) return std::unexpected(sdk::execution_failed(result.error().display()));
        // A string goes back as it is; dump() would put quotes round it and escape its line
        // breaks.
        if (result->is_string()) return result->get<std::string>();
        try {
            // dump() throws on a string that is not valid UTF-8, hence the inner try with a
            // message of its own.
            return result->dump();
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(sdk::execution_failed(std::string("cannot serialize result: ") + e.what()));
        }
    } catch (const std::exception& e) {
        return std::unexpected(sdk::execution_failed(std::string("tool task failed: ") + e.what()));
    }
}

namespace {

bool declares_tools(const agents::FlowNode& node) {
    return node.data.agent_config && !node.data.agent_config->tools.empty();
}

}  // namespace

Result<sdk::ToolsManager> build_flow_tools(const agents::FlowDefinition& flow, const std::optional<std::string>& root,
                                           std::stop_token stop) {
    sdk::ToolsManager manager;
    // This comes before the project check, so a flow without tools runs with no project open.
    if (std::none_of(flow.nodes.begin(), flow.nodes.end(), declares_tools)) return manager;
    if (!root || root->empty()) return fail(Error::Kind::Other, std::string(kNoProjectOpen));
    const std::vector<std::string> off = sdk::switched_off_native_tools();
    // The declared tools are checked before the workspace is opened, so a refused flow creates no
    // index directory. Entry ids are compared as plain tool names.
    for (const auto& node : flow.nodes) {
        if (!declares_tools(node)) continue;
        for (const auto& entry : node.data.agent_config->tools)
            if (std::ranges::find(off, entry.id) != off.end())
                return fail(Error::Kind::Other,
                            "this flow declares the tool \"" + entry.id +
                                "\", which is switched off (Settings \u2192 Tools \u2192 Native Tools) \u2014 switch "
                                "it on, or take it off the canvas");
    }
    auto tools = QV_TRY(open_workspace_tools(*root, std::move(stop)));
    std::shared_ptr<const agent_tools::ToolDispatcher> shared = std::move(tools);
    // Registers what the dispatcher offers, not just what the nodes declare.
    for (auto& definition : shared->definitions())
        manager.register_tool(std::make_shared<WorkspaceTool>(std::move(definition), shared));
    return manager;
}

}  // namespace quorvane::desktop::workspace_tools
