/*
 * Refuses a request that names a project other than the open one. The checks narrow from the
 * store, to an optional root, to a comparison of two folders; a request that names no project
 * passes at each level.
 */
#include "quorvane/server/common/open_project.hpp"

namespace quorvane::server {

void read_query(net::QueryReader& reader, OpenProjectQuery& query) { reader.optional("project", query.project); }

namespace {

ApiError not_open(const std::string& project) {
    return ApiError::conflict("The project " + project + " is not the open one");
}

}  // namespace

ApiResult<void> check_project_folder(const std::filesystem::path& root, const std::optional<std::string>& project) {
    if (!project) return {};
    auto normal = [](std::filesystem::path p) {
        // The comparison is on the text of the paths and follows no links: "/w/x/../p/" becomes
        // "/w/p/", then loses its closing slash to match "/w/p". The root "/" stays as it is.
        p = p.lexically_normal();
        return p.has_filename() || p == p.root_path() ? p : p.parent_path();
    };
    if (normal(root) != normal(*project)) return std::unexpected(not_open(*project));
    return {};
}

ApiResult<void> check_open_folder(const std::optional<std::filesystem::path>& root,
                                  const std::optional<std::string>& project) {
    if (!project) return {};
    if (!root) return std::unexpected(not_open(*project));
    return check_project_folder(*root, project);
}

ApiResult<void> check_open_project(core::Store& store, const std::optional<std::string>& project) {
    if (!project) return {};
    auto root = store.project_root();
    return check_open_folder(root ? std::optional(std::move(*root)) : std::nullopt, project);
}

}  // namespace quorvane::server
