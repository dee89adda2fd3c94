#pragma once
// The walker of dir_walker.hpp taken one folder at a time. What a folder
// keeps depends only on the rules of the folders that hold it, so a folder
// can be listed on any thread once its parent's listing has handed it out:
// walks that spread folders over threads (code_grep) get the same entries,
// and put them in walk order by each folder's place in its parent's listing.
#include <quorvane/fs/dir_walker.hpp>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvane::fs {

struct DirMatchers;
struct OpenFolder;  // a listed folder, held open while folders in it are yet to be listed

// A folder the walk enters, with the rules of the folders above it. Never
// changed once made, so it is shared between threads freely.
class WalkFolder {
public:
    const std::filesystem::path& path() const { return path_; }
    std::size_t depth() const { return depth_; }

private:
    friend class FolderWalk;
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        bool operator==(const Identity&) const = default;
    };

    std::filesystem::path path_;      // as the walk joins it
    std::filesystem::path abs_path_;  // what the ignore rules see
    std::size_t depth_ = 0;
    std::vector<std::shared_ptr<const DirMatchers>> above_;  // outermost first
    std::vector<Identity> walking_;                          // this folder and those holding it, with follow_links
    std::vector<WalkerItem> errors_;                         // reported when the folder is listed, before its entries
    // The holding folder as it was listed: the folder is opened by its name
    // in there, never by its path, so a folder swapped for a link after the
    // listing is not walked. None for the root and with follow_links.
    std::shared_ptr<const OpenFolder> parent_dir_;
};

// One entry of a folder's listing (or an error met there) and, for a folder
// the walk enters, that folder.
struct ListedEntry {
    WalkerItem item;
    std::shared_ptr<const WalkFolder> folder;
};

class FolderWalk {
public:
    // Reads the global excludes file and the rules of the folders above the
    // root. `builder` must outlive the walk.
    explicit FolderWalk(const WalkerBuilder& builder);

    // The root's entry (the first item of every walk, or the error that ends
    // it), with the root as `folder` when the walk enters it.
    const ListedEntry& root() const { return root_; }

    // Lists `folder`: its ignore-file errors, then each kept entry and each
    // error in the order the file system lists them, handed to `emit` until
    // it answers false. Safe to call for many folders at once.
    void list(const WalkFolder& folder, const std::function<bool(ListedEntry)>& emit) const;

private:
    enum class OverrideDecision { None, Walk, Skip };

    OverrideDecision override_decision(const std::filesystem::path& abs_path, bool is_dir) const;
    std::filesystem::file_type followed_type(const std::filesystem::path& link, const WalkFolder& folder) const;
    std::shared_ptr<const DirMatchers> load_rules(const std::filesystem::path& abs_folder,
                                                  std::vector<WalkerItem>& errors) const;
    std::shared_ptr<WalkFolder> enter(const WalkFolder* parent, std::filesystem::path path,
                                      std::filesystem::path abs_path, std::size_t depth) const;

    const WalkerBuilder& builder_;
    std::filesystem::path abs_root_;
    std::shared_ptr<const GitignoreMatcher> global_;  // with the global rules on
    ListedEntry root_;
};

}  // namespace quorvane::fs
