#pragma once
// The open project's folder going away and coming back while the studio
// runs, as the file watcher learns of it. Each run of the watcher begins by
// opening what it needs at its root; a run ends when its root is renamed,
// moved or deleted, and the next one is tried (with back-off) until the
// folder is back. The server wraps that opening so every window hears of
// both moments on the event stream, without looking at the disk itself.
#include <filesystem>
#include <memory>

#include "quorvane/core/bus.hpp"
#include "quorvane/core/watch/watcher.hpp"

namespace quorvane::server {

// `open_run` for a root that is there as itself (project_folder_refusal has
// nothing to say); before it, ProjectFolderGone once when the root is not
// (and that start fails, so nothing is watched through a link in its
// place), and ProjectFolderBack once when the same root is
// there again.
core::OpenWatchRun announcing_project_folder(std::shared_ptr<core::EventSink> events, core::OpenWatchRun open_run);

}  // namespace quorvane::server
