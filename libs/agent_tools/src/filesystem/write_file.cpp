#include "filesystem/write_file.hpp"

#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/base/child_process.hpp>
#include <quorvane/base/file_io.hpp>
#include <quorvane/base/open_beneath.hpp>
#include <quorvane/core/path.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

Error no_folder(const stdfs::path& target) {
    return io_error("could not create a temporary file for " + target.string() + ": No such file or directory");
}

// `place` (where a path really is) opened with `flags` below the real root
// that holds it, following no link on the way: a folder swapped for a link
// since the path was checked is never entered, so nothing outside is read or
// written. The errno of a refused open, EXDEV for a place in no root.
Result<base::Fd, int> open_in_root(const ToolContext& context, const stdfs::path& place, int flags) {
    for (const stdfs::path* root : {&context.workspace_root, context.extra_root ? &*context.extra_root : nullptr}) {
        if (root == nullptr) continue;
        const std::optional<stdfs::path> real_root = resolve_real_path(*root);
        if (!real_root || !path_within(place, *real_root)) continue;
        base::Fd held(::open(real_root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!held) return std::unexpected(errno);
        return base::open_beneath(held.get(), place.lexically_relative(*real_root), flags);
    }
    return std::unexpected(EXDEV);
}

bool link_on_the_way(int error) { return error == ELOOP || error == ENOTDIR || error == EXDEV; }

Result<base::Fd> open_target_folder(const ToolContext& context, const stdfs::path& target) {
    auto folder = open_in_root(context, target.parent_path(), O_PATH | O_DIRECTORY);
    if (folder) return std::move(*folder);
    // No folder there at all, or a file where one should be.
    std::error_code ec;
    if (!stdfs::is_directory(target.parent_path(), ec)) return std::unexpected(no_folder(target));
    if (link_on_the_way(folder.error())) return std::unexpected(escapes_boundary(core::path_text(target)));
    return std::unexpected(
        io_error("could not open the folder of " + target.string() + ": " + std::strerror(folder.error())));
}

}  // namespace

Result<base::Fd> open_workspace_folder(const ToolContext& context, const stdfs::path& folder) {
    const stdfs::path real = resolve_real_path(folder).value_or(folder);
    auto held = open_in_root(context, real, O_PATH | O_DIRECTORY);
    if (held) return std::move(*held);
    // A file where the folder should be is no link.
    std::error_code ec;
    if (link_on_the_way(held.error()) && stdfs::is_directory(folder, ec))
        return std::unexpected(escapes_boundary(core::path_text(folder)));
    return std::unexpected(io_error("could not open " + folder.string() + ": " + std::strerror(held.error())));
}

Result<void> write_workspace_file(const ToolContext& context, const stdfs::path& path, std::string_view bytes) {
    const stdfs::path target = resolve_real_path(path).value_or(path);
    // The atomic writer would make missing folders; a tool only writes where
    // the agent asked for folders (create_dirs) or where they already are.
    const base::Fd folder = QV_TRY(open_target_folder(context, target));
    auto written = base::write_file_atomic_at(folder.get(), target, bytes, base::FileMode::keep_or(0644));
    if (!written) return std::unexpected(io_error(written.error().message));
    return {};
}

Result<std::string> read_workspace_file(const ToolContext& context, const stdfs::path& path,
                                        std::optional<std::uint64_t> max_bytes) {
    const stdfs::path real = resolve_real_path(path).value_or(path);
    auto file = open_in_root(context, real, O_RDONLY);
    if (!file) {
        if (link_on_the_way(file.error())) return std::unexpected(escapes_boundary(core::path_text(path)));
        return std::unexpected(io_error("could not open " + path.string() + ": " + std::strerror(file.error())));
    }
    auto bytes = base::read_open_file(file->get(), path, max_bytes);
    if (!bytes) return std::unexpected(io_error(bytes.error().message));
    return std::move(*bytes);
}

std::optional<std::string> make_workspace_folders(const ToolContext& context, const stdfs::path& folder, bool parents) {
    const stdfs::path real = resolve_real_path(folder).value_or(folder);
    // The deepest folder on the way that is there already, and the names below it.
    stdfs::path existing = real.parent_path();
    std::vector<std::string> missing{real.filename().string()};
    std::error_code ec;
    while (existing.has_relative_path() && !stdfs::exists(stdfs::symlink_status(existing, ec))) {
        missing.insert(missing.begin(), existing.filename().string());
        existing = existing.parent_path();
    }
    if (!parents && missing.size() > 1) return std::strerror(ENOENT);
    if (!stdfs::is_directory(existing, ec)) return std::strerror(ENOTDIR);  // a file on the way
    auto held = open_workspace_folder(context, existing);
    if (!held) return held.error().display();
    base::Fd at = std::move(*held);
    for (const auto& name : missing) {
        if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::strerror(errno);
        // One made by someone else meanwhile is entered only as a folder, never as a link.
        base::Fd next(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return errno == ELOOP ? escapes_boundary(core::path_text(folder)).display() : std::strerror(errno);
        at = std::move(next);
    }
    return std::nullopt;
}

}  // namespace quorvane::agent_tools
