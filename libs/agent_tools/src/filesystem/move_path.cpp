/*
 * Moves files and folders one source at a time and records each in either the moved or the failed
 * list, so one bad source does not stop the rest. A source passes the path checks, then any
 * existing target is cleared, then the rename runs between two opened parent folders. The index
 * hears of a removal or a move only after it has happened on disk. Arguments that cannot be read
 * end the call before anything is moved.
 */
#include "quorvane/agent_tools/filesystem/move_path.hpp"

#include "filesystem/remove_tree.hpp"
#include "filesystem/transfer_args.hpp"
#include "filesystem/write_file.hpp"
#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/filesystem/index_sync.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/core/path.hpp>

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

// Both lists start as empty arrays, so the result has both keys even when nothing moved or nothing
// failed.
struct MoveReport {
    nlohmann::json moved = nlohmann::json::array();
    nlohmann::json failed = nlohmann::json::array();

    void fail(const std::string& path, const std::string& error) {
        failed.push_back({{"error", error}, {"path", path}});
    }
};

// Holds the destination by reference, so the parsed arguments must outlive it; execute keeps both
// alive through its loop.
struct MoveTarget {
    const stdfs::path& destination;
    bool destination_is_dir = false;
    bool overwrite = false;
};

// Each way out of this function adds exactly one entry to the report. Failures name the path as
// given until it is resolved, and the resolved path from then on.
void move_one(const ToolContext& context, IndexSync& sync, const std::string& source_text, const MoveTarget& where,
              MoveReport& report) {
    auto resolved = resolve_workspace_write_entry(context, source_text);
    if (!resolved) return report.fail(source_text, resolved.error().display());
    const stdfs::path& source = *resolved;
    const std::string shown = core::path_text(source);

    // The source's own metadata: a link is moved itself, never followed.
    std::error_code ec;
    const auto source_status = stdfs::symlink_status(source, ec);
    if (ec || !stdfs::exists(source_status)) return report.fail(shown, "Source does not exist");
    if (is_workspace_root(context, source)) return report.fail(shown, "the workspace root cannot be moved");

    stdfs::path target = where.destination;
    // Into an existing folder the source keeps its name: moving src/a.txt to out gives out/a.txt.
    // Otherwise the destination is itself the new path.
    if (where.destination_is_dir) {
        if (!source.has_filename()) return report.fail(shown, "Source has no basename");
        target = where.destination / source.filename();
    }
    // Checks the final target, after the file name has been added, rather than the destination the
    // caller gave.
    if (auto outside = outside_tool_folders(context, target, core::path_text(target)); !outside)
        return report.fail(shown, outside.error().display());
    // This has to come before the overwrite branch, which removes the target: here that would be
    // the source itself.
    if (same_place(source, target)) return report.fail(shown, "source and target are the same path");

    // The link itself is looked at, so a link that points nowhere still counts as an existing
    // target and needs overwrite.
    const auto target_status = stdfs::symlink_status(target, ec);
    if (!stdfs::exists(target_status)) {
        // Missing parent folders are made first, because a rename does not create them.
        if (target.has_parent_path() && !stdfs::exists(target.parent_path(), ec)) {
            if (auto error = make_workspace_folders(context, target.parent_path(), true))
                return report.fail(shown, *error);
        }
    } else if (!where.overwrite) {
        return report.fail(shown,
                           "Target already exists: " + core::path_text(target) + " (use overwrite: true to replace)");
    } else {
        // Replacing a folder that holds the source would remove the source with it.
        if (place_within(source, target))
            return report.fail(shown, "target holds the source: " + core::path_text(target));
        // Taken from the status read before the removal, since the index must be told what kind of
        // path has gone.
        const bool target_is_dir = stdfs::is_directory(target_status);
        if (auto error = remove_path(context, target, true)) return report.fail(shown, *error);
        sync.removed(context, target, target_is_dir);
    }

    const bool source_is_dir = stdfs::is_directory(source_status);
    // Renamed inside the two folders held open below the root: a folder on
    // either path swapped for a link since the checks is never entered, so
    // nothing is taken out of the workspace or brought in from outside.
    auto from = open_workspace_folder(context, source.parent_path());
    if (!from) return report.fail(shown, from.error().display());
    // A file where the target's folder should be fails as the system says.
    if (std::error_code ec; !stdfs::is_directory(target.parent_path(), ec))
        return report.fail(shown, "rename failed: " + std::string(std::strerror(ENOTDIR)));
    auto to = open_workspace_folder(context, target.parent_path());
    if (!to) return report.fail(shown, to.error().display());
    // Only the last name of each path is used, relative to the opened folders. A rename cannot
    // cross file systems, so such a move ends up in the failed list with the system's message.
    if (::renameat(from->get(), source.filename().c_str(), to->get(), target.filename().c_str()) != 0) {
        return report.fail(shown, "rename failed: " + std::string(std::strerror(errno)));
    }
    // The old path is reported first, then the new one, and only once the rename has succeeded.
    // The new path is reported as a created folder or a changed file according to the type the
    // source had.
    sync.removed(context, source, source_is_dir);
    if (source_is_dir) {
        sync.dir_created(context, target);
    } else {
        sync.file_changed(context, target);
    }
    report.moved.push_back({{"from", shown}, {"to", core::path_text(target)}});
}

}  // namespace

ToolDefinition MovePathTool::definition() const {
    return ToolDefinition{
        "move_path",
        "Move or rename files and directories. If `destination` is an existing directory, each source is moved into "
        "it (keeping its basename). Otherwise (single source only), `destination` is the new path. Recursive for "
        "directories. Index is cleaned for moved files.",
        "filesystem",
        {
            {"sources", "Array of source paths (files or directories) to move", ParamType::Array, true, std::nullopt},
            {"destination",
             "Target path. Existing directory → sources are moved into it; otherwise target is the new path (single "
             "source only).",
             ParamType::String, true, std::nullopt},
            {"overwrite", "If true, replace target when it already exists", ParamType::Boolean, false,
             nlohmann::json(false)},
        },
    };
}

Result<nlohmann::json> MovePathTool::execute(nlohmann::json args, const ToolContext& context) const {
    const TransferArgs call = QV_TRY(read_transfer_args(args, "MoveParams", "moving", context));
    IndexSync sync = IndexSync::open(store_, context);
    MoveReport report;
    const MoveTarget where{call.destination, call.destination_is_dir, call.overwrite};
    // Sources run in the given order and see each other's effects. With a/x.txt and b/x.txt moved
    // into out, the second finds out/x.txt already there, and the overwrite setting decides what
    // happens.
    for (const auto& source : call.sources) move_one(context, sync, source, where, report);
    return nlohmann::json{{"failed", std::move(report.failed)}, {"moved", std::move(report.moved)}};
}

}  // namespace quorvane::agent_tools
