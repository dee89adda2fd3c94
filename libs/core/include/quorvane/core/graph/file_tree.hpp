#pragma once
// The project as a tree of folders and files for the file panel, built from
// the project index alone (no disk access): every directory row and file row,
// each file's language and its number of diagnostics, folders summing their
// children's counts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/core_error.hpp"
#include "quorvane/core/store/store.hpp"

namespace quorvane::core {

// A folder (is_folder) or a file of the index tree.
struct FileTreeNode {
    bool is_folder = true;
    std::string id;                       // root-relative '/'-path; "." for the root
    std::string name;                     // the last component
    std::optional<std::string> language;  // files only
    std::vector<FileTreeNode> children;   // folders only
    std::uint64_t error_count = 0;

    bool operator==(const FileTreeNode&) const = default;

    // Folders {"children","error_count","id","name"}, files
    // {"error_count","id","language" (or null),"name"}; no kind member.
    nlohmann::json to_json() const;
};

// One root folder node (named after the root's last component, "PROJECT"
// without one) holding the tree: folders before files, each group ordered
// by lower-cased name (stable). Call with the store lock held; only store
// errors fail it (NotFound "project_root not set ..." without a root).
Result<std::vector<FileTreeNode>> index_file_tree(Store& store);

}  // namespace quorvane::core
