/*
 * Wraps the function that opens a watch run so that a project folder's disappearance and return
 * are published as events. Each attempt checks the folder first: a refused one fails without
 * reaching the wrapped function, and an accepted one is passed on.
 */
#include "quorvane/server/projects/folder_watch.hpp"

#include <optional>
#include <utility>

#include "quorvane/base/log.hpp"
#include "quorvane/core/core_error.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/server/files/workspace_paths.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

core::OpenWatchRun announcing_project_folder(std::shared_ptr<core::EventSink> events, core::OpenWatchRun open_run) {
    // Only the watcher's thread opens runs: the root last announced gone.
    auto gone = std::make_shared<std::optional<stdfs::path>>();
    return [events = std::move(events), open_run = std::move(open_run),
            gone](const stdfs::path& root) -> Result<core::WatchIndexOps> {
        if (auto refused = project_folder_refusal(root)) {
            // Repeated attempts on the same missing folder are announced once, while every one of
            // them still fails.
            if (*gone != root) {
                *gone = root;
                base::logger("quorvane_server::routes::project")->warn("{}", refused->message);
                events->publish(core::events::ProjectFolderGone{core::path_text(root)});
            }
            return fail(std::move(*refused));
        }
        // The exchange clears the memory even when another root opens, so "back" is published only
        // for the root last announced gone.
        if (auto was = std::exchange(*gone, std::nullopt); was && *was == root) {
            base::logger("quorvane_server::routes::project")->info("The project folder {} is back", root.string());
            events->publish(core::events::ProjectFolderBack{core::path_text(root)});
        }
        return open_run(root);
    };
}

}  // namespace quorvane::server
