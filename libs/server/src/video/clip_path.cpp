/*
 * Resolves a requested clip path to a media file inside the open project, and locates helper
 * programs. clip_path hands the state's active root to clip_path_in, which refuses in turn a
 * missing root, another project, a path outside the folder, an unplayable extension and anything
 * but a regular file. tool_path prefers a program beside the running executable.
 */
#include "quorvane/server/video/clip_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <string>
#include <system_error>

#include "quorvane/core/path.hpp"
#include "quorvane/server/common/contained_file.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/video/media_pass.hpp"

namespace quorvane::server {

ApiResult<std::filesystem::path> clip_path_in(const std::optional<std::filesystem::path>& root, std::string_view path,
                                              const std::optional<std::string>& project) {
    if (!root) return std::unexpected(ApiError::bad_request("No project is open"));
    QV_TRY(check_project_folder(*root, project));
    const std::string quoted(path);
    auto full = core::project_relative_path(*root, path);
    // The text check alone would let a link inside the project hand out a
    // file outside it.
    if (!full || !real_path_within(*root, *full))
        return std::unexpected(ApiError::not_found("Path outside project: " + quoted));
    // Judged before the file is looked up, so an unplayable extension is reported as such even
    // when no file exists.
    if (!media_mime_by_extension(*full))
        return std::unexpected(ApiError::bad_request(quoted + " is not a video or audio file the editor plays"));
    struct stat st {};
    // stat follows links, so a link to a regular file within the project passes, while a directory
    // is answered like a missing file.
    if (::stat(full->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(ApiError::not_found("No file at " + quoted));
    return std::move(*full);
}

ApiResult<std::filesystem::path> clip_path(const AppState& state, std::string_view path,
                                           const std::optional<std::string>& project) {
    return clip_path_in(state.active_root(), path, project);
}

std::filesystem::path tool_path(std::string_view tool) {
    std::array<char, PATH_MAX> self{};
    // readlink adds no terminating zero, so the string below is built from the count it returns.
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n > 0) {
        const std::filesystem::path program(std::string(self.data(), static_cast<std::size_t>(n)));
        if (program.has_parent_path()) {
            auto beside = program.parent_path() / std::string(tool);
            struct stat st {};
            if (::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return beside;
        }
    }
    // The bare name leaves the search to whoever launches the tool.
    return std::filesystem::path(std::string(tool));
}

}  // namespace quorvane::server
