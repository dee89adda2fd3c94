/*
 * Removes workspace paths one by one and tells the index about each removal. Every path passes the
 * same checks in turn: it must resolve, exist and not be the workspace root. A path that fails is
 * recorded with its reason and does not stop the others, so one answer can hold both deletions and
 * failures. A dry run leaves the loop body after those checks, before the disk or the index is
 * changed.
 */
#include "quorvane/agent_tools/filesystem/delete_path.hpp"

#include "filesystem/remove_tree.hpp"
#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/filesystem/index_sync.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/core/path.hpp>

#include <system_error>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;

ToolDefinition DeleteTool::definition() const {
    return ToolDefinition{
        "delete",
        "Delete files or directories. Index entries under deleted paths are purged in lockstep so the "
        "explorer/code_search never show ghost entries.",
        "filesystem",
        {
            {"paths", "Array of paths to delete", ParamType::Array, true, std::nullopt},
            {"force", "Delete directories recursively", ParamType::Boolean, false, nlohmann::json(false)},
            {"dry_run", "List what would be deleted without doing it", ParamType::Boolean, false,
             nlohmann::json(false)},
        },
    };
}

Result<nlohmann::json> DeleteTool::execute(nlohmann::json args, const ToolContext& context) const {
    const auto reader = QV_TRY(ParamReader::open(args, "DeleteParams", {"paths", "force", "dry_run"}));
    const auto paths = QV_TRY(reader.required<std::vector<std::string>>("paths", decode_string_list));
    const bool force = QV_TRY(reader.or_default<bool>("force", decode_bool, false));
    const bool dry_run = QV_TRY(reader.or_default<bool>("dry_run", decode_bool, false));

    IndexSync sync = IndexSync::open(store_, context);
    nlohmann::json deleted = nlohmann::json::array();
    nlohmann::json failed = nlohmann::json::array();
    // Both strings are copied into the JSON entry, so callers may pass temporaries.
    const auto fail = [&failed](const std::string& path, const std::string& error) {
        failed.push_back({{"error", error}, {"path", path}});
    };
    for (const auto& text : paths) {
        auto resolved = resolve_workspace_write_entry(context, text);
        if (!resolved) {
            fail(text, resolved.error().display());
            continue;
        }
        const std::string shown = core::path_text(*resolved);
        // The path's own metadata: a link, even one whose target is gone, is
        // there to be removed itself.
        std::error_code ec;
        const auto status = stdfs::symlink_status(*resolved, ec);
        if (ec || !stdfs::exists(status)) {
            fail(shown, "Path does not exist");
            continue;
        }
        // Tested ahead of dry_run, so a preview refuses the root just as a real call does.
        if (is_workspace_root(context, *resolved)) {
            fail(shown, "the workspace root cannot be deleted");
            continue;
        }
        // Here `deleted` means "passed the checks above". remove_path, the one place that uses
        // `force`, is not reached.
        if (dry_run) {
            deleted.push_back(shown);
            continue;
        }
        // Taken from the status read before removal, as afterwards there is nothing left to ask.
        // That status does not follow links, so a link to a directory gives false.
        const bool is_dir = stdfs::is_directory(status);
        if (auto error = remove_path(context, *resolved, force)) {
            fail(shown, *error);
            continue;
        }
        // Runs only after a successful removal, so a path that is still on disk keeps its index
        // entries.
        sync.removed(context, *resolved, is_dir);
        deleted.push_back(shown);
    }
    return nlohmann::json{{"deleted", std::move(deleted)}, {"dry_run", dry_run}, {"failed", std::move(failed)}};
}

}  // namespace quorvane::agent_tools
