#pragma once
// A page names the project a call was taken in: tabs of two projects share
// their ids (a file's tab is named after its path) and so do their files'
// paths, so a call that reaches the server after another project was opened
// must neither land in that project nor answer with its files.
#include <filesystem>
#include <optional>
#include <string>

#include "quorvane/core/store/store.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

// The `project` of the query; none: the call is for whichever project is open.
struct OpenProjectQuery {
    std::optional<std::string> project;
};
void read_query(net::QueryReader& reader, OpenProjectQuery& query);

// A conflict unless `project` is none or names the folder `root` (either
// may end in a '/').
ApiResult<void> check_project_folder(const std::filesystem::path& root, const std::optional<std::string>& project);

// As check_project_folder; with no project open (`root` none) a named
// project is a conflict too.
ApiResult<void> check_open_folder(const std::optional<std::filesystem::path>& root,
                                  const std::optional<std::string>& project);

// A conflict unless `project` is none or the store's project: run under the
// store lock, with the call's work, so no switch comes between them.
ApiResult<void> check_open_project(core::Store& store, const std::optional<std::string>& project);

}  // namespace quorvane::server
