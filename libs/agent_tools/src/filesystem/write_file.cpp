#include "filesystem/write_file.hpp"

#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/base/file_io.hpp>

namespace quorvane::agent_tools {

ToolResult<void> write_workspace_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path target = resolve_real_path(path).value_or(path);
    auto written = base::write_file_atomic(target, bytes, base::FileMode::keep_or(0644));
    if (!written) return std::unexpected(ToolError::io(written.error().message));
    return {};
}

}  // namespace quorvane::agent_tools
