/*
 * Builds the walker the tools share and reads entry sizes. Following links widens what a walk can
 * reach, so in that mode an entry filter resolves each link it is shown and drops those that lead
 * outside the roots.
 */
#include "filesystem/tool_walk.hpp"

#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/fs/walk.hpp>

#include <sys/stat.h>

#include <system_error>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

// A link that cannot be resolved counts as leading out. Landing in either root is enough to keep
// it.
bool link_leads_out(const stdfs::path& path, const ToolContext& context) {
    std::error_code ec;
    if (!stdfs::is_symlink(stdfs::symlink_status(path, ec))) return false;
    const auto real = resolve_real_path(path);
    if (!real) return true;
    for (const stdfs::path* root : {&context.workspace_root, context.extra_root ? &*context.extra_root : nullptr}) {
        if (root == nullptr) continue;
        const auto real_root = resolve_real_path(*root);
        if (real_root && path_within(*real, *real_root)) return false;
    }
    return true;
}

}  // namespace

fs::WalkerBuilder tool_walker(const stdfs::path& dir, const ToolContext& context) {
    fs::WalkerBuilder walker(dir);
    fs::configure_walker(walker);
    walker.follow_links(context.follow_links);
    if (context.follow_links) {
        // The lambda holds `context` by reference, so the context must outlive the returned
        // builder and its walk.
        walker.filter_entry([&context](const fs::WalkerEntry& entry) {
            return !fs::skip_walk_entry(entry) && !link_leads_out(entry.path, context);
        });
    }
    return walker;
}

std::optional<std::uint64_t> entry_size(const stdfs::path& path, bool follow_links) {
    struct stat st {};
    // For a link, lstat gives the length of the target's text, not the target file's size.
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace quorvane::agent_tools
