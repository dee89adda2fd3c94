#include "quorvane/server/files/file_upkeep.hpp"

#include <algorithm>
#include <numeric>
#include <system_error>

#include "quorvane/core/index/indexer.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/index/walker.hpp"
#include "quorvane/languages/registry.hpp"
#include "quorvane/server/files/workspace_paths.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;
using quorvane::Error;
using quorvane::Status;

namespace {

// The '/'-form text of a resolved path relative to the root ("" for the root).
std::string relative_text(const stdfs::path& resolved, const stdfs::path& root) { return answer_path(resolved, root); }

bool under(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

void forget_one_file(core::Store& store, core::SearchIndex* search, std::string_view path) {
    if (search) {
        (void)core::forget_file(store, *search, path);
    } else {
        (void)store.delete_file(path);
    }
}

// Forgets the file rows below `folder_text` (a resolved path's text).
quorvane::Status forget_files_below(core::Store& store, core::SearchIndex* search, const std::string& folder_text) {
    const auto rows = QV_TRY(store.list_files());
    for (const auto& row : rows) {
        if (under(row.path, folder_text)) forget_one_file(store, search, row.path);
    }
    return {};
}

// Removes the directory rows at and below a relative folder; the index tree
// shows every directory row, so rows of sub-folders must not outlive them.
void forget_directories_at(core::Store& store, const std::string& relative) {
    if (relative.empty()) return;
    if (auto rows = store.list_directories()) {
        for (const auto& row : *rows) {
            if (row.path != relative && under(row.path, relative)) (void)store.delete_directory(row.path);
        }
    }
    (void)store.delete_directory(relative);
}

}  // namespace

quorvane::Error workspace_root_refusal() { return core::refused_error("Can't delete the workspace root"); }

quorvane::Status delete_project_path(core::Store& store, core::SearchIndex* search, const stdfs::path& root,
                                     std::string_view client_path) {
    const stdfs::path resolved = QV_TRY(resolve_workspace_path(root, client_path));
    const std::string relative = relative_text(resolved, root);
    if (relative.empty()) return std::unexpected(workspace_root_refusal());
    QV_TRY(check_canonical_containment(root, resolved, client_path, false));
    // Removed through its folder held by the root's handle.
    auto held = hold_entry(root, resolved);
    if (!held && held.error().is(FileReason::Outside)) return std::unexpected(outside_workspace(client_path));
    const auto missing = [&] {
        return std::unexpected(core::not_found_error("Not found: " + std::string(client_path)));
    };
    if (!held) return missing();
    const stdfs::path through = held->through();

    std::error_code ec;
    const auto status = stdfs::symlink_status(through, ec);
    if (ec || !stdfs::exists(status)) return missing();
    const std::string text = core::path_text(resolved);
    if (stdfs::is_directory(status)) {
        stdfs::remove_all(through, ec);
        if (ec) {
            return std::unexpected(
                core::other_error("Failed to delete directory " + std::string(client_path) + ": " + ec.message()));
        }
        QV_TRY(forget_files_below(store, search, text));
        forget_directories_at(store, relative);
        return {};
    }
    stdfs::remove(through, ec);
    if (ec) {
        return std::unexpected(
            core::other_error("Failed to delete file " + std::string(client_path) + ": " + ec.message()));
    }
    forget_one_file(store, search, text);
    return {};
}

std::vector<std::size_t> delete_batch_order(const stdfs::path& root, std::span<const std::string> paths) {
    std::vector<std::size_t> depth(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto resolved = core::project_relative_path(root, paths[i]);
        const std::string counted = resolved ? relative_text(*resolved, root) : paths[i];
        depth[i] = static_cast<std::size_t>(std::count(counted.begin(), counted.end(), '/'));
    }
    std::vector<std::size_t> order(paths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] > depth[b]; });
    return order;
}

void forget_index_path(core::Store& store, core::SearchIndex* search, const stdfs::path& root,
                       const stdfs::path& old_path, bool is_directory) {
    const std::string text = core::path_text(old_path);
    if (is_directory) {
        (void)forget_files_below(store, search, text);
        forget_directories_at(store, relative_text(old_path, root));
    } else {
        forget_one_file(store, search, text);
    }
}

void index_new_path(core::Store& store, const stdfs::path& root, const stdfs::path& new_path, core::EventSink& events,
                    bool is_directory) {
    auto search = open_search_index(root);
    const auto& registry = languages::language_registry();
    const auto publish = [&events](const core::CoreEvent& event) { events.publish(event); };
    if (!is_directory) {
        if (search) (void)core::reindex_file(new_path, store, *search, registry, publish);
        return;
    }
    const std::string relative = relative_text(new_path, root);
    if (relative.empty() || !store.ensure_directory_chain(relative)) return;
    const auto scan = core::scan_index_tree(new_path, registry);
    if (scan.root_error) return;
    for (const auto& folder : scan.directories) {
        const std::string folder_relative = relative_text(folder, root);
        if (!folder_relative.empty()) (void)store.ensure_directory_chain(folder_relative);
    }
    if (!search) return;
    for (const auto& file : scan.files) (void)core::reindex_file(file.path, store, *search, registry, publish);
}

void reconcile_changed_paths(core::Store& store, const stdfs::path& root, const core::ChangedPaths& changed,
                             core::EventSink& events) {
    auto search = open_search_index(root);
    core::SearchIndex* index = search ? &*search : nullptr;
    const auto type_of = [](const stdfs::path& path) {
        std::error_code ec;
        return stdfs::symlink_status(path, ec).type();
    };
    for (const auto& relative : changed.directories) {
        if (relative.empty()) continue;
        const stdfs::path folder = root / relative;
        if (type_of(folder) == stdfs::file_type::directory) {
            (void)store.ensure_directory_chain(relative);
        } else {
            (void)forget_files_below(store, index, core::path_text(folder));
            forget_directories_at(store, relative);
        }
    }
    const auto& registry = languages::language_registry();
    const auto publish = [&events](const core::CoreEvent& event) { events.publish(event); };
    for (const auto& stored : changed.files) {
        if (type_of(stored) == stdfs::file_type::regular) {
            if (index) (void)core::reindex_file(stored, store, *index, registry, publish);
        } else {
            forget_one_file(store, index, stored);
        }
    }
}

quorvane::Status copy_tree_keeping_links(const stdfs::path& source, const stdfs::path& target) {
    const auto failed = [](const std::error_code& ec) { return std::unexpected(core::other_error(ec.message())); };
    std::error_code ec;
    stdfs::create_directories(target, ec);
    if (ec) return failed(ec);
    stdfs::directory_iterator it(source, ec);
    if (ec) return failed(ec);
    for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
        const stdfs::path from = it->path();
        const stdfs::path to = target / from.filename();
        const auto status = stdfs::symlink_status(from, ec);
        if (ec) return failed(ec);
        if (stdfs::is_symlink(status)) {
            stdfs::copy_symlink(from, to, ec);
        } else if (stdfs::is_directory(status)) {
            QV_TRY(copy_tree_keeping_links(from, to));
        } else {
            stdfs::copy_file(from, to, stdfs::copy_options::none, ec);
        }
        if (ec) return failed(ec);
    }
    if (ec) return failed(ec);
    return {};
}

}  // namespace quorvane::server
