#pragma once
// Which project the server opens at start: the folder named on the command
// line, else the one the project registry marks active, else none (then the
// no-project placeholder store in ~/.quorvane/_empty).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/core/store/store.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

// The project registry as start-up uses it. The registry itself is kept by
// the project services; until they are wired in, default_project_registry()
// stands in: the file path only, an empty list, and no-op changes.
struct ProjectRegistryServices {
    // ~/.quorvane/projects.json (the folder is made when missing).
    std::function<Result<std::filesystem::path>()> registry_path;
    // The first entry marked active, or none.
    std::function<Result<std::optional<ActiveProject>>(const std::filesystem::path& registry)> active_project;
    // Registers `folder` (canonical) without a label unless it is there.
    std::function<Result<ActiveProject>(const std::filesystem::path& registry, const std::filesystem::path& folder)>
        add_project;
    // Marks the entry whose path text equals `project` active, the others inactive.
    std::function<Status(const std::filesystem::path& registry, const std::string& project)> set_active;
    std::function<Status(const std::filesystem::path& registry)> clear_active;
    std::function<Result<std::vector<ActiveProject>>(const std::filesystem::path& registry)> list_projects;
    // Creates the project's workspace scope folder (WORKSPACE/<id> with
    // commands/, settings.json "{}\n" and an empty instructions.md when missing).
    std::function<Status(const std::filesystem::path& root)> ensure_scope_folder;
};

ProjectRegistryServices default_project_registry();

// A project opened at start.
struct StartProject {
    std::filesystem::path root;
    core::Store store;
};

// The refusal of a project folder whose path is not UTF-8 text: the
// registry, the index and the page name a project by its path as text, and a
// path with bytes replaced would name a folder that does not exist.
std::string not_utf8_folder_sentence(const std::filesystem::path& folder);

// With a path: canonical root (refused when it is not UTF-8 text, above),
// migrate the old in-project index, require the
// index database ("No database at {}. Open it with POST /api/projects/open
// (or `scripts/run <folder>` from a source checkout), which indexes it."),
// open it, record project_root, register and activate the project
// and make its scope folder; every failure is returned.
// Without: reopen the registry's active project when its folder and index
// exist; otherwise clear the mark (missing) or log why (other failures) and
// return none. Only a registry that cannot be read is an error.
Result<std::optional<StartProject>> open_active_project(const std::optional<std::filesystem::path>& path,
                                                        const std::filesystem::path& registry,
                                                        const ProjectRegistryServices& services);

// ~/.quorvane/_empty with its quorvane.db; project_root records the folder.
Result<StartProject> open_placeholder_store();

}  // namespace quorvane::server
