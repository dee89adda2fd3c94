#include "filesystem/write_file.hpp"

#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/base/file_io.hpp>

namespace quorvane::agent_tools {

Result<void> write_workspace_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path target = resolve_real_path(path).value_or(path);
    // The atomic writer makes missing folders; a tool only writes where the
    // agent asked for folders (create_dirs) or where they already are.
    std::error_code ec;
    if (target.has_parent_path() && !std::filesystem::is_directory(target.parent_path(), ec))
        return std::unexpected(
            io_error("could not create a temporary file for " + target.string() + ": No such file or directory"));
    auto written = base::write_file_atomic(target, bytes, base::FileMode::keep_or(0644));
    if (!written) return std::unexpected(io_error(written.error().message));
    return {};
}

}  // namespace quorvane::agent_tools
