/*
 * Builds a nested tree of files and folders from the flat result of a project walk and writes it
 * as JSON. Only files are inserted; folders arise from the segments of their paths, so a folder
 * without files does not show up. The paths are sorted before insertion, and that order decides
 * the order of the children.
 */
#include "quorvane/fs/tree.hpp"

#include <algorithm>
#include <functional>
#include <span>

#include "text.hpp"

namespace quorvane::fs {
namespace {

// Goes down one segment per call and reuses a folder of the same name if there is one. `segments`
// must not be empty; split_slash ensures this by returning at least one part.
void insert_tree_path(std::vector<FileTreeNode>& children, std::span<const std::string_view> segments,
                      const std::string& relative_path, const std::optional<std::string>& extension) {
    if (segments.size() == 1) {
        children.push_back(
            FileTreeNode{FileTreeNode::Kind::File, relative_path, std::string(segments[0]), extension, {}});
        return;
    }
    const std::string_view first = segments[0];
    for (auto& child : children) {
        if (child.kind == FileTreeNode::Kind::Folder && child.name == first) {
            insert_tree_path(child.children, segments.subspan(1), relative_path, extension);
            return;
        }
    }
    // The folder's path is the relative path up to and including `first`.
    std::size_t rest = 0;
    // Each later segment takes its length plus one slash off the end. For "src/a/b.txt" that is 2
    // + 6 = 8 of 11 characters, which leaves "src".
    for (const auto seg : segments.subspan(1)) rest += seg.size() + 1;
    FileTreeNode folder{FileTreeNode::Kind::Folder,
                        relative_path.substr(0, relative_path.size() - rest),
                        std::string(first),
                        std::nullopt,
                        {}};
    insert_tree_path(folder.children, segments.subspan(1), relative_path, extension);
    children.push_back(std::move(folder));
}

std::vector<std::string_view> split_slash(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto slash = text.find('/', start);
        // Empty parts are kept, so "a//b" gives "a", "" and "b". The folder path computed from
        // segment lengths relies on this.
        parts.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// The last segment of the root as the caller wrote it; "PROJECT" when it has
// none (the file-system root, or a path ending in "..").
std::string root_name(const std::filesystem::path& root) {
    std::string_view last;
    for (const auto part : split_slash(root.native())) {
        if (part.empty() || part == ".") continue;
        last = part;
    }
    if (last.empty() || last == "..") return "PROJECT";
    return detail::utf8_lossy(last);
}

}  // namespace

// Files carry an extension key, null when there is none, and folders carry children instead, even
// if the list is empty.
void to_json(nlohmann::ordered_json& json, const FileTreeNode& node) {
    json = nlohmann::ordered_json::object();
    if (node.kind == FileTreeNode::Kind::File) {
        json["type"] = "file";
        json["id"] = node.path;
        json["name"] = node.name;
        json["extension"] = node.extension ? nlohmann::ordered_json(*node.extension) : nlohmann::ordered_json(nullptr);
        return;
    }
    json["type"] = "folder";
    json["id"] = node.path;
    json["name"] = node.name;
    auto children = nlohmann::ordered_json::array();
    for (const auto& child : node.children) {
        nlohmann::ordered_json c;
        to_json(c, child);
        children.push_back(std::move(c));
    }
    json["children"] = std::move(children);
}

Result<FileTreeNode> walk_file_list(const std::filesystem::path& root) {
    auto entries = walk_project(root);
    if (!entries) return std::unexpected(entries.error());

    // These pointers refer into `entries`, which must stay unchanged until the tree is built.
    std::vector<const WalkEntry*> files;
    for (const auto& entry : *entries) {
        if (!entry.is_dir) files.push_back(&entry);
    }
    // The order is by bytes of the whole path, so "a.txt" comes before "a/b" because '.' sorts
    // before '/'.
    std::stable_sort(files.begin(), files.end(),
                     [](const WalkEntry* a, const WalkEntry* b) { return a->relative_path < b->relative_path; });

    FileTreeNode tree{FileTreeNode::Kind::Folder, ".", root_name(root), std::nullopt, {}};
    for (const WalkEntry* file : files) {
        const auto segments = split_slash(file->relative_path);
        insert_tree_path(tree.children, segments, file->relative_path, file->extension);
    }
    return tree;
}

}  // namespace quorvane::fs
