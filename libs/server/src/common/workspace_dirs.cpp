// The workspace folder of a project.
#include "quorvane/server/common/workspace_dirs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "quorvane/core/registry/project_paths.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

Error io_failure(const stdfs::path& path, const std::error_code& ec) {
    Error::Kind kind = Error::Kind::Io;
    if (ec == std::errc::no_such_file_or_directory) kind = Error::Kind::NotFound;
    if (ec == std::errc::permission_denied) kind = Error::Kind::PermissionDenied;
    return Error(kind, path.string() + ": " + ec.message());
}

// Creates `path` with `content` only when nothing is there (O_EXCL).
Status create_if_missing(const stdfs::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return ok();
        return std::unexpected(io_failure(path, {errno, std::generic_category()}));
    }
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const int saved = errno;
    ::close(fd);
    if (!written) return std::unexpected(io_failure(path, {saved, std::generic_category()}));
    return ok();
}

}  // namespace

Result<stdfs::path> workspace_data_dir(const stdfs::path& root) {
    auto dir = core::project_workspace_dir(root);
    if (!dir) return fail(Error::Kind::NotFound, dir.error().display());
    return std::move(*dir);
}

Status ensure_workspace_dirs(const stdfs::path& root) {
    const stdfs::path dir = QV_TRY(workspace_data_dir(root));
    std::error_code ec;
    stdfs::create_directories(dir / "commands", ec);
    if (ec) return std::unexpected(io_failure(dir / "commands", ec));
    QV_TRY(create_if_missing(dir / "settings.json", "{}\n"));
    QV_TRY(create_if_missing(dir / "instructions.md", ""));
    return ok();
}

}  // namespace quorvane::server
