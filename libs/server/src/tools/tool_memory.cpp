/*
 * Bundles two callbacks that tell which tools are marked as remembered, one for native and one for
 * custom tools. They load the settings when called, not when the bundle is made.
 */
#include "quorvane/server/tools/tool_memory.hpp"

#include "quorvane/server/custom_tools/custom_tool_store.hpp"
#include "quorvane/server/tools/native_tools.hpp"

namespace quorvane::server {

std::shared_ptr<const ToolMemorySources> user_tool_memory_sources() {
    auto sources = std::make_shared<ToolMemorySources>();
    sources->native_remembered = [] { return read_native_tool_settings().remembered; };
    sources->custom_tools =
        [](const std::filesystem::path& folder) -> Result<std::vector<ToolMemorySources::CustomTool>> {
        std::vector<ToolMemorySources::CustomTool> marks;
        // A folder whose tools fail to load returns that error, not an empty list.
        for (const auto& tool : QV_TRY(load_custom_tools(folder))) marks.push_back({tool.name, tool.remember});
        return marks;
    };
    return sources;
}

}  // namespace quorvane::server
