/*
 * Copies files and folder trees in the workspace, one source at a time, and reports each as copied
 * or failed. copy_one settles and checks the target, clears an old one or creates missing folders,
 * then opens both parent folders and hands over to copy_entry_at. That function recurses through
 * folders and passes files to copy_file_at, working from folder handles instead of full paths. An
 * optional string returned by these helpers is an error text, and no value means success.
 * copy_recursive reaches the same copier without the checks of copy_one.
 */
#include "quorvane/agent_tools/filesystem/copy_path.hpp"

#include "filesystem/remove_tree.hpp"
#include "filesystem/transfer_args.hpp"
#include "filesystem/write_file.hpp"
#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/base/child_process.hpp>
#include <quorvane/core/path.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <system_error>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

// Has to be called straight after the failing call, before anything else can change errno.
std::optional<std::string> system_error_text() { return std::string(std::strerror(errno)); }

// Copies the file open as `in` into a new file `name` in the folder `to`,
// with the source's permission bits.
std::optional<std::string> copy_file_at(int in, mode_t mode, int to, const std::string& name) {
    // O_EXCL refuses an existing name, so an old target must be gone before this point. The file
    // is open to its owner alone until the content is complete.
    const base::Fd out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return system_error_text();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error_text();
        if (n == 0) break;
        // write may take fewer bytes than asked: if 4096 of 65536 go out, the next pass goes on at
        // byte 4096. An interrupted call is simply repeated.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return system_error_text();
            done += w;
        }
    }
    // Unlike the mode given to openat, this one is not cut by the umask, so 0664 arrives as 0664.
    // The mask drops the file type bits from `mode`.
    if (::fchmod(out.get(), mode & 07777) != 0) return system_error_text();
    return std::nullopt;
}

}  // namespace

// The entry `name` of the folder `from` copied as `target_name` into the
// folder `to`, every name opened from its folder's handle without following
// a link: links, pipes, sockets and devices are left out, never entered.
std::optional<std::string> copy_entry_at(int from, const std::string& name, int to, const std::string& target_name) {
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error_text();
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return std::nullopt;  // never copied, never followed
    // Opening a pipe swapped in meanwhile would wait for a writer.
    const int kind = S_ISDIR(st.st_mode) ? O_DIRECTORY : O_NONBLOCK;
    // With O_NOFOLLOW the open fails if the name has become a link since the fstatat above.
    const base::Fd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | kind));
    if (!in) return system_error_text();
    // Asks again about what was really opened, as the name may have changed between the two calls;
    // the choices below rest on this answer.
    if (::fstat(in.get(), &st) != 0) return system_error_text();
    if (S_ISREG(st.st_mode)) {
        // Clears O_NONBLOCK, which was needed for the open alone.
        if (::fcntl(in.get(), F_SETFL, 0) != 0) return system_error_text();
        return copy_file_at(in.get(), st.st_mode, to, target_name);
    }
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    // An existing folder is merged into: its other entries stay, while a file of the same name
    // makes copy_file_at fail.
    if (::mkdirat(to, target_name.c_str(), 0777) != 0 && errno != EEXIST) return system_error_text();
    const base::Fd made(::openat(to, target_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) return system_error_text();
    // fdopendir takes over its descriptor and closedir closes it, so the listing gets a duplicate
    // and `in` stays open for the children's openat calls.
    const int listed = ::dup(in.get());
    if (listed < 0) return system_error_text();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), ::closedir);
    if (!dir) {
        // Taken before close, which may change errno. As fdopendir failed, the duplicate still has
        // to be closed here.
        const auto error = system_error_text();
        ::close(listed);
        return error;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and errno alone tells them apart, so
    // it must be zero before the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
    }
    if (errno != 0) return system_error_text();
    // Copying starts once the listing is complete. The first child that fails ends the copy with
    // its error; what was copied before it stays.
    for (const auto& child : names)
        if (auto error = copy_entry_at(in.get(), child, made.get(), child)) return error;
    return std::nullopt;
}

namespace {

// A source adds one entry: to `copied` with its "from" and "to", or to `failed` with its "path"
// and "error".
struct CopyReport {
    nlohmann::json copied = nlohmann::json::array();
    nlohmann::json failed = nlohmann::json::array();

    void fail(const std::string& path, const std::string& error) {
        failed.push_back({{"path", path}, {"error", error}});
    }
};

// One source of the call; every problem is a failed entry of the report.
void copy_one(const ToolContext& context, const std::string& source_text, const stdfs::path& destination,
              bool destination_is_dir, bool overwrite, CopyReport& report) {
    auto resolved = resolve_workspace_path(context, source_text);
    // Without a resolved path, only the caller's own text can name the source; later entries show
    // the resolved one.
    if (!resolved) return report.fail(source_text, resolved.error().display());
    const stdfs::path& source = *resolved;
    const std::string shown = core::path_text(source);

    std::error_code ec;
    // Looks at the link itself, so that a link is refused below instead of being judged by what it
    // points to.
    const auto own_status = stdfs::symlink_status(source, ec);
    if (ec || !stdfs::exists(own_status)) return report.fail(shown, "Source does not exist");
    if (stdfs::is_symlink(own_status)) return report.fail(shown, "symbolic links are not copied");
    if (!stdfs::is_directory(own_status) && !stdfs::is_regular_file(own_status)) {
        return report.fail(shown, "only regular files and folders are copied");
    }

    stdfs::path target = destination;
    // Copying docs/a.txt into the existing folder out makes the target out/a.txt. The checks below
    // need this final path, not the folder.
    if (destination_is_dir) {
        if (!source.has_filename()) return report.fail(shown, "Source has no basename");
        target = destination / source.filename();
    }
    if (auto outside = outside_tool_folders(context, target, core::path_text(target)); !outside)
        return report.fail(shown, outside.error().display());
    if (same_place(source, target)) return report.fail(shown, "source and target are the same path");
    // Copying a into a/b would create b first and then find it among a's children, so the
    // recursion would feed on its own output.
    if (stdfs::is_directory(own_status) && place_within(target, source)) {
        return report.fail(shown, "cannot copy a directory into itself");
    }

    // The link itself is looked at here too, so a dangling link counts as an existing target and
    // needs `overwrite`.
    const auto target_status = stdfs::symlink_status(target, ec);
    if (!stdfs::exists(target_status)) {
        if (target.has_parent_path() && !stdfs::exists(target.parent_path(), ec)) {
            if (auto error = make_workspace_folders(context, target.parent_path(), true))
                return report.fail(shown, *error);
        }
    } else if (!overwrite) {
        return report.fail(shown,
                           "Target already exists: " + core::path_text(target) + " (use overwrite: true to replace)");
    } else {
        // Replacing a folder that holds the source would remove the source with it.
        if (place_within(source, target))
            return report.fail(shown, "target holds the source: " + core::path_text(target));
        // A link is removed itself, never what it points to.
        if (auto error = remove_path(context, target, true)) return report.fail(shown, *error);
    }

    // Copied between the two folders held open below the root: a folder on
    // either path swapped for a link since the checks is never entered, so
    // no outside byte is copied in and nothing is written outside.
    auto from = open_workspace_folder(context, source.parent_path());
    if (!from) return report.fail(shown, from.error().display());
    // A file where the target's folder should be fails as the system says.
    if (std::error_code ec; !stdfs::is_directory(target.parent_path(), ec))
        return report.fail(shown, std::string(std::strerror(ENOTDIR)));
    auto to = open_workspace_folder(context, target.parent_path());
    if (!to) return report.fail(shown, to.error().display());
    // With both folders held open, only the last name of each path is looked up again.
    if (auto error = copy_entry_at(from->get(), source.filename().string(), to->get(), target.filename().string()))
        return report.fail(shown, *error);
    report.copied.push_back({{"from", shown}, {"to", core::path_text(target)}});
}

}  // namespace

ToolDefinition CopyPathTool::definition() const {
    return ToolDefinition{
        "copy_path",
        "Copy files and directories. If `destination` is an existing directory, each source is copied into it "
        "(keeping its basename). Otherwise (single source only), `destination` is the new path. Recursive for "
        "directories. New files are picked up by the watcher.",
        "filesystem",
        {
            {"sources", "Array of source paths (files or directories) to copy", ParamType::Array, true, std::nullopt},
            {"destination",
             "Target path. Existing directory → sources are copied into it; otherwise target is the new path (single "
             "source only).",
             ParamType::String, true, std::nullopt},
            {"overwrite", "If true, replace target when it already exists", ParamType::Boolean, false,
             nlohmann::json(false)},
        },
    };
}

Result<nlohmann::json> CopyPathTool::execute(nlohmann::json args, const ToolContext& context) const {
    const TransferArgs call = QV_TRY(read_transfer_args(args, "CopyParams", "copying", context));
    CopyReport report;
    // Sources run in order and meet each other's results: x/a.txt and y/a.txt copied into one
    // folder both aim at a.txt there, so the second fails without `overwrite` and replaces the
    // first with it. A failed source does not stop the next.
    for (const auto& source : call.sources) {
        copy_one(context, source, call.destination, call.destination_is_dir, call.overwrite, report);
    }
    return nlohmann::json{{"copied", std::move(report.copied)}, {"failed", std::move(report.failed)}};
}

// The caller has to rule out a target inside the source. An existing target file is an error, and
// an existing folder is merged into.
std::optional<std::string> copy_recursive(const stdfs::path& source, const stdfs::path& target) {
    // A bare name such as "a.txt" has no parent path and is looked up in the current folder.
    const auto parent = [](const stdfs::path& path) { return path.has_parent_path() ? path.parent_path() : "."; };
    // O_PATH is enough for a handle that only anchors the calls made relative to it, and it needs
    // no read permission on the folder.
    const base::Fd from(::open(parent(source).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!from) return std::strerror(errno);
    const base::Fd to(::open(parent(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!to) return std::strerror(errno);
    return copy_entry_at(from.get(), source.filename().string(), to.get(), target.filename().string());
}

}  // namespace quorvane::agent_tools
