#pragma once
// How the writing tools keep the project index in step with what they
// write: one IndexSync per tool call hands each created, changed or removed
// path to the index's event handling (core::handle_fs_events) at once, so
// symbol, reference and full-text searches see the new state without waiting
// for the file watcher. Best effort: nothing that happens here changes the
// tool's answer.
//
// A context whose sink discards events (the default of ToolContext), or a
// call without an open store, gets a sync that is off: it opens nothing,
// logs nothing and drops every notification. Otherwise the workspace's
// full-text index is opened once for the call; when that fails, one warning
// "index sync: cannot open workspace index for {root}: {error}" is logged and
// the sync is off.
#include <quorvane/agent_tools/executor/dispatcher.hpp>
#include <quorvane/agent_tools/executor/tool_context.hpp>
#include <quorvane/core/watch/watcher.hpp>

#include <filesystem>
#include <optional>

namespace quorvane::agent_tools {

class IndexSync {
public:
    // Never fails.
    static IndexSync open(StoreHandle store, const ToolContext& context);

    // A file was written (created or replaced).
    void file_changed(const ToolContext& context, const std::filesystem::path& path);
    // A folder was created.
    void dir_created(const ToolContext& context, const std::filesystem::path& path);
    // A file (`is_dir` false) or a folder was removed.
    void removed(const ToolContext& context, const std::filesystem::path& path, bool is_dir);

    bool is_on() const { return ops_.has_value(); }

    // The event a notification hands on: FileChanged, DirectoryCreated,
    // FileDeleted or DirectoryDeleted with the path's display text.
    enum class Change { FileChanged, DirCreated, Removed };
    static core::WatchEvent event_for(Change change, const std::filesystem::path& path, bool is_dir = false);

private:
    void notify(const ToolContext& context, core::WatchEvent event);

    StoreHandle store_;
    std::optional<core::WatchIndexOps> ops_;  // holds the full-text index open while on
};

}  // namespace quorvane::agent_tools
