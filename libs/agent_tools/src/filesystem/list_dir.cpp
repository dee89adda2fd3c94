/*
 * Lists a directory down to a chosen depth and returns its entries as JSON, folders first. The
 * arguments are read and the directory is checked before the walk starts; the walk then collects
 * entries up to a cap, and sorting comes last. The result also says whether the cap cut the
 * listing short.
 */
#include "quorvane/agent_tools/filesystem/list_dir.hpp"

#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "filesystem/tool_walk.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/core/path.hpp>

#include <algorithm>
#include <system_error>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

// The size stays empty for folders, and the JSON then has no size key.
struct ListedEntry {
    std::string path;
    bool is_dir = false;
    std::optional<std::uint64_t> size;
};

}  // namespace

ToolDefinition ListDirTool::definition() const {
    return ToolDefinition{
        "list_dir",
        "List the files and folders in a directory. Call with no arguments to see the top level of the workspace.",
        "filesystem",
        {
            {"path", "Directory to list. Defaults to the workspace root.", ParamType::String, false,
             nlohmann::json(".")},
            {"max_depth", "How many levels deep to list. 1 = this directory only.", ParamType::Number, false,
             nlohmann::json(1)},
            {"max_results", "Maximum number of entries to return", ParamType::Number, false,
             nlohmann::json(kDefaultMaxResults)},
        },
    };
}

Result<nlohmann::json> ListDirTool::execute(nlohmann::json args, const ToolContext& context) const {
    const auto reader = QV_TRY(ParamReader::open(args, "ListDirParams", {"path", "max_depth", "max_results"}, true));
    const std::string path = QV_TRY(reader.or_default<std::string>("path", decode_string, "."));
    const std::uint64_t depth = QV_TRY(reader.or_default<std::uint64_t>("max_depth", decode_u64, 1));
    const std::uint64_t max_depth = std::max<std::uint64_t>(depth, 1);  // 0 lists one level too
    const std::optional<std::uint64_t> asked = QV_TRY(reader.optional<std::uint64_t>("max_results", decode_u64));

    const stdfs::path dir = QV_TRY(resolve_workspace_path(context, path));
    std::error_code ec;
    // This status follows links, so a link to a directory can be listed.
    const auto status = stdfs::status(dir, ec);
    if (ec || !stdfs::exists(status)) {
        return std::unexpected(not_found_error("Path not found: " + core::path_text(dir)));
    }
    if (!stdfs::is_directory(status)) {
        return std::unexpected(invalid_argument("Not a directory: " + core::path_text(dir)));
    }
    // The caller can lower the limit of the context but not raise it: asking for 500 where the
    // context allows 200 gives 200. A cap of 0 returns no entries.
    const std::uint64_t cap = std::min(context.max_results, asked.value_or(kDefaultMaxResults));

    fs::WalkerBuilder walker = tool_walker(dir, context);
    walker.max_depth(static_cast<std::size_t>(max_depth));

    std::vector<ListedEntry> entries;
    bool truncated = false;
    walker.walk_while([&](fs::WalkerItem item) {
        // Depth 0 is the listed directory itself. It is skipped, as is an item that holds no
        // entry, and the walk goes on.
        if (!item || item->depth == 0) return true;
        // The cap is tested before adding, so truncated is set only when one more entry really
        // exists. With a cap of 3, a folder of three entries is complete, while a fourth entry
        // stops the walk.
        if (entries.size() >= cap) {
            truncated = true;
            return false;
        }
        ListedEntry entry;
        const stdfs::path relative = item->path.lexically_relative(dir);
        // The relative path is empty when none can be formed between the two paths; the entry then
        // keeps its own path.
        entry.path = core::path_text(relative.empty() ? item->path : relative);
        entry.is_dir = item->is_dir();
        if (!entry.is_dir) entry.size = entry_size(item->path, context.follow_links);
        entries.push_back(std::move(entry));
        return true;
    });
    // Sorting happens after the cap, so a truncated listing holds the entries the walk met first,
    // not the first ones in sorted order.
    std::stable_sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        return a.path < b.path;
    });

    nlohmann::json listed = nlohmann::json::array();
    for (const auto& entry : entries) {
        nlohmann::json item{{"path", entry.path}, {"is_dir", entry.is_dir}};
        if (entry.size) item["size"] = *entry.size;
        listed.push_back(std::move(item));
    }
    // A directory with no path relative to the workspace root is reported by its full path.
    const auto relative_dir = core::relative_to_root(core::path_text(dir), context.workspace_root);
    return nlohmann::json{
        {"dir", relative_dir ? *relative_dir : core::path_text(dir)},
        {"entries", std::move(listed)},
        {"truncated", truncated},
    };
}

}  // namespace quorvane::agent_tools
