/*
 * Passes changes that tools make on disk on to the workspace index. Opening yields either a
 * working sync or an inert one, and the three change methods each build a watch event and send it
 * through one notify step, which does nothing on an inert sync. Callers can therefore report
 * changes without first asking whether an index is there.
 */
#include "quorvane/agent_tools/filesystem/index_sync.hpp"

#include <quorvane/base/log.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/core/index/indexer.hpp>
#include <quorvane/core/path.hpp>
#include <quorvane/core/registry/project_paths.hpp>
#include <quorvane/core/search/search_index.hpp>
#include <quorvane/languages/registry.hpp>

#include <memory>
#include <utility>

namespace quorvane::agent_tools {

IndexSync IndexSync::open(StoreHandle store, const ToolContext& context) {
    IndexSync sync;
    // Without a store or a host, or with a host that discards events, the sync stays inert and the
    // search index is not opened.
    if (!store || !context.host || context.host->discards_events()) return sync;
    auto search = [&]() -> quorvane::Result<core::SearchIndex> {
        const std::filesystem::path folder = QV_TRY(core::search_index_dir(context.workspace_root));
        return core::SearchIndex::open(folder);
    }();
    // An index that cannot be opened costs only a warning: the caller still gets a usable, inert
    // sync and its file operation goes on.
    if (!search) {
        base::logger("quorvane_agent_tools::index_sync")
            ->warn("index sync: cannot open workspace index for {}: {}",
                   base::escape_control_chars(core::path_text(context.workspace_root)),
                   base::escape_control_chars(core::display(search.error())));
        return sync;
    }
    // The store and the operations are set together, so notify can test the operations alone
    // before it dereferences both.
    sync.store_ = std::move(store);
    sync.ops_ =
        core::watch_index_ops(std::make_shared<core::SearchIndex>(std::move(*search)), false, context.workspace_root);
    return sync;
}

core::WatchEvent IndexSync::event_for(Change change, const std::filesystem::path& path, bool is_dir) {
    using Kind = core::WatchEvent::Kind;
    Kind kind = Kind::FileChanged;
    if (change == Change::DirCreated) kind = Kind::DirectoryCreated;
    // The path is already gone when a removal is reported, so the caller has to say whether it was
    // a folder.
    if (change == Change::Removed) kind = is_dir ? Kind::DirectoryDeleted : Kind::FileDeleted;
    return core::WatchEvent{kind, core::path_text(path)};
}

void IndexSync::file_changed(const ToolContext& context, const std::filesystem::path& path) {
    notify(context, event_for(Change::FileChanged, path));
}

void IndexSync::dir_created(const ToolContext& context, const std::filesystem::path& path) {
    notify(context, event_for(Change::DirCreated, path));
}

void IndexSync::removed(const ToolContext& context, const std::filesystem::path& path, bool is_dir) {
    notify(context, event_for(Change::Removed, path, is_dir));
}

void IndexSync::notify(const ToolContext& context, core::WatchEvent event) {
    if (!ops_) return;
    // Takes the store lock itself and logs its own failures.
    (void)core::handle_fs_events(event, *store_, *ops_, languages::language_registry(), *context.host);
}

}  // namespace quorvane::agent_tools
