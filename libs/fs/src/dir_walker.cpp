#include "quorvane/fs/dir_walker.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvane::fs {
namespace stdfs = std::filesystem;
namespace {

std::string error_text(const stdfs::path& path, const std::error_code& ec) {
    return path.string() + ": " + ec.message();
}

// A folder's identity, to notice a link that leads back into the walk.
struct FolderId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FolderId&) const = default;
};

std::optional<FolderId> folder_id(const stdfs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
}

// The entry type from the listing itself where the file system gives one, so
// a walk costs no stat per entry; an lstat otherwise.
stdfs::file_type entry_type(const dirent& entry, const stdfs::path& path, std::error_code& ec) {
    switch (entry.d_type) {
        case DT_DIR:
            return stdfs::file_type::directory;
        case DT_REG:
            return stdfs::file_type::regular;
        case DT_LNK:
            return stdfs::file_type::symlink;
        case DT_FIFO:
            return stdfs::file_type::fifo;
        case DT_SOCK:
            return stdfs::file_type::socket;
        case DT_CHR:
            return stdfs::file_type::character;
        case DT_BLK:
            return stdfs::file_type::block;
        default:
            return stdfs::symlink_status(path, ec).type();
    }
}

// A folder's listing in the order the system gives it, without "." and "..".
class Listing {
public:
    explicit Listing(const stdfs::path& dir) : dir_(::opendir(dir.c_str())) {
        if (!dir_) error_ = std::error_code(errno, std::generic_category());
    }
    ~Listing() {
        if (dir_) ::closedir(dir_);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    const std::error_code& error() const { return error_; }

    // The next entry; null at the end or on an error (then error() says which).
    const dirent* next() {
        if (!dir_) return nullptr;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir_);
            if (!entry) {
                if (errno != 0) error_ = std::error_code(errno, std::generic_category());
                return nullptr;
            }
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") return entry;
        }
    }

private:
    DIR* dir_;
    std::error_code error_;
};

struct WalkLimits {
    std::optional<std::size_t> max_depth;
    bool follow_links = false;
};

// What the override globs say of one entry.
enum class OverrideDecision { None, Walk, Skip };

class WalkRun {
public:
    WalkRun(const WalkerBuilder& b, bool hidden, IgnoreFiles files, bool parents, bool require_git, bool global,
            WalkLimits limits, const std::function<bool(const WalkerEntry&)>& keep,
            const GitignoreMatcher& overrides, bool overrides_select, const std::function<bool(WalkerItem)>& visit)
        : builder_(b), hidden_(hidden), files_(files), parents_(parents), require_git_(require_git),
          use_global_(global), limits_(limits), keep_(keep), overrides_(overrides),
          overrides_select_(overrides_select), visit_(visit) {}

    void run() {
        const stdfs::path& root = builder_.root();
        std::error_code ec;
        auto st = stdfs::symlink_status(root, ec);
        if (ec || !stdfs::exists(st)) {
            const auto err = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
            visit_item(std::unexpected(FsError{FsError::Kind::Root, root, error_text(root, err)}));
            return;
        }
        if (stdfs::is_symlink(st)) {
            st = stdfs::status(root, ec);
            if (ec) {
                visit_item(std::unexpected(FsError{FsError::Kind::Root, root, error_text(root, ec)}));
                return;
            }
        }
        visit_item(WalkerEntry{root, 0, st.type()});
        if (stopped_ || !stdfs::is_directory(st)) return;
        if (limits_.max_depth && *limits_.max_depth == 0) return;

        if (use_global_) global_ = load_global_excludes();
        // Entries are matched by their absolute text, so every folder's rules
        // see them relative to that folder, the root's parents included.
        const stdfs::path abs_root = stdfs::absolute(root, ec).lexically_normal();
        abs_root_ = ec ? root : abs_root;
        if (parents_ && !ec) {
            std::vector<stdfs::path> above;
            for (auto p = abs_root.parent_path(); !p.empty(); p = p.parent_path()) {
                above.push_back(p);
                if (p == p.parent_path()) break;
            }
            for (auto it = above.rbegin(); it != above.rend(); ++it) push_folder(*it);
        }
        descend(root, ec ? root : abs_root, 0);
    }

private:
    // The override globs are relative to the root, so they see the entry's
    // path without it.
    OverrideDecision override_decision(const stdfs::path& abs_path, bool is_dir) const {
        if (overrides_.empty()) return OverrideDecision::None;
        switch (overrides_.match_relative(abs_path.lexically_relative(abs_root_).generic_string(), is_dir)) {
            case IgnoreMatch::Ignore: return OverrideDecision::Walk;  // a plain glob matched
            case IgnoreMatch::Whitelist: return OverrideDecision::Skip;  // a "!glob" matched
            case IgnoreMatch::None: break;
        }
        return overrides_select_ && !is_dir ? OverrideDecision::Skip : OverrideDecision::None;
    }

    void visit_item(WalkerItem item) {
        if (!stopped_ && !visit_(std::move(item))) stopped_ = true;
    }

    // The type a link's entry is reported with when links are followed.
    stdfs::file_type followed_type(const stdfs::path& link) const {
        std::error_code ec;
        const auto target = stdfs::status(link, ec);
        if (ec) return stdfs::file_type::symlink;
        if (!stdfs::is_directory(target)) return target.type();
        const auto id = folder_id(link);
        if (!id || std::find(walking_.begin(), walking_.end(), *id) != walking_.end()) return stdfs::file_type::symlink;
        return stdfs::file_type::directory;
    }

    void push_folder(const stdfs::path& abs_folder) {
        std::vector<std::string> errors;
        owned_.push_back(std::make_unique<DirMatchers>(load_dir_matchers(abs_folder, files_, &errors)));
        chain_.push_back(owned_.back().get());
        for (auto& e : errors) {
            visit_item(std::unexpected(FsError{FsError::Kind::IgnoreFile, abs_folder, std::move(e)}));
        }
    }

    void pop_folder() {
        chain_.pop_back();
        owned_.pop_back();
    }

    void descend(const stdfs::path& dir, const stdfs::path& abs_dir, std::size_t depth) {
        push_folder(abs_dir);
        if (limits_.follow_links) walking_.push_back(folder_id(dir).value_or(FolderId{}));
        walk_listing(dir, abs_dir, depth);
        if (limits_.follow_links) walking_.pop_back();
        pop_folder();
    }

    void walk_listing(const stdfs::path& dir, const stdfs::path& abs_dir, std::size_t depth) {
        Listing listing(dir);
        if (listing.error()) {
            visit_item(std::unexpected(FsError{FsError::Kind::ListDir, dir, error_text(dir, listing.error())}));
            return;
        }
        const bool enter_folders = !limits_.max_depth || depth + 1 < *limits_.max_depth;
        while (!stopped_) {
            const dirent* de = listing.next();
            if (!de) break;
            const stdfs::path name(de->d_name);
            const stdfs::path path = dir / name;
            std::error_code tec;
            auto type = entry_type(*de, path, tec);
            if (tec) {
                visit_item(std::unexpected(FsError{FsError::Kind::Entry, path, error_text(path, tec)}));
                continue;
            }
            if (limits_.follow_links && type == stdfs::file_type::symlink) type = followed_type(path);
            const bool is_dir = type == stdfs::file_type::directory;
            const stdfs::path abs_path = abs_dir / name;
            const OverrideDecision forced = override_decision(abs_path, is_dir);
            if (forced == OverrideDecision::Skip) continue;
            if (forced == OverrideDecision::None) {
                // Built per entry: descending below grows (and may move) the chain.
                const IgnoreChain chain{chain_, use_global_ ? &global_ : nullptr, require_git_};
                const auto decision = decide_ignore(chain, abs_path.native(), is_dir);
                if (decision == IgnoreMatch::Ignore) continue;
                if (decision == IgnoreMatch::None && hidden_ && is_hidden_name(name.native())) continue;
            }
            WalkerEntry entry{path, depth + 1, type};
            if (keep_ && !keep_(entry)) continue;
            visit_item(std::move(entry));
            if (is_dir && enter_folders && !stopped_) descend(path, abs_path, depth + 1);
        }
        if (listing.error() && !stopped_) {
            visit_item(std::unexpected(FsError{FsError::Kind::ListDir, dir, error_text(dir, listing.error())}));
        }
    }

    const WalkerBuilder& builder_;
    bool hidden_;
    IgnoreFiles files_;
    bool parents_;
    bool require_git_;
    bool use_global_;
    WalkLimits limits_;
    const std::function<bool(const WalkerEntry&)>& keep_;
    const GitignoreMatcher& overrides_;
    bool overrides_select_;
    const std::function<bool(WalkerItem)>& visit_;
    stdfs::path abs_root_;
    bool stopped_ = false;
    std::vector<FolderId> walking_;  // the folders being walked, with follow_links
    GitignoreMatcher global_;
    std::vector<std::unique_ptr<DirMatchers>> owned_;
    std::vector<const DirMatchers*> chain_;
};

}  // namespace

WalkerBuilder::WalkerBuilder(stdfs::path root) : root_(std::move(root)) {}

WalkerBuilder& WalkerBuilder::hidden(bool yes) { hidden_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::ignore(bool yes) { ignore_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::git_ignore(bool yes) { git_ignore_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::git_exclude(bool yes) { git_exclude_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::git_global(bool yes) { git_global_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::parents(bool yes) { parents_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::require_git(bool yes) { require_git_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::max_depth(std::optional<std::size_t> depth) { max_depth_ = depth; return *this; }
WalkerBuilder& WalkerBuilder::follow_links(bool yes) { follow_links_ = yes; return *this; }

WalkerBuilder& WalkerBuilder::filter_entry(std::function<bool(const WalkerEntry&)> keep) {
    keep_ = std::move(keep);
    return *this;
}

WalkerBuilder& WalkerBuilder::overrides(const std::vector<std::string>& globs) {
    std::string text;
    overrides_select_ = false;
    for (const auto& glob : globs) {
        text += glob;
        text += '\n';
        if (!glob.starts_with('!') && !GitignoreMatcher::compile("", glob).empty()) overrides_select_ = true;
    }
    overrides_ = GitignoreMatcher::compile("", text);
    return *this;
}

void WalkerBuilder::walk(const std::function<void(WalkerItem)>& visit) const {
    walk_while([&visit](WalkerItem item) {
        visit(std::move(item));
        return true;
    });
}

void WalkerBuilder::walk_while(const std::function<bool(WalkerItem)>& visit) const {
    WalkRun run(*this, hidden_, IgnoreFiles{ignore_, git_ignore_, git_exclude_}, parents_, require_git_, git_global_,
                WalkLimits{max_depth_, follow_links_}, keep_, overrides_, overrides_select_, visit);
    run.run();
}

}  // namespace quorvane::fs
