#include "filesystem/remove_tree.hpp"

#include "filesystem/write_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace quorvane::agent_tools {
namespace {

// Removes every entry of the folder open as `fd` (taken over and closed);
// answers the first errno met, 0 when all went.
int remove_entries(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    int first_error = errno;
    const int at = ::dirfd(dir);
    const auto note = [&first_error](int err) {
        if (first_error == 0) first_error = err;
    };
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) note(errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                if (const int err = remove_entries(child)) note(err);
                if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) note(errno);
                continue;
            }
            // Replaced by something else since it was looked at: removed as that.
            if (errno != ENOTDIR && errno != ELOOP) {
                note(errno);
                continue;
            }
        }
        if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) note(errno);
    }
    ::closedir(dir);
    return first_error;
}

}  // namespace

std::optional<std::string> remove_path(const ToolContext& context, const std::filesystem::path& path, bool recursive) {
    // Removed by its name in its folder, held open below the root: a folder
    // on the way swapped for a link since the checks is never entered.
    auto folder = open_workspace_folder(context, path.parent_path());
    if (!folder) return folder.error().display();
    const int at = folder->get();
    const std::string name = path.filename().string();
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(at, name.c_str(), 0) != 0) return std::strerror(errno);
        return std::nullopt;
    }
    if (recursive) {
        const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        if (const int err = remove_entries(fd)) return std::strerror(err);
    }
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0) return std::strerror(errno);
    return std::nullopt;
}

}  // namespace quorvane::agent_tools
