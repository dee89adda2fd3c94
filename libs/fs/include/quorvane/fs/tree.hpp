#pragma once
// The files of a project walk arranged as a tree, for the file-tree routes.
#include <quorvane/fs/walk.hpp>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::fs {

// One node of the file tree: a file or a folder.
struct FileTreeNode {
    enum class Kind { File, Folder };
    Kind kind = Kind::Folder;
    std::string path;                      // relative, '/'-form; "." for the root
    std::string name;                      // the last path segment
    std::optional<std::string> extension;  // files only
    std::vector<FileTreeNode> children;    // folders only, in creation order

    bool operator==(const FileTreeNode&) const = default;
};

// Files: {"type": "file", "id", "name", "extension" (or null)};
// folders: {"type": "folder", "id", "name", "children"}.
void to_json(nlohmann::ordered_json& json, const FileTreeNode& node);

// The files of `walk_project(root)` as a tree under a root folder node (path
// ".", named after the last segment of `root` as passed, or "PROJECT").
// Folders appear only as parents of files; children follow the byte order of
// the files' relative paths, with no folders-first ordering.
Result<FileTreeNode> walk_file_list(const std::filesystem::path& root);

}  // namespace quorvane::fs
