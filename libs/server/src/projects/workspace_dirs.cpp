// The workspace folder of a project and the file work of the command routes.
#include "quorvane/server/projects/workspace_dirs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/server/app/user_folders.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

// Io is the fallback; only a missing path and a refused permission get their own kind. Comparing
// with std::errc works for system and generic codes alike, so filesystem errors and raw errno
// values can both come in.
Error io_failure(const stdfs::path& path, const std::error_code& ec) {
    Error::Kind kind = Error::Kind::Io;
    if (ec == std::errc::no_such_file_or_directory) kind = Error::Kind::NotFound;
    if (ec == std::errc::permission_denied) kind = Error::Kind::PermissionDenied;
    return Error(kind, path.string() + ": " + ec.message());
}

// Creates `path` with `content` only when nothing is there (O_EXCL).
Status create_if_missing(const stdfs::path& path, std::string_view content) {
    // O_EXCL makes the test and the creation one step, so two callers cannot both create the file.
    // The one that finds it there gets EEXIST, which counts as success and leaves the contents as
    // they are.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return ok();
        return std::unexpected(io_failure(path, {errno, std::generic_category()}));
    }
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // close() may change errno, so the value is kept before it runs.
    const int saved = errno;
    ::close(fd);
    if (!written) return std::unexpected(io_failure(path, {saved, std::generic_category()}));
    return ok();
}

// Names become file names, so only ASCII letters, digits, '-', '.' and '_' pass, up to 64 bytes. A
// slash is refused, and the ban on a leading dot rules out "..": "fix-v1.2" passes, while "../x"
// and ".x" do not.
bool legal_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (char c : name) {
        const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ascii_alnum && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

Status check_name(std::string_view name) {
    if (!legal_name(name)) return fail(Error::Kind::InvalidInput, "name contains illegal character: " + std::string(name));
    return ok();
}

Status write_text(const stdfs::path& path, std::string_view text) {
    std::error_code ec;
    stdfs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(io_failure(path.parent_path(), ec));
    return base::write_file_atomic(path, text);
}

// A JSON string escapes quotes and line breaks, so a description stays on one line of the header:
// say "hi" becomes "say \"hi\"".
std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

Result<stdfs::path> workspace_data_dir(const stdfs::path& root) {
    auto dir = core::project_workspace_dir(root);
    if (!dir) return fail(Error::Kind::NotFound, dir.error().display());
    return std::move(*dir);
}

Status ensure_workspace_dirs(const stdfs::path& root) {
    const stdfs::path dir = QV_TRY(workspace_data_dir(root));
    std::error_code ec;
    // The folder step comes first because opening a file with O_CREAT does not create the folders
    // above it.
    stdfs::create_directories(dir / "commands", ec);
    if (ec) return std::unexpected(io_failure(dir / "commands", ec));
    QV_TRY(create_if_missing(dir / "settings.json", "{}\n"));
    QV_TRY(create_if_missing(dir / "instructions.md", ""));
    return ok();
}

// The name is checked before a path is built from it, for both scopes. ".md" is appended as text,
// so "a.b" gives commands/a.b.md and keeps its dot. The root matters only for the workspace scope,
// where its absence is InvalidInput.
Result<stdfs::path> command_path(CommandScope scope, std::string_view name, const std::optional<stdfs::path>& root) {
    QV_TRY(check_name(name));
    stdfs::path folder;
    if (scope == CommandScope::User) {
        folder = home_data_dir() / "USER";
    } else {
        if (!root) return fail(Error::Kind::InvalidInput, "Cannot resolve workspace command path: no active project");
        folder = QV_TRY(workspace_data_dir(*root));
    }
    return folder / "commands" / (std::string(name) + ".md");
}

Result<bool> command_exists(std::string_view name, CommandScope scope, const std::optional<stdfs::path>& root) {
    const stdfs::path path = QV_TRY(command_path(scope, name, root));
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as an
    // existing command.
    return stdfs::symlink_status(path, ec).type() != stdfs::file_type::not_found && !ec;
}

// Replaces the whole file without checking whether it exists; create_command and update_command do
// that first. An empty description leaves the header out, so updating with one drops a header
// written earlier.
Status write_command_file(std::string_view name, std::string_view description, std::string_view body,
                          CommandScope scope, const std::optional<stdfs::path>& root) {
    const stdfs::path path = QV_TRY(command_path(scope, name, root));
    std::string text;
    if (!description.empty()) text = "---\ndescription: " + quoted(description) + "\n---\n";
    text += body;
    return write_text(path, text);
}

Status create_command(std::string_view name, std::string_view description, std::string_view body, CommandScope scope,
                      const std::optional<stdfs::path>& root) {
    if (QV_TRY(command_exists(name, scope, root))) {
        return fail(Error::Kind::AlreadyExists, "command '" + std::string(name) + "' already exists at this scope");
    }
    return write_command_file(name, description, body, scope, root);
}

Status update_command(std::string_view name, std::string_view description, std::string_view body, CommandScope scope,
                      const std::optional<stdfs::path>& root) {
    if (!QV_TRY(command_exists(name, scope, root))) {
        return fail(Error::Kind::NotFound, "command '" + std::string(name) + "' not found at this scope");
    }
    return write_command_file(name, description, body, scope, root);
}

Status delete_command(std::string_view name, CommandScope scope, const std::optional<stdfs::path>& root) {
    const stdfs::path path = QV_TRY(command_path(scope, name, root));
    std::error_code ec;
    // remove() returns false without an error when nothing was there; this turns that case into a
    // missing-file error, so deleting an unknown command answers NotFound.
    if (!stdfs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return std::unexpected(io_failure(path, ec));
    return ok();
}

// The header is always written here, since it also carries the type; only its description line is
// optional. A file that already has this name is replaced.
Status write_instruction_file(std::string_view name, std::string_view description, std::string_view body,
                              InstructionType type, const stdfs::path& root) {
    QV_TRY(check_name(name));
    const stdfs::path dir = QV_TRY(workspace_data_dir(root));
    std::string text = "---\n";
    if (!description.empty()) text += "description: " + quoted(description) + "\n";
    text += type == InstructionType::Auto ? "type: auto\n" : "type: manual\n";
    text += "---\n";
    text += body;
    // The text starts with the header, so back() never meets an empty string. An empty body ends
    // on the header's own line break and gets no second one.
    if (text.back() != '\n') text += '\n';
    return write_text(dir / "instructions" / (std::string(name) + ".md"), text);
}

}  // namespace quorvane::server
