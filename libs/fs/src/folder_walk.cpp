/*
 * Lists a walk one folder at a time and decides which entries are kept and which folders are
 * entered. The constructor examines the root and loads the rules above it; list then opens a
 * folder, adds that folder's own rules to those handed down, and passes each kept entry through
 * the overrides, ignore rules, hidden rule and filter. A folder to be entered comes out as a
 * WalkFolder carrying all that its own listing needs, so a parent must be listed before its
 * children, while siblings can be listed in any order. Listings share only compiled rules and open
 * folder handles.
 */
#include "quorvane/fs/folder_walk.hpp"

#include "quorvane/fs/ignore_rules.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <system_error>
#include <utility>

namespace quorvane::fs {
namespace stdfs = std::filesystem;
namespace {

std::string error_text(const stdfs::path& path, const std::error_code& ec) {
    return path.string() + ": " + ec.message();
}

stdfs::file_type mode_type(mode_t mode) {
    if (S_ISDIR(mode)) return stdfs::file_type::directory;
    if (S_ISREG(mode)) return stdfs::file_type::regular;
    if (S_ISLNK(mode)) return stdfs::file_type::symlink;
    if (S_ISFIFO(mode)) return stdfs::file_type::fifo;
    if (S_ISSOCK(mode)) return stdfs::file_type::socket;
    if (S_ISCHR(mode)) return stdfs::file_type::character;
    if (S_ISBLK(mode)) return stdfs::file_type::block;
    return stdfs::file_type::unknown;
}

// The entry type from the listing itself where the file system gives one, so
// a walk costs no stat per entry; an lstat in the listed folder otherwise.
stdfs::file_type entry_type(const dirent& entry, int dir_fd, std::error_code& ec) {
    switch (entry.d_type) {
        case DT_DIR: return stdfs::file_type::directory;
        case DT_REG: return stdfs::file_type::regular;
        case DT_LNK: return stdfs::file_type::symlink;
        case DT_FIFO: return stdfs::file_type::fifo;
        case DT_SOCK: return stdfs::file_type::socket;
        case DT_CHR: return stdfs::file_type::character;
        case DT_BLK: return stdfs::file_type::block;
        default: {
            struct stat st {};
            if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ec = std::error_code(errno, std::generic_category());
                // The caller tells a failure by `ec`, not by the type; list reports it as an Entry
                // error and goes on with the next name.
                return stdfs::file_type::none;
            }
            return mode_type(st.st_mode);
        }
    }
}

}  // namespace

// An open folder. The listing's own descriptor is kept, so the folders in it
// can be opened by name after the listing has ended (on other threads too).
struct OpenFolder {
    explicit OpenFolder(DIR* dir) : dir(dir) {}
    // Closes the descriptor along with the stream. This runs when the last holder lets go: the
    // Listing, or a WalkFolder that still has to be opened by name in here.
    ~OpenFolder() { ::closedir(dir); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int fd() const { return ::dirfd(dir); }

    DIR* dir;
};

namespace {

// A folder's listing in the order the system gives it, without "." and "..".
// A folder in a listed one is opened by its name there and never through a
// link: one swapped for a link (or for anything but a folder) since its
// holder was listed is refused, and the walk leaves it out as it does links.
class Listing {
public:
    // Either `open_` is set or `error_` is; with no open folder, next() returns null at once.
    Listing(const stdfs::path& dir, const OpenFolder* parent) {
        // The root is opened by path and may be a link. With follow_links children come this way
        // too, since O_NOFOLLOW would turn down the links the walk is meant to enter.
        const int fd =
            parent ? ::openat(parent->fd(), dir.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                   : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            // O_NOFOLLOW and O_DIRECTORY give these two codes for a link or a non-folder. Without
            // a parent the same codes stay ordinary errors, which list reports as ListDir.
            refused_ = parent && (err == ELOOP || err == ENOTDIR);
            error_ = std::error_code(err, std::generic_category());
            return;
        }
        DIR* dir_stream = ::fdopendir(fd);
        if (!dir_stream) {
            // Read before close, which may change errno. The descriptor is closed here because
            // fdopendir takes it over only when it succeeds.
            error_ = std::error_code(errno, std::generic_category());
            ::close(fd);
            return;
        }
        open_ = std::make_shared<const OpenFolder>(dir_stream);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    const std::error_code& error() const { return error_; }
    // Not a folder (any more) where the holder's listing showed one.
    bool refused() const { return refused_; }
    const std::shared_ptr<const OpenFolder>& folder() const { return open_; }
    int fd() const { return open_->fd(); }

    // The next entry; null at the end or on an error (then error() says which).
    const dirent* next() {
        if (!open_) return nullptr;
        for (;;) {
            // readdir returns null both at the end and on failure, and leaves errno alone at the
            // end, so errno must be cleared before each call to tell them apart.
            errno = 0;
            const dirent* entry = ::readdir(open_->dir);
            if (!entry) {
                if (errno != 0) error_ = std::error_code(errno, std::generic_category());
                return nullptr;
            }
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") return entry;
        }
    }

private:
    std::shared_ptr<const OpenFolder> open_;
    std::error_code error_;
    bool refused_ = false;
};

}  // namespace

// `root_.folder` stays null when the root cannot be read, is not a folder, or the depth limit is
// 0; the walk then consists of the root's item alone.
FolderWalk::FolderWalk(const WalkerBuilder& builder) : builder_(builder) {
    const stdfs::path& root = builder_.root();
    std::error_code ec;
    auto st = stdfs::symlink_status(root, ec);
    if (ec || !stdfs::exists(st)) {
        // A missing root may show only in the status, without an error code, so one is supplied
        // for the message.
        const auto err = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
        root_.item = std::unexpected(walker_error(FsReason::Root, root, error_text(root, err)));
        return;
    }
    // A root that is a link is reported with its target's type, whatever follow_links says, so a
    // link to a folder is entered.
    if (stdfs::is_symlink(st)) {
        st = stdfs::status(root, ec);
        if (ec) {
            root_.item = std::unexpected(walker_error(FsReason::Root, root, error_text(root, ec)));
            return;
        }
    }
    root_.item = WalkerEntry{root, 0, st.type()};
    if (!stdfs::is_directory(st)) return;
    if (builder_.max_depth_ && *builder_.max_depth_ == 0) return;

    if (builder_.git_global_) global_ = std::make_shared<const GitignoreMatcher>(load_global_excludes());
    // Entries are matched by their absolute text, so every folder's rules
    // see them relative to that folder, the root's parents included.
    const stdfs::path abs_root = stdfs::absolute(root, ec).lexically_normal();
    // When no absolute path can be had, the root is matched as given and the rules above it are
    // not loaded.
    abs_root_ = ec ? root : abs_root;
    WalkFolder above_root;
    if (builder_.parents_ && !ec) {
        std::vector<stdfs::path> above;
        // Collected innermost first: /home/u/p gives /home/u, /home, /. The parent of "/" is "/"
        // itself, so the loop needs the break to end.
        for (auto p = abs_root.parent_path(); !p.empty(); p = p.parent_path()) {
            above.push_back(p);
            if (p == p.parent_path()) break;
        }
        // Reversed, because decide_ignore expects the outermost folder first.
        for (auto it = above.rbegin(); it != above.rend(); ++it) {
            above_root.above_.push_back(load_rules(*it, above_root.errors_));
        }
    }
    // `above_root` only gathers rules and errors. They move into the root's folder here, so errors
    // from ignore files above the root come out when the root is listed.
    auto folder = enter(&above_root, root, abs_root_, 0);
    folder->above_ = std::move(above_root.above_);
    folder->errors_ = std::move(above_root.errors_);
    root_.folder = std::move(folder);
}

std::shared_ptr<const DirMatchers> FolderWalk::load_rules(const stdfs::path& abs_folder,
                                                          std::vector<WalkerItem>& errors) const {
    std::vector<std::string> texts;
    auto rules = std::make_shared<const DirMatchers>(load_dir_matchers(
        abs_folder, IgnoreFiles{builder_.ignore_, builder_.git_ignore_, builder_.git_exclude_}, &texts));
    for (auto& text : texts) {
        errors.emplace_back(std::unexpected(walker_error(FsReason::IgnoreFile, abs_folder, std::move(text))));
    }
    return rules;
}

// Fills in the paths, the depth and the loop check's data; the caller still has to set the rules
// and the parent's handle before sharing the folder.
std::shared_ptr<WalkFolder> FolderWalk::enter(const WalkFolder* parent, stdfs::path path, stdfs::path abs_path,
                                              std::size_t depth) const {
    auto folder = std::make_shared<WalkFolder>();
    folder->path_ = std::move(path);
    folder->abs_path_ = std::move(abs_path);
    folder->depth_ = depth;
    if (builder_.follow_links_) {
        if (parent) folder->walking_ = parent->walking_;
        struct stat st {};
        const bool is_dir = ::stat(folder->path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        // Uses stat, not lstat, so a folder reached through a link is recorded as the folder it
        // leads to, which is what followed_type compares.
        folder->walking_.push_back(is_dir ? WalkFolder::Identity{st.st_dev, st.st_ino} : WalkFolder::Identity{});
    }
    return folder;
}

// The override globs are relative to the root, so they see the entry's path without it.
FolderWalk::OverrideDecision FolderWalk::override_decision(const stdfs::path& abs_path, bool is_dir) const {
    if (builder_.overrides_.empty()) return OverrideDecision::None;
    switch (builder_.overrides_.match_relative(abs_path.lexically_relative(abs_root_).generic_string(), is_dir)) {
        // The gitignore answers are read in reverse here: "Ignore" means that a glob without "!"
        // matched, which selects the entry.
        case IgnoreMatch::Ignore: return OverrideDecision::Walk;     // a plain glob matched
        case IgnoreMatch::Whitelist: return OverrideDecision::Skip;  // a "!glob" matched
        case IgnoreMatch::None: break;
    }
    // With the sole glob "*.rs", a.txt is skipped, but the folder src gets None and can still be
    // entered to reach src/a.rs.
    return builder_.overrides_select_ && !is_dir ? OverrideDecision::Skip : OverrideDecision::None;
}

// The type a link's entry is reported with when links are followed.
stdfs::file_type FolderWalk::followed_type(const stdfs::path& link, const WalkFolder& folder) const {
    std::error_code ec;
    const auto target = stdfs::status(link, ec);
    if (ec) return stdfs::file_type::symlink;
    if (!stdfs::is_directory(target)) return target.type();
    struct stat st {};
    if (::stat(link.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return stdfs::file_type::symlink;
    const WalkFolder::Identity id{st.st_dev, st.st_ino};
    // Only the folders on the way down to this one count. A link in /p/a to /p is a loop and stays
    // a symlink, so it is not entered; two links to one folder outside that chain are both walked.
    const bool loop = std::find(folder.walking_.begin(), folder.walking_.end(), id) != folder.walking_.end();
    return loop ? stdfs::file_type::symlink : stdfs::file_type::directory;
}

// What changes during a listing is held in locals, so threads can list different folders at once.
// The builder's filter is then called from those threads too and must allow for it.
void FolderWalk::list(const WalkFolder& folder, const std::function<bool(ListedEntry)>& emit) const {
    for (const auto& error : folder.errors_) {
        if (!emit(ListedEntry{error, nullptr})) return;
    }
    const stdfs::path& dir = folder.path_;
    Listing listing(dir, folder.parent_dir_.get());
    if (listing.refused()) return;
    std::vector<WalkerItem> own_errors;
    // Copies pointers, not compiled rules. The folder's own rules go last, as the nearest, and the
    // finished list is handed to each child.
    std::vector<std::shared_ptr<const DirMatchers>> rules = folder.above_;
    rules.push_back(load_rules(folder.abs_path_, own_errors));
    for (auto& error : own_errors) {
        if (!emit(ListedEntry{std::move(error), nullptr})) return;
    }
    // The chain holds only a view of these raw pointers, so `rules` and `chain_folders` must stay
    // unchanged while entries are decided.
    std::vector<const DirMatchers*> chain_folders;
    chain_folders.reserve(rules.size());
    for (const auto& r : rules) chain_folders.push_back(r.get());
    const IgnoreChain chain{chain_folders, global_.get(), builder_.require_git_};

    if (listing.error()) {
        emit(ListedEntry{std::unexpected(walker_error(FsReason::ListDir, dir, error_text(dir, listing.error()))),
                         nullptr});
        return;
    }
    const std::size_t depth = folder.depth_;
    const auto& max_depth = builder_.max_depth_;
    // With a limit of 1, the root at depth 0 gives 0 + 1 < 1, false: its children are listed but
    // not entered. With 2, they are entered.
    const bool enter_folders = !max_depth || depth + 1 < *max_depth;
    for (;;) {
        const dirent* de = listing.next();
        if (!de) break;
        // Copies the name, since the dirent may be overwritten by the next read.
        const stdfs::path name(de->d_name);
        stdfs::path path = dir / name;
        std::error_code tec;
        auto type = entry_type(*de, listing.fd(), tec);
        if (tec) {
            if (!emit(ListedEntry{std::unexpected(walker_error(FsReason::Entry, path, error_text(path, tec))),
                                  nullptr})) {
                return;
            }
            continue;
        }
        // Settled before any rule is asked, so a folder-only pattern such as "build/" also matches
        // a followed link to a folder.
        if (builder_.follow_links_ && type == stdfs::file_type::symlink) type = followed_type(path, folder);
        const bool is_dir = type == stdfs::file_type::directory;
        stdfs::path abs_path = folder.abs_path_ / name;
        const OverrideDecision forced = override_decision(abs_path, is_dir);
        if (forced == OverrideDecision::Skip) continue;
        // A forced Walk jumps over both the ignore files and the hidden rule, but not over the
        // filter below.
        if (forced == OverrideDecision::None) {
            const auto decision = decide_ignore(chain, abs_path.native(), is_dir);
            if (decision == IgnoreMatch::Ignore) continue;
            // Applies only when no ignore rule decided: a "!.github" line gives Whitelist and
            // keeps that folder although its name is hidden.
            if (decision == IgnoreMatch::None && builder_.hidden_ && is_hidden_name(name.native())) continue;
        }
        WalkerEntry entry{path, depth + 1, type};
        if (builder_.keep_ && !builder_.keep_(entry)) continue;
        std::shared_ptr<WalkFolder> child;
        if (is_dir && enter_folders) {
            // `path` can be moved because `entry` already has its own copy.
            child = enter(&folder, std::move(path), std::move(abs_path), depth + 1);
            child->above_ = rules;
            // Keeps this folder's descriptor open after the listing ends, until the last child
            // holding it is released.
            if (!builder_.follow_links_) child->parent_dir_ = listing.folder();
        }
        if (!emit(ListedEntry{std::move(entry), std::move(child)})) return;
    }
    // next() also returns null when reading fails midway; the entries already emitted stand, and
    // the error follows them as the last item.
    if (listing.error()) {
        emit(ListedEntry{std::unexpected(walker_error(FsReason::ListDir, dir, error_text(dir, listing.error()))),
                         nullptr});
    }
}

}  // namespace quorvane::fs
