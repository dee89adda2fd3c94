/*
 * Turns the store's flat lists of directories and files into one nested folder tree with error
 * totals. The rows become entries keyed by path, are sorted, and are then inserted one by one
 * under a single top node. A last recursive pass orders each level and adds up the errors; it has
 * to follow the inserts, since folders carry a count of 0 until then.
 */
#include "quorvane/core/graph/file_tree.hpp"

#include <algorithm>
#include <string_view>

#include "quorvane/base/text.hpp"
#include "quorvane/core/path.hpp"

namespace quorvane::core {
namespace {

struct TreeEntry {
    std::string path;  // root-relative
    bool is_folder = false;
    std::optional<std::string> language;
    std::uint64_t errors = 0;
};

// Matches folders only, so a file of the same name is never given children. The pointer aims into
// the list and holds only until that list grows.
FileTreeNode* find_folder(std::vector<FileTreeNode>& list, std::string_view name) {
    for (auto& node : list) {
        if (node.is_folder && node.name == name) return &node;
    }
    return nullptr;
}

void insert_entry(std::vector<FileTreeNode>& children, const TreeEntry& entry) {
    std::vector<FileTreeNode>* level = &children;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = entry.path.find('/', start);
        const std::string component =
            entry.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) {
            // A folder listed twice is kept once; a file is added each time it is listed.
            if (entry.is_folder) {
                if (!find_folder(*level, component)) {
                    level->push_back(FileTreeNode{true, entry.path, component, std::nullopt, {}, 0});
                }
            } else {
                level->push_back(FileTreeNode{false, entry.path, component, entry.language, {}, entry.errors});
            }
            return;
        }
        FileTreeNode* folder = find_folder(*level, component);
        if (!folder) {
            // The id is the path up to this slash, the same id the folder's own entry would give
            // it.
            level->push_back(FileTreeNode{true, entry.path.substr(0, slash), component, std::nullopt, {}, 0});
            folder = &level->back();
        }
        level = &folder->children;
        start = slash + 1;
    }
}

// Orders every level and sums the counts from the leaves up.
std::uint64_t finish(std::vector<FileTreeNode>& children) {
    std::vector<std::pair<std::string, FileTreeNode>> keyed;
    keyed.reserve(children.size());
    for (auto& node : children) keyed.emplace_back(base::to_lower(node.name), std::move(node));
    // Folders come first, then names without regard to case: a.cpp precedes B.cpp. Names that
    // differ only in case keep the order they were inserted in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.is_folder != b.second.is_folder) return a.second.is_folder;
        return a.first < b.first;
    });
    std::uint64_t total = 0;
    children.clear();
    for (auto& [key, node] : keyed) {
        if (node.is_folder) node.error_count = finish(node.children);
        total += node.error_count;
        children.push_back(std::move(node));
    }
    return total;
}

std::string root_name(const std::filesystem::path& root) {
    // /work/app/ yields app; a bare / leaves nothing and falls back to PROJECT.
    std::string text = to_slash_path(path_text(root));
    while (!text.empty() && text.back() == '/') text.pop_back();
    const auto slash = text.rfind('/');
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    return last.empty() ? "PROJECT" : last;
}

}  // namespace

nlohmann::json FileTreeNode::to_json() const {
    nlohmann::json out;
    out["id"] = id;
    out["name"] = name;
    out["error_count"] = error_count;
    if (is_folder) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& child : children) list.push_back(child.to_json());
        out["children"] = std::move(list);
    } else {
        out["language"] = language ? nlohmann::json(*language) : nlohmann::json(nullptr);
    }
    return out;
}

Result<std::vector<FileTreeNode>> index_file_tree(Store& store) {
    const auto root = QV_TRY(store.project_root());
    const auto files = QV_TRY(store.list_files());
    const auto directories = QV_TRY(store.list_directories());
    const auto counts = QV_TRY(store.diagnostic_counts());

    std::vector<TreeEntry> entries;
    entries.reserve(files.size() + directories.size());
    for (const auto& dir : directories) entries.push_back(TreeEntry{dir.path, true, std::nullopt, 0});
    for (const auto& file : files) {
        // The counts are looked up by the stored path, so this comes before the root is stripped
        // from it.
        auto count = counts.find(file.path);
        const std::uint64_t errors = count == counts.end() ? 0 : static_cast<std::uint64_t>(count->second);
        entries.push_back(TreeEntry{strip_project_root(file.path, root), false, file.language, errors});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });

    FileTreeNode top{true, ".", root_name(root), std::nullopt, {}, 0};
    for (const auto& entry : entries) {
        // An empty path would be the root itself, which the top node already stands for.
        if (!entry.path.empty()) insert_entry(top.children, entry);
    }
    top.error_count = finish(top.children);
    return std::vector<FileTreeNode>{std::move(top)};
}

}  // namespace quorvane::core
