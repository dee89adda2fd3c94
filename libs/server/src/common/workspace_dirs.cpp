// The workspace folder of a project.
#include "quorvane/server/common/workspace_dirs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/core/registry/project_paths.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

// Creates `path` with `content`, the user's alone, only when nothing is there.
Status create_if_missing(const stdfs::path& path, std::string_view content) {
    QV_TRY(base::create_private_file(path, content));
    return ok();
}

}  // namespace

Result<stdfs::path> workspace_data_dir(const stdfs::path& root) {
    auto dir = core::project_workspace_dir(root);
    if (!dir) return fail(Error::Kind::NotFound, core::display(dir.error()));
    return std::move(*dir);
}

Status ensure_workspace_dirs(const stdfs::path& root) {
    const stdfs::path dir = QV_TRY(workspace_data_dir(root));
    QV_TRY(base::ensure_private_dir(dir / "commands"));
    QV_TRY(create_if_missing(dir / "settings.json", "{}\n"));
    QV_TRY(create_if_missing(dir / "instructions.md", ""));
    return ok();
}

}  // namespace quorvane::server
