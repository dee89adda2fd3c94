#include "quorvane/core/index/walker.hpp"
#include "quorvane/core/pool_workers.hpp"

#include <quorvane/core/path.hpp>
#include <quorvane/fs/folder_walk.hpp>
#include <quorvane/fs/walk.hpp>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <memory>

#include "core_log.hpp"

namespace quorvane::core {
namespace stdfs = std::filesystem;

namespace {

// A folder's listing: each item, and the listing of each folder the walk
// enters from it (null for the other items).
struct ListedFolder {
    std::vector<fs::WalkerItem> items;
    std::vector<std::unique_ptr<ListedFolder>> folders;
};

// Lists the folder and, each on a task of its own, every folder under it:
// a large tree's folders are read on all cores (the walk of a 20,000-file
// tree took 0.2 s on one).
void list_folder(const fs::FolderWalk& walk, const fs::WalkFolder& folder, ListedFolder& listed,
                 tbb::task_group& group) {
    std::vector<std::pair<std::shared_ptr<const fs::WalkFolder>, ListedFolder*>> entered;
    walk.list(folder, [&](fs::ListedEntry entry) {
        listed.items.push_back(std::move(entry.item));
        listed.folders.emplace_back();
        if (entry.folder) {
            listed.folders.back() = std::make_unique<ListedFolder>();
            entered.emplace_back(std::move(entry.folder), listed.folders.back().get());
        }
        return true;
    });
    // A folder holds its parent open until it is listed: the tasks own them,
    // so each goes once listed.
    for (auto& [sub, into] : entered) {
        group.run([&walk, &group, sub = std::move(sub), into] { list_folder(walk, *sub, *into, group); });
    }
}

// The walk's items in the order of a walk on one thread: each folder's
// entries right after the folder itself.
void visit_listed(ListedFolder& listed, const std::function<void(fs::WalkerItem)>& visit) {
    for (std::size_t i = 0; i < listed.items.size(); ++i) {
        visit(std::move(listed.items[i]));
        if (listed.folders[i]) visit_listed(*listed.folders[i], visit);
        listed.folders[i].reset();
    }
}

// The walk of `builder`, its folders listed side by side on the pool, its
// items handed to `visit` on this thread in walk order.
void walk_on_pool(const fs::WalkerBuilder& builder, const std::function<void(fs::WalkerItem)>& visit) {
    const fs::FolderWalk walk(builder);
    fs::ListedEntry root = walk.root();
    visit(std::move(root.item));
    if (!root.folder) return;
    ListedFolder listed;
    name_pool_workers_here();
    tbb::task_group group;
    group.run_and_wait([&] { list_folder(walk, *root.folder, listed, group); });
    group.wait();
    visit_listed(listed, visit);
}

}  // namespace

IndexScan scan_index_tree(const stdfs::path& root, const LanguageRegistry& registry) {
    IndexScan scan;
    fs::WalkerBuilder builder(root);
    fs::configure_walker(builder);
    walk_on_pool(builder, [&](fs::WalkerItem item) {
        if (!item) {
            const auto& error = item.error();
            detail::core_logger("quorvane_core::walker")->warn("Walk error: {}", error.message);
            const bool at_root =
                error.is(fs::FsReason::Root) || (error.is(fs::FsReason::ListDir) && fs::error_path(error) == root);
            if (at_root && !scan.root_error) scan.root_error = error.message;
            if (error.is(fs::FsReason::ListDir)) scan.unlisted_directories.push_back(fs::error_path(error));
            if (error.is(fs::FsReason::Root)) scan.unlisted_directories.push_back(root);
            return;
        }
        if (item->is_dir()) {
            if (item->depth > 0) scan.directories.push_back(std::move(item->path));
            return;
        }
        // Regular files only: links are left alone (following one would index
        // files outside the project), and reading a named pipe, a socket or a
        // device could wait for ever.
        if (item->type != stdfs::file_type::regular) return;
        const auto extension = fs::name_extension(item->path).value_or(std::string());
        ScannedFile file{std::move(item->path), {}};
        if (!registry.for_extension(extension).empty()) file.extension_key = extension;
        scan.files.push_back(std::move(file));
    });
    return scan;
}

std::vector<ScannedFile> scan_index_files(const stdfs::path& root, const LanguageRegistry& registry) {
    return scan_index_tree(root, registry).files;
}

void run_on_pool(std::size_t count, const std::function<void(std::size_t)>& body) {
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { body(i); });
}

IndexWalkResult index_walk(const stdfs::path& root, const LanguageRegistry& registry, const PrepareFile& prepare) {
    IndexScan scan = scan_index_tree(root, registry);
    IndexWalkResult result;
    result.seen_files.reserve(scan.files.size());
    for (const auto& file : scan.files) result.seen_files.insert(path_text(file.path));
    for (const auto& dir : scan.directories) {
        if (auto rel = relative_to_root(path_text(dir), root)) result.entered_directories.insert(std::move(*rel));
    }
    for (const auto& dir : scan.unlisted_directories) {
        if (auto rel = relative_to_root(path_text(dir), root)) result.unlisted_directories.insert(std::move(*rel));
    }
    result.root_error = scan.root_error;

    PrepareCounters counters;
    std::vector<std::optional<ParsedFile>> prepared(scan.files.size());
    run_on_pool(scan.files.size(), [&](std::size_t i) { prepared[i] = prepare(scan.files[i], counters); });
    for (auto& p : prepared) {
        if (p) result.parsed.push_back(std::move(*p));
    }
    result.unchanged_count = counters.unchanged.load();
    result.failed_count = counters.failed.load();
    return result;
}

}  // namespace quorvane::core
