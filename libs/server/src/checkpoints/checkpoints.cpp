// The checkpoint repository: a bare git repository per project in its
// workspace folder, opened each time with the project root as work tree.
#include "quorvane/server/checkpoints/checkpoints.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include <git2/sys/odb_backend.h>

#include "checkpoints/checkpoints_git.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/fs/walk.hpp"

namespace quorvane::server {

namespace cd = checkpoints_detail;

namespace {

using cd::CommitPtr;
using cd::DiffPtr;
using cd::IndexPtr;
using cd::RepoPtr;
using cd::RevwalkPtr;
using cd::SignaturePtr;
using cd::TreePtr;

// Serialises all checkpoint work in the process.
std::mutex checkpoint_lock;

// A file that moves while it is staged fails the attempt with the
// file-system or the operating-system class; a busy tree (a build, a dev
// server) can do that several times in a row.
constexpr int kStagingAttempts = 10;
constexpr auto kStagingBackoff = std::chrono::milliseconds(20);
// How often a restore begins again when files come while it begins.
constexpr int kRestoreAttempts = 5;
// libgit2's work-tree walk refuses a folder nested this deep (the root's own
// entries are level 1): such folders are left out with all they hold.
constexpr std::size_t kLeftOutFolderLevel = 100;
constexpr const char* kCommitterName = "quorvane";
constexpr const char* kCommitterEmail = "checkpoints@quorvane.localhost";

auto log() { return base::logger("quorvane_server::modules::checkpoints"); }

std::unexpected<ApiError> git_fail(int code) {
    return std::unexpected(ApiError(cd::git_checkpoint_error(cd::last_git_failure(code))));
}

std::string oid_text(const git_oid& oid) {
    char buffer[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(buffer, sizeof buffer, &oid);
    return buffer;
}

bool head_file_exists(const std::filesystem::path& repo_dir) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(repo_dir / "HEAD", ec);
    return !ec && std::filesystem::exists(status);
}

std::unexpected<ApiError> base_fail(const Error& error) {
    return std::unexpected(ApiError(checkpoint_error(error.message)));
}

ApiResult<void> write_exclude_file(const std::filesystem::path& repo_dir, const std::filesystem::path& root) {
    if (auto made = base::ensure_private_dir(repo_dir / "info"); !made) return base_fail(made.error());
    const std::string text = checkpoint_ignore_defaults(fs::is_unity_project(root));
    if (auto written = base::write_file_atomic(repo_dir / "info" / "exclude", text, base::FileMode::secret()); !written)
        return base_fail(written.error());
    return {};
}

// A checkpoint keeps each file's bytes as they are, and a restore writes them
// back unchanged: the attribute rules of the checkpoint repository (which come
// before the project's own .gitattributes and the user's git settings) turn
// off the line-ending conversion of `text`, `eol` and `core.autocrlf`, the
// `$Id$` expansion and any filter driver. Without them a project whose
// .gitattributes says `* text=auto` got its CRLF files back with LF endings.
constexpr std::string_view kExactBytesAttributes = "* -text -ident -filter\n";

// Written on every open, so a repository made before the rule came gets it too.
ApiResult<void> keep_exact_bytes(const std::filesystem::path& repo_dir) {
    const auto file = repo_dir / "info" / "attributes";
    if (auto current = base::read_file(file, 4096); current && *current == kExactBytesAttributes) return {};
    if (auto made = base::ensure_private_dir(repo_dir / "info"); !made) return base_fail(made.error());
    if (auto written = base::write_file_atomic(file, kExactBytesAttributes, base::FileMode::secret()); !written)
        return base_fail(written.error());
    return {};
}

// The repository is the user's alone. Its folder is made 0700 before libgit2
// writes anything into it, and objects are written owner-only (the loose
// backend of open_repo); the few files libgit2 writes with its own modes (the
// index, HEAD, the references and their logs, the config) lose their group
// and other bits after every change, and never were reachable by others.
void keep_repository_private(const std::filesystem::path& repo_dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(repo_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const bool objects = it->path().filename() == "objects";
        base::restrict_to_owner(it->path(), !objects);
    }
    for (const char* folder : {"objects/info", "objects/pack"}) base::restrict_to_owner(repo_dir / folder, true);
}

ApiResult<RepoPtr> create_repo(const std::filesystem::path& repo_dir, const std::filesystem::path& root) {
    if (auto made = base::ensure_private_dir(repo_dir); !made) return base_fail(made.error());
    git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    options.flags = GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH;
    git_repository* raw = nullptr;
    if (int rc = git_repository_init_ext(&raw, repo_dir.c_str(), &options); rc < 0) return git_fail(rc);
    RepoPtr repo(raw);
    QV_TRY(write_exclude_file(repo_dir, root));
    keep_repository_private(repo_dir);
    return repo;
}

// Loose objects written owner-only: a backend of the repository's own
// objects folder, ahead of libgit2's default ones (loose 1, packed 2), so
// every write goes through it.
constexpr int kPrivateLoosePriority = 3;

ApiResult<void> write_objects_owner_only(git_repository* repo, const std::filesystem::path& repo_dir) {
    git_odb* raw = nullptr;
    if (int rc = git_repository_odb(&raw, repo); rc < 0) return git_fail(rc);
    std::unique_ptr<git_odb, cd::GitFree<git_odb_free>> odb(raw);
    git_odb_backend* loose = nullptr;
    if (int rc = git_odb_backend_loose(&loose, (repo_dir / "objects").c_str(), -1, 0, 0700, 0400); rc < 0)
        return git_fail(rc);
    if (int rc = git_odb_add_backend(odb.get(), loose, kPrivateLoosePriority); rc < 0) {
        loose->free(loose);
        return git_fail(rc);
    }
    return {};
}

// Makes the repository private again once the work that holds it is done
// (whether it succeeded or not).
class PrivateOnExit {
public:
    explicit PrivateOnExit(std::filesystem::path repo_dir) : repo_dir_(std::move(repo_dir)) {}
    ~PrivateOnExit() { keep_repository_private(repo_dir_); }
    PrivateOnExit(const PrivateOnExit&) = delete;
    PrivateOnExit& operator=(const PrivateOnExit&) = delete;

private:
    std::filesystem::path repo_dir_;
};

// The project's repository, created when it has none, with `root` as its
// work tree for this handle only (without one, for work that reads only the
// repository: the list stays readable while the project folder is gone).
ApiResult<RepoPtr> open_repo(const std::filesystem::path& root, bool with_work_tree = true) {
    cd::ensure_libgit2();
    auto repo_dir = QV_TRY(checkpoint_repo_dir(root));
    RepoPtr repo;
    if (!head_file_exists(repo_dir)) {
        repo = QV_TRY(create_repo(repo_dir, root));
    } else {
        git_repository* raw = nullptr;
        if (int rc = git_repository_open_ext(&raw, repo_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr); rc < 0)
            return git_fail(rc);
        repo.reset(raw);
    }
    QV_TRY(keep_exact_bytes(repo_dir));
    if (with_work_tree) {
        if (int rc = git_repository_set_workdir(repo.get(), root.c_str(), 0); rc < 0) return git_fail(rc);
    }
    QV_TRY(write_objects_owner_only(repo.get(), repo_dir));
    return repo;
}

// libgit2 offers a folder that holds a repository of its own (a cloned
// dependency, a submodule's checkout) as one untracked path ending in '/'.
// Adding it would fail the whole snapshot ("invalid path"), and a restore
// that removes untracked files would delete it with its history. Such folders
// are left out of snapshots and become ignored for the open handle. An empty
// folder is offered the same way; only one that holds a ".git" of its own
// (a folder, or the file a submodule's checkout has) is a repository.
bool is_nested_repository(git_repository* repo, std::string_view path) {
    if (path.empty() || path.back() != '/') return false;
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return false;
    std::error_code ec;
    const auto own_git = std::filesystem::symlink_status(std::filesystem::path(workdir) / path / ".git", ec);
    return !ec && std::filesystem::exists(own_git);
}

// libgit2's walk passes over an entry named ".git" in any case (".GIT",
// ".Git"), so a folder that holds one and no other file looks empty to it and
// is never in a checkpoint; a restore keeps it like a folder without a file.
bool holds_dot_git_spelling(int dir_fd) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() == 4 && std::ranges::equal(name, std::string_view(".git"), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool exists_in_work_tree(git_repository* repo, std::string_view path) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return true;
    struct stat info {};
    return ::lstat((std::string(workdir) + std::string(path)).c_str(), &info) == 0;
}

// True when the work-tree entry at `path` is a link, or a file this process
// may open for reading.
bool opens_for_reading(git_repository* repo, std::string_view path) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return true;
    const std::string file = std::string(workdir) + std::string(path);
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return true;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != EACCES && errno != EPERM;
    ::close(fd);
    return true;
}

void note_skipped(std::vector<CheckpointSkipped>& skipped, std::string_view path, std::string_view why) {
    std::string shown = base::utf8_lossy(path);
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    const CheckpointSkipped entry{std::move(shown), std::string(why)};
    if (std::find(skipped.begin(), skipped.end(), entry) == skipped.end()) skipped.push_back(entry);
}

// libgit2's refusal of a path it will never put in an index.
bool is_unstorable_name() {
    const git_error* last = git_error_last();
    return last != nullptr && last->klass == GIT_ERROR_INDEX && last->message != nullptr &&
           std::string_view(last->message).starts_with("invalid path");
}

struct StagingScan {
    git_repository* repo = nullptr;
    git_index* index = nullptr;
    std::vector<std::string> nested;  // left out and ignored for the handle: repositories, unstorable names
    std::vector<CheckpointSkipped>* skipped = nullptr;
    std::string moving;  // the file that changed at every read, when the staging gave up on it
};

// Called by libgit2 for each path it is about to stage (or to drop, for a
// file that is gone). A nested repository is left out. Each path is staged
// or dropped here, so that a file that vanishes between the listing and its
// reading is left out (and named) instead of failing the whole snapshot.
int stage_one_path(const char* path, const char*, void* payload) {
    auto& scan = *static_cast<StagingScan*>(payload);
    if (is_nested_repository(scan.repo, path)) {
        scan.nested.emplace_back(path);
        return 1;
    }
    const std::string_view name(path);
    if (name.empty() || name.back() == '/') return 0;
    if (!exists_in_work_tree(scan.repo, name)) {
        // A tracked file may have gone before the snapshot began (a plain
        // deletion); one that was not tracked was there when it was listed.
        std::size_t at = 0;
        if (git_index_find(&at, scan.index, path) != 0) note_skipped(*scan.skipped, name, kSkippedVanished);
        git_error_clear();
        if (git_index_remove_bypath(scan.index, path) < 0) git_error_clear();
        return 1;
    }
    // A file rewritten while it is read (or deleted and made again) gets
    // another read or two before the attempt gives up.
    constexpr int kReads = 3;
    for (int read = 1;; ++read) {
        const int rc = git_index_add_bypath(scan.index, path);
        if (rc >= 0) return 1;
        if (is_unstorable_name()) {
            // A name git keeps out of every index (".git.", "git~1", a ".GIT"
            // folder, as Windows and macOS would read them): left out and
            // named, and ignored for the handle like a nested repository, so
            // a restore never removes what no checkpoint can hold.
            git_error_clear();
            scan.nested.emplace_back(path);
            note_skipped(*scan.skipped, name, kSkippedUnstorable);
            return 1;
        }
        // Not found: gone when it was to be read, even if a new one stands there now.
        if (rc == GIT_ENOTFOUND || !exists_in_work_tree(scan.repo, name)) break;
        if (read == kReads) {
            // One that cannot be opened at all (no read permission) is no
            // file in motion: its own failure stands.
            if (opens_for_reading(scan.repo, name)) scan.moving = std::string(name);
            return rc;
        }
        git_error_clear();
    }
    git_error_clear();
    if (git_index_remove_bypath(scan.index, path) < 0) git_error_clear();
    note_skipped(*scan.skipped, name, kSkippedVanished);
    return 1;
}

bool same_time(const git_index_time& stored, const struct timespec& now) {
    if (stored.seconds != static_cast<std::int32_t>(now.tv_sec)) return false;
    // An index written without nanoseconds compares the seconds only.
    return stored.nanoseconds == 0 || stored.nanoseconds == static_cast<std::uint32_t>(now.tv_nsec);
}

bool at_or_after(const git_index_time& stored, const struct timespec& mark) {
    const auto seconds = static_cast<std::int32_t>(mark.tv_sec);
    return stored.seconds > seconds ||
           (stored.seconds == seconds && stored.nanoseconds >= static_cast<std::uint32_t>(mark.tv_nsec));
}

// Takes out of the index every entry whose file has changed, is gone, or
// may have changed unseen (written in the moment the index was): the walk
// then meets such a file as a new one and stages it through stage_one_path,
// instead of hashing it itself, which fails the whole walk when the file
// vanishes under it. An entry that an ignore rule covers stays: as a new
// file it would be left out.
void forget_unsettled_entries(git_repository* repo, git_index* index, const std::filesystem::path& index_file) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return;
    struct stat written {};
    const bool have_written = ::lstat(index_file.c_str(), &written) == 0;
    std::vector<std::string> unsettled;
    const std::size_t count = git_index_entrycount(index);
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry == nullptr || git_index_entry_stage(entry) != 0) continue;
        struct stat info {};
        if (::lstat((std::string(workdir) + entry->path).c_str(), &info) != 0) {
            unsettled.emplace_back(entry->path);
            continue;
        }
        const bool same = same_time(entry->mtime, info.st_mtim) && same_time(entry->ctime, info.st_ctim) &&
                          entry->file_size == static_cast<std::uint32_t>(info.st_size) &&
                          entry->ino == static_cast<std::uint32_t>(info.st_ino) &&
                          (entry->mode & S_IFMT) == (info.st_mode & S_IFMT);
        const bool racy = !have_written || at_or_after(entry->mtime, written.st_mtim);
        if (same && !racy) continue;
        int ignored = 0;
        if (git_ignore_path_is_ignored(&ignored, repo, entry->path) < 0) {
            git_error_clear();
            ignored = 1;
        }
        if (!ignored) unsettled.emplace_back(entry->path);
    }
    for (const auto& path : unsettled)
        if (git_index_remove_bypath(index, path.c_str()) < 0) git_error_clear();
}

bool is_nesting_too_deep(const Error& failure) { return failure.message.starts_with("directory nesting too deep"); }

bool is_moving_file(const Error& failure) {
    const int klass = cd::git_error_class(failure);
    return klass == GIT_ERROR_FILESYSTEM || klass == GIT_ERROR_OS;
}

// Collects the folders below `dir` (at `level`, the root being 0) that lie
// at the left-out level and that no ignore rule already keeps out. Links are
// never followed; a nested repository is not walked (libgit2 does not either).
void collect_deep_folders(git_repository* repo, int dir_fd, const std::string& rel, std::size_t level,
                          std::vector<std::string>& out) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            folder = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        if (!folder) continue;
        const std::string path = rel + std::string(name) + "/";
        int ignored = 0;
        if (git_ignore_path_is_ignored(&ignored, repo, path.c_str()) < 0) {
            git_error_clear();
            ignored = 0;
        }
        if (ignored) continue;
        if (level + 1 >= kLeftOutFolderLevel) {
            out.push_back(path);
            continue;
        }
        const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        struct stat own_git {};
        if (::fstatat(child, ".git", &own_git, AT_SYMLINK_NOFOLLOW) == 0) {
            ::close(child);
            continue;
        }
        collect_deep_folders(repo, child, path, level + 1, out);
    }
    ::closedir(dir);
}

// An ignore rule matching exactly the folder `path` ("a/b/") at the root;
// none for a name that no rule can spell (line breaks).
std::optional<std::string> anchored_ignore_rule(std::string_view path) {
    if (path.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    std::string rule = "/";
    for (char c : path) {
        if (std::string_view("\\*?[]!# ").find(c) != std::string_view::npos) rule += '\\';
        rule += c;
    }
    return rule;
}

// Makes each folder of `paths` ("a/b/") ignored for the open handle.
Result<void> ignore_for_the_handle(git_repository* repo, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        auto rule = anchored_ignore_rule(path);
        if (!rule) continue;  // the checkout's guard still keeps it
        if (int rc = git_ignore_add_rule(repo, rule->c_str()); rc < 0) return std::unexpected(cd::last_git_failure(rc));
    }
    return {};
}

// Leaves out, for this handle, every folder deeper than libgit2's walk goes,
// naming each in `skipped`.
Result<void> leave_out_deep_folders(git_repository* repo, std::vector<CheckpointSkipped>& skipped) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return {};
    const int root = ::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return {};
    std::vector<std::string> deep;
    collect_deep_folders(repo, root, "", 0, deep);
    for (const auto& path : deep) {
        if (auto rule = anchored_ignore_rule(path)) {
            if (int rc = git_ignore_add_rule(repo, rule->c_str()); rc < 0)
                return std::unexpected(cd::last_git_failure(rc));
        }
        note_skipped(skipped, path, kSkippedTooDeep);
    }
    return {};
}

// Runs `work` (a libgit2 walk of the work tree); when it meets a folder
// nested too deep, leaves such folders out and runs it once more.
template <typename Work>
auto with_deep_folders_left_out(git_repository* repo, std::vector<CheckpointSkipped>& skipped, Work&& work)
    -> decltype(work()) {
    auto first = work();
    if (first || !is_nesting_too_deep(first.error())) return first;
    if (auto left_out = leave_out_deep_folders(repo, skipped); !left_out) return std::unexpected(left_out.error());
    return work();
}

// True when every folder on the way to `path` (relative to `workdir`) is a
// folder of the work tree itself, no link to one elsewhere.
bool in_plain_folders(const std::string& workdir, const std::string& path) {
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        struct stat info {};
        if (::lstat((workdir + path.substr(0, slash)).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    }
    return true;
}

struct IgnoredScan {
    git_repository* repo = nullptr;
    git_index* index = nullptr;
    std::string workdir;
    std::vector<std::string> paths;
};

// Called by git_tree_walk for each entry of the tree a restore is about to
// write: a file of the work tree at one of its files' paths that the index
// does not hold after staging is one an ignore rule keeps out (or one that
// vanished). The checkout writes over such a file, so it is collected.
int collect_ignored_in_the_way(const char* folder, const git_tree_entry* entry, void* payload) {
    if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
    auto& scan = *static_cast<IgnoredScan*>(payload);
    std::string path = std::string(folder) + git_tree_entry_name(entry);
    if (git_index_get_bypath(scan.index, path.c_str(), 0) != nullptr) return 0;
    struct stat info {};
    if (::lstat((scan.workdir + path).c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) ||
        !in_plain_folders(scan.workdir, path))
        return 0;
    int ignored = 0;
    if (git_ignore_path_is_ignored(&ignored, scan.repo, path.c_str()) < 0) {
        git_error_clear();
        return 0;
    }
    if (ignored) scan.paths.push_back(std::move(path));
    return 0;
}

// Stages the ignored files of the work tree that restoring `restoring` would
// write over: the snapshot taken before a restore must hold every file the
// restore changes, or the user's ignored file (a .env written again after it
// was deleted and ignored) would be gone for good. One that vanishes
// meanwhile is left out, as in stage_one_path; one that is there but cannot
// be read fails the snapshot, and with it the restore.
Result<void> stage_ignored_in_the_way(git_repository* repo, git_index* index, const git_tree* restoring,
                                      std::vector<CheckpointSkipped>& skipped) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return {};
    IgnoredScan scan{repo, index, workdir, {}};
    if (int rc = git_tree_walk(restoring, GIT_TREEWALK_PRE, collect_ignored_in_the_way, &scan); rc < 0)
        return std::unexpected(cd::last_git_failure(rc));
    for (const auto& path : scan.paths) {
        const int rc = git_index_add_bypath(index, path.c_str());
        if (rc >= 0) continue;
        if (exists_in_work_tree(repo, path)) return std::unexpected(cd::last_git_failure(rc));
        git_error_clear();
        note_skipped(skipped, path, kSkippedVanished);
    }
    return {};
}

// Stages the whole work tree into the repository's index and writes it as a
// tree; before a restore of `restoring`, also the ignored files it would
// write over.
Result<git_oid> stage_work_tree(git_repository* repo, std::vector<CheckpointSkipped>& skipped,
                                const git_tree* restoring, std::string& moving) {
    git_index* raw = nullptr;
    if (int rc = git_repository_index(&raw, repo); rc < 0) return std::unexpected(cd::last_git_failure(rc));
    IndexPtr index(raw);
    char star[] = "*";
    char* patterns[] = {star};
    const git_strarray paths{patterns, 1};
    StagingScan scan{repo, index.get(), {}, &skipped, {}};
    git_oid tree_id{};
    int rc = git_index_read(index.get(), 1);
    if (rc >= 0) {
        const char* index_file = git_index_path(index.get());
        forget_unsettled_entries(repo, index.get(), index_file != nullptr ? index_file : "");
    }
    // Adding every path also drops the entries of files that are gone, so no
    // second pass over the index (whose fresh entries it would hash again) is needed.
    if (rc >= 0) rc = git_index_add_all(index.get(), &paths, GIT_INDEX_ADD_DEFAULT, stage_one_path, &scan);
    moving = scan.moving;
    if (rc < 0) return std::unexpected(cd::last_git_failure(rc));
    if (restoring != nullptr) QV_TRY(stage_ignored_in_the_way(repo, index.get(), restoring, skipped));
    rc = git_index_write_tree(&tree_id, index.get());
    if (rc >= 0) rc = git_index_write(index.get());
    if (rc < 0) return std::unexpected(cd::last_git_failure(rc));
    QV_TRY(ignore_for_the_handle(repo, scan.nested));
    return tree_id;
}

std::optional<CommitPtr> head_commit(git_repository* repo) {
    git_oid id{};
    if (git_reference_name_to_id(&id, repo, "HEAD") < 0) {
        git_error_clear();
        return std::nullopt;
    }
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &id) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return CommitPtr(raw);
}

struct SnapshotOutcome {
    std::string id;
    bool created = false;
    std::vector<CheckpointSkipped> skipped{};
};

// A checkpoint of the work tree; `restoring` is the tree of the restore it
// is taken before, if any (see stage_ignored_in_the_way). When it fails on
// a file that changed at every read of every attempt, `moving` names it.
ApiResult<SnapshotOutcome> snapshot(git_repository* repo, const CheckpointMeta& meta,
                                    const git_tree* restoring = nullptr, std::string* moving = nullptr) {
    git_oid tree_id{};
    std::vector<CheckpointSkipped> skipped;
    std::string changing;
    for (int attempt = 1;; ++attempt) {
        auto staged = with_deep_folders_left_out(repo, skipped,
                                                 [&] { return stage_work_tree(repo, skipped, restoring, changing); });
        if (staged) {
            tree_id = *staged;
            break;
        }
        // A file that changes or vanishes while it is read fails with the
        // file-system or the operating-system class.
        if (is_moving_file(staged.error()) && attempt < kStagingAttempts) {
            log()->warn("checkpoint: staging attempt {} hit a moving file ({}), retrying", attempt,
                        base::escape_control_chars(staged.error().message));
            std::this_thread::sleep_for(kStagingBackoff * attempt);
            continue;
        }
        if (moving != nullptr && is_moving_file(staged.error())) *moving = changing;
        return std::unexpected(ApiError(cd::git_checkpoint_error(staged.error())));
    }

    auto head = head_commit(repo);
    if (head && git_oid_equal(git_commit_tree_id(head->get()), &tree_id)) {
        return SnapshotOutcome{oid_text(*git_commit_id(head->get())), false, std::move(skipped)};
    }

    git_signature* raw_signature = nullptr;
    if (int rc = git_signature_now(&raw_signature, kCommitterName, kCommitterEmail); rc < 0) return git_fail(rc);
    SignaturePtr signature(raw_signature);
    git_tree* raw_tree = nullptr;
    if (int rc = git_tree_lookup(&raw_tree, repo, &tree_id); rc < 0) return git_fail(rc);
    TreePtr tree(raw_tree);
    const std::string message = checkpoint_message(meta);
    const git_commit* parents[1] = {head ? head->get() : nullptr};
    git_oid commit_id{};
    if (int rc = git_commit_create(&commit_id, repo, "HEAD", signature.get(), signature.get(), nullptr, message.c_str(),
                                   tree.get(), head ? 1 : 0, parents);
        rc < 0) {
        return git_fail(rc);
    }
    return SnapshotOutcome{oid_text(commit_id), true, std::move(skipped)};
}

ApiResult<CommitPtr> lookup_commit(git_repository* repo, const git_oid& id) {
    git_commit* raw = nullptr;
    if (int rc = git_commit_lookup(&raw, repo, &id); rc < 0) return git_fail(rc);
    return CommitPtr(raw);
}

ApiResult<CommitPtr> lookup_commit(git_repository* repo, const std::string& id_text) {
    git_oid id{};
    if (int rc = git_oid_fromstr(&id, id_text.c_str()); rc < 0) return git_fail(rc);
    return lookup_commit(repo, id);
}

// The commit a checkpoint id names. Only a full id in its written form (40
// lowercase hexadecimal digits) is looked up, as a commit id and nothing else:
// it is never read as an abbreviation or a revision expression. An id that
// names no commit of the repository is no checkpoint (NotFound).
ApiResult<CommitPtr> resolve(git_repository* repo, std::string_view id) {
    if (!is_checkpoint_id(id)) {
        return std::unexpected(
            ApiError::bad_request("Checkpoint error: \"" + base::utf8_lossy(id) + "\" is not a checkpoint id"));
    }
    git_oid oid{};
    if (int rc = git_oid_fromstrn(&oid, id.data(), id.size()); rc < 0) return git_fail(rc);
    git_commit* raw = nullptr;
    if (int rc = git_commit_lookup(&raw, repo, &oid); rc < 0) {
        if (rc == GIT_ENOTFOUND) {
            git_error_clear();
            return std::unexpected(
                ApiError::not_found("Checkpoint error: no checkpoint has the id " + std::string(id)));
        }
        return git_fail(rc);
    }
    return CommitPtr(raw);
}

// True when the folder `dir_fd` (closed here) holds no file, link or other
// entry but folders that hold none either.
bool holds_no_file(int dir_fd) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0 || !holds_no_file(child)) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// The checkout's planning pass calls this before it writes anything, for
// each untracked path it would remove: a repository of its own that no
// ignore rule could name stops the restore, and a folder that holds no file
// is noted (see keep_fileless_folders).
struct UntrackedPlan {
    git_repository* repo = nullptr;
    std::string kept_repository;
    std::vector<std::string> fileless;
    // For the checkout that writes: an untracked path that holds a file came
    // after the safety checkpoint, and so did an edit of a file it writes
    // over or removes; the safety checkpoint keeps neither, so each stops the
    // checkout before anything is written (named in `unkept`).
    bool stop_at_unkept = false;
    std::string unkept{};
};

std::unexpected<ApiError> refused_removal(const std::string& repository) {
    return std::unexpected(ApiError(checkpoint_error("the restore would remove \"" + base::utf8_lossy(repository) +
                                                     "\", a repository of its own; nothing was changed")));
}

// True when the work-tree entry at `path` no longer holds what `kept` (the
// entry of the safety checkpoint) has: written since. One that is gone holds
// nothing to lose.
bool written_since(git_repository* repo, const char* path, const git_diff_file& kept) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return false;
    const std::string file = std::string(workdir) + path;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return false;
    git_oid now{};
    if (S_ISREG(info.st_mode)) {
        if (git_odb_hashfile(&now, file.c_str(), GIT_OBJECT_BLOB) < 0) {
            git_error_clear();
            return true;
        }
    } else if (S_ISLNK(info.st_mode)) {
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(file.c_str(), target.data(), target.size());
        if (length < 0 || git_odb_hash(&now, target.data(), static_cast<std::size_t>(length), GIT_OBJECT_BLOB) < 0) {
            git_error_clear();
            return true;
        }
    } else if (S_ISDIR(info.st_mode)) {
        const int dir = ::open(file.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        return dir < 0 || !holds_no_file(dir);
    } else {
        return false;
    }
    return !git_oid_equal(&now, &kept.id);
}

int plan_untracked(git_checkout_notify_t why, const char* path, const git_diff_file* baseline, const git_diff_file*,
                   const git_diff_file*, void* payload) {
    auto& plan = *static_cast<UntrackedPlan*>(payload);
    if (path == nullptr) return 0;
    // A file the checkout writes over or removes that was edited since the
    // safety checkpoint: the edit is in no checkpoint.
    if (why == GIT_CHECKOUT_NOTIFY_DIRTY || why == GIT_CHECKOUT_NOTIFY_UPDATED) {
        if (!plan.stop_at_unkept || baseline == nullptr || git_oid_is_zero(&baseline->id) ||
            !written_since(plan.repo, path, *baseline))
            return 0;
        plan.unkept = path;
        return GIT_EUSER;
    }
    if (why != GIT_CHECKOUT_NOTIFY_UNTRACKED) return 0;
    if (is_nested_repository(plan.repo, path)) {
        plan.kept_repository = path;
        return GIT_EUSER;
    }
    const std::string_view name(path);
    const char* workdir = git_repository_workdir(plan.repo);
    if (name.empty() || workdir == nullptr) return 0;
    bool fileless = false;
    if (name.back() == '/') {
        const int dir = ::open((std::string(workdir) + path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        fileless = dir >= 0 && holds_no_file(dir);
        if (!fileless) {
            const int again =
                ::open((std::string(workdir) + path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            fileless = again >= 0 && holds_dot_git_spelling(again);
        }
        if (fileless) plan.fileless.emplace_back(path);
    }
    if (plan.stop_at_unkept && !fileless) {
        plan.unkept = path;
        return GIT_EUSER;
    }
    return 0;
}

// The first entry below the work-tree folder `rel` ("a/b/", open as
// `dir_fd`, closed here) that no checkpoint keeps: an ignored entry or a
// repository of its own. Files that are not ignored are in the safety
// checkpoint, and folders without a file hold nothing to lose.
std::optional<std::string> first_unkept_entry(git_repository* repo, int dir_fd, const std::string& rel) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return rel;
    }
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const std::string path = rel + std::string(name) + (child >= 0 ? "/" : "");
        int ignored = 0;
        if (git_ignore_path_is_ignored(&ignored, repo, path.c_str()) < 0) {
            git_error_clear();
            ignored = 1;
        }
        if (ignored || name == ".git") {
            if (child >= 0) ::close(child);
            found = path;
            break;
        }
        if (child >= 0 && (found = first_unkept_entry(repo, child, path))) break;
    }
    ::closedir(dir);
    return found;
}

struct FolderInTheWay {
    git_repository* repo = nullptr;
    std::string workdir;
    std::optional<std::string> unkept;
};

// Called by git_tree_walk for each file of the tree a restore writes: a
// folder of the work tree at its path must go for it.
int find_folder_in_the_way(const char* folder, const git_tree_entry* entry, void* payload) {
    if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
    auto& scan = *static_cast<FolderInTheWay*>(payload);
    const std::string path = std::string(folder) + git_tree_entry_name(entry);
    if (!in_plain_folders(scan.workdir, path)) return 0;
    const int dir = ::open((scan.workdir + path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return 0;
    scan.unkept = first_unkept_entry(scan.repo, dir, path + "/");
    return scan.unkept ? GIT_EUSER : 0;  // the first one found stops the walk
}

// A file of the checkpoint where a folder stands: the checkout removes the
// folder with whatever it holds (an ignored node_modules/ too), or fails
// part-way on what it may not remove (an ignored file), leaving the tree in
// neither state. Refused first, before anything changes, when that folder
// holds what no checkpoint keeps.
ApiResult<void> refuse_unkept_folders_in_the_way(git_repository* repo, const git_tree* tree) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return {};
    FolderInTheWay scan{repo, workdir, std::nullopt};
    if (int rc = git_tree_walk(tree, GIT_TREEWALK_PRE, find_folder_in_the_way, &scan); rc < 0 && !scan.unkept)
        return git_fail(rc);
    git_error_clear();
    if (!scan.unkept) return {};
    return std::unexpected(ApiError(checkpoint_error(
        "the restore would remove \"" + base::utf8_lossy(*scan.unkept) +
        "\", which no checkpoint keeps, to put back a file where its folder stands; move it away first; "
        "nothing was changed")));
}

// A checkpoint holds files, not folders: a restore cannot tell an empty
// folder that was there when the checkpoint was taken from one made since,
// so it removes none. A planning pass of the checkout (nothing written)
// finds the untracked folders it would remove that hold no file; they become
// ignored for the open handle, which the checkout then leaves alone. A
// repository of its own in the way refuses the restore here.
ApiResult<void> keep_fileless_folders(git_repository* repo, git_commit* target) {
    UntrackedPlan plan{repo, {}, {}};
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED | GIT_CHECKOUT_DRY_RUN;
    options.notify_flags = GIT_CHECKOUT_NOTIFY_UNTRACKED;
    options.notify_cb = plan_untracked;
    options.notify_payload = &plan;
    if (int rc = git_checkout_tree(repo, reinterpret_cast<const git_object*>(target), &options); rc < 0) {
        if (rc == GIT_EUSER && !plan.kept_repository.empty()) {
            git_error_clear();
            return refused_removal(plan.kept_repository);
        }
        return git_fail(rc);
    }
    if (auto kept = ignore_for_the_handle(repo, plan.fileless); !kept)
        return std::unexpected(ApiError(cd::git_checkpoint_error(kept.error())));
    return {};
}

CheckpointAction action_for(git_delta_t status) {
    switch (status) {
        case GIT_DELTA_ADDED:
        case GIT_DELTA_UNTRACKED: return CheckpointAction::Delete;
        case GIT_DELTA_DELETED: return CheckpointAction::Create;
        default: return CheckpointAction::Overwrite;
    }
}

// The difference between `tree` and the current work tree. A path whose
// kind changed (a file that became a link) is one change of that path, not
// a deletion and an addition of the same name.
// When the diff fails on a file that changed as it was read, `moving`
// names the file it was comparing.
ApiResult<DiffPtr> diff_to_work_tree(git_repository* repo, git_tree* tree, std::string* moving = nullptr) {
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_INCLUDE_TYPECHANGE;
    std::string comparing;
    options.progress_cb = [](const git_diff*, const char*, const char* new_path, void* payload) {
        *static_cast<std::string*>(payload) = new_path != nullptr ? new_path : "";
        return 0;
    };
    options.payload = &comparing;
    std::vector<CheckpointSkipped> left_out;
    auto made = with_deep_folders_left_out(repo, left_out, [&]() -> Result<DiffPtr> {
        git_diff* raw = nullptr;
        if (int rc = git_diff_tree_to_workdir_with_index(&raw, repo, tree, &options); rc < 0)
            return std::unexpected(cd::last_git_failure(rc));
        return DiffPtr(raw);
    });
    if (!made) {
        if (moving != nullptr && is_moving_file(made.error())) *moving = comparing;
        return std::unexpected(ApiError(cd::git_checkpoint_error(made.error())));
    }
    return std::move(*made);
}

// True when the work-tree file of a modified `delta` holds the checkpoint's
// entry again, bytes and mode. The diff goes through the index, which holds
// the last snapshot: a file whose bytes left the checkpoint's and came back
// after it (typed back by hand, an agent's edit undone, a restore stopped
// part-way) differs from the index and the index from the checkpoint, and
// libgit2 counts that as a change, though a restore has nothing to write.
bool back_to_the_checkpoint(git_repository* repo, const git_diff_delta& delta) {
    if (delta.status != GIT_DELTA_MODIFIED || delta.old_file.mode != delta.new_file.mode) return false;
    if ((delta.new_file.flags & GIT_DIFF_FLAG_VALID_ID) != 0)
        return git_oid_equal(&delta.old_file.id, &delta.new_file.id);
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr || delta.new_file.path == nullptr) return false;
    const std::string file = std::string(workdir) + delta.new_file.path;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    git_oid now{};
    if (git_odb_hashfile(&now, file.c_str(), GIT_OBJECT_BLOB) < 0) {
        git_error_clear();
        return false;
    }
    return git_oid_equal(&delta.old_file.id, &now);
}

// What turning the current work tree into the tree of `diff` changes, file by file.
// Tells the names git refuses to store (see stage_one_path) from the others,
// without touching the repository: entries go into the index of a handle of
// its own, which is never written. The first untracked path opens it.
class StorableNames {
public:
    explicit StorableNames(git_repository* repo) : repo_(repo) {}

    bool storable(const char* path) {
        if (!opened_) open();
        if (!index_) return true;
        git_index_entry entry{};
        entry.mode = GIT_FILEMODE_BLOB;
        entry.path = path;
        if (git_index_add(index_.get(), &entry) < 0) {
            const bool refused = is_unstorable_name();
            git_error_clear();
            return !refused;
        }
        if (git_index_remove(index_.get(), path, 0) < 0) git_error_clear();
        return true;
    }

private:
    void open() {
        opened_ = true;
        git_repository* raw = nullptr;
        if (git_repository_open_bare(&raw, git_repository_path(repo_)) < 0) return git_error_clear();
        own_.reset(raw);
        git_index* index = nullptr;
        if (git_repository_index(&index, own_.get()) < 0) return git_error_clear();
        index_.reset(index);
    }

    git_repository* repo_;
    bool opened_ = false;
    RepoPtr own_;
    IndexPtr index_;
};

std::vector<CheckpointChange> changes_of(git_repository* repo, git_diff* diff) {
    StorableNames names(repo);
    std::vector<CheckpointChange> changes;
    const std::size_t count = git_diff_num_deltas(diff);
    changes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (back_to_the_checkpoint(repo, *delta)) continue;
        const char* path = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
        // A restore never removes another repository (see is_nested_repository).
        if (delta->status == GIT_DELTA_UNTRACKED && path != nullptr && is_nested_repository(repo, path)) continue;
        // Nor a file no checkpoint can hold.
        if (delta->status == GIT_DELTA_UNTRACKED && path != nullptr && !names.storable(path)) continue;
        changes.push_back(
            {path != nullptr ? base::lossless_name_text(path) : std::string(), action_for(delta->status)});
    }
    return changes;
}

ApiResult<std::vector<CheckpointChange>> changes_to(git_repository* repo, git_tree* tree) {
    auto diff = QV_TRY(diff_to_work_tree(repo, tree));
    return changes_of(repo, diff.get());
}

// Gives the copy `copy` of a file described by `info` that file's owner and
// group where the server may (a server run as root over a user's folder),
// then its permission bits again, which a change of owner takes set-id bits off.
void keep_owner_of(const std::string& copy, const struct stat& info, std::error_code& ec) {
    const int fd = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return;
    }
    base::keep_owner(fd, info.st_uid, info.st_gid);
    if (::fchmod(fd, info.st_mode & 07777) != 0) ec.assign(errno, std::generic_category());
    ::close(fd);
}

// Gives the work-tree file `path` an inode of its own when it shares one
// (a hard link): a copy with the same bytes, permission bits and owner is
// put in its place, so the tree reads the same whatever happens next.
ApiResult<void> unshare_file(const std::string& workdir, const std::string& path) {
    const std::string file = workdir + path;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2) return {};
    const std::string copy = file + ".tmp." + base::random_hex(6);
    std::error_code ec;
    std::filesystem::copy_file(file, copy, ec);
    if (!ec) keep_owner_of(copy, info, ec);
    if (!ec) std::filesystem::rename(copy, file, ec);
    if (!ec) return {};
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    return std::unexpected(ApiError(checkpoint_error("could not give \"" + base::utf8_lossy(path) +
                                                     "\" a copy of its own before the restore: " + ec.message())));
}

// The checkout writes a changed file in place, through its inode: a file of
// the work tree that is a hard link (to a file outside the project, or to a
// package store's copy) would have that other file rewritten too. Each file
// the restore rewrites first gets an inode of its own. (A file that is not
// tracked, an ignored one the checkpoint has a file for, is removed and
// written anew by the checkout.)
ApiResult<void> unshare_rewritten_files(git_repository* repo, git_diff* diff) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return {};
    const std::size_t count = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (delta->status != GIT_DELTA_MODIFIED && delta->status != GIT_DELTA_TYPECHANGE) continue;
        if (back_to_the_checkpoint(repo, *delta)) continue;
        if (delta->new_file.path != nullptr) QV_TRY(unshare_file(workdir, delta->new_file.path));
    }
    return {};
}

struct SpecialFilesInTheWay {
    std::string workdir;
    std::optional<std::string> failed;
};

// Called by git_tree_walk for each entry of the tree a restore writes: a
// named pipe, a socket or a device node of the work tree at its path is one
// libgit2 never lists, so the checkout takes the path for free and opens the
// pipe to write the file into it (waiting for a reader for ever), or fails
// part-way making the folder. Such an entry holds no bytes a checkpoint could
// keep; it is removed for what the checkpoint has there.
int remove_special_file_in_the_way(const char* folder, const git_tree_entry* entry, void* payload) {
    auto& scan = *static_cast<SpecialFilesInTheWay*>(payload);
    const std::string path = std::string(folder) + git_tree_entry_name(entry);
    if (!in_plain_folders(scan.workdir, path)) return 0;
    struct stat info {};
    if (::lstat((scan.workdir + path).c_str(), &info) != 0) return 0;
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode)) return 0;
    if (::unlink((scan.workdir + path).c_str()) == 0 || errno == ENOENT) return 0;
    scan.failed = "could not remove \"" + base::utf8_lossy(path) +
                  "\", which is neither a file nor a folder, to put back what the checkpoint has there: " +
                  std::generic_category().message(errno);
    return GIT_EUSER;
}

ApiResult<void> remove_special_files_in_the_way(git_repository* repo, const git_tree* tree) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return {};
    SpecialFilesInTheWay scan{workdir, std::nullopt};
    const int rc = git_tree_walk(tree, GIT_TREEWALK_PRE, remove_special_file_in_the_way, &scan);
    if (scan.failed) {
        git_error_clear();
        return std::unexpected(ApiError(checkpoint_error(*scan.failed)));
    }
    if (rc < 0) return git_fail(rc);
    return {};
}

std::uint64_t count_files_changed(git_repository* repo, git_commit* commit) {
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit) < 0) {
        git_error_clear();
        return 0;
    }
    TreePtr tree(raw_tree);
    TreePtr parent_tree;
    if (git_commit_parentcount(commit) > 0) {
        git_commit* raw_parent = nullptr;
        if (git_commit_parent(&raw_parent, commit, 0) >= 0) {
            CommitPtr parent(raw_parent);
            git_tree* raw_parent_tree = nullptr;
            if (git_commit_tree(&raw_parent_tree, parent.get()) >= 0) parent_tree.reset(raw_parent_tree);
        }
        git_error_clear();
    }
    git_diff* raw_diff = nullptr;
    if (git_diff_tree_to_tree(&raw_diff, repo, parent_tree.get(), tree.get(), nullptr) < 0) {
        git_error_clear();
        return 0;
    }
    DiffPtr diff(raw_diff);
    return git_diff_num_deltas(diff.get());
}

CheckpointSummary summarize(git_repository* repo, git_commit* commit) {
    const char* message = git_commit_message(commit);
    CheckpointMeta meta = read_checkpoint_message(message != nullptr ? message : "");
    CheckpointSummary summary;
    summary.id = oid_text(*git_commit_id(commit));
    summary.label = std::move(meta.label);
    summary.kind = std::move(meta.kind);
    summary.conversation_id = std::move(meta.conversation_id);
    summary.turn_id = std::move(meta.turn_id);
    summary.restored_from = std::move(meta.restored_from);
    summary.created_at = static_cast<std::int64_t>(git_commit_time(commit)) * 1000;
    summary.files_changed = count_files_changed(repo, commit);
    return summary;
}

ApiResult<CheckpointSummary> summarize_id(git_repository* repo, const std::string& id) {
    auto commit = QV_TRY(lookup_commit(repo, id));
    return summarize(repo, commit.get());
}

ApiResult<TreePtr> tree_of(git_commit* commit) {
    git_tree* raw = nullptr;
    if (int rc = git_commit_tree(&raw, commit); rc < 0) return git_fail(rc);
    return TreePtr(raw);
}

}  // namespace

ApiResult<std::vector<CheckpointSummary>> checkpoints_list(const std::filesystem::path& root, std::size_t limit) {
    std::lock_guard lock(checkpoint_lock);
    auto repo = QV_TRY(open_repo(root, /*with_work_tree=*/false));
    std::vector<CheckpointSummary> list;
    if (!head_commit(repo.get())) return list;

    git_revwalk* raw = nullptr;
    if (int rc = git_revwalk_new(&raw, repo.get()); rc < 0) return git_fail(rc);
    RevwalkPtr walk(raw);
    if (int rc = git_revwalk_push_head(walk.get()); rc < 0) return git_fail(rc);
    git_oid id{};
    while (list.size() < limit) {
        int rc = git_revwalk_next(&id, walk.get());
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) return git_fail(rc);
        auto commit = QV_TRY(lookup_commit(repo.get(), id));
        list.push_back(summarize(repo.get(), commit.get()));
    }
    git_error_clear();
    return list;
}

ApiResult<CheckpointCreated> checkpoints_create(const std::filesystem::path& root, const CheckpointMeta& meta) {
    std::lock_guard lock(checkpoint_lock);
    PrivateOnExit keep_private(QV_TRY(checkpoint_repo_dir(root)));
    auto repo = QV_TRY(open_repo(root));
    // A file that changed at every read of every attempt (a log written line
    // by line, an output rewritten in a loop) has no one state to keep: the
    // take is refused, naming it, as a restore that meets one is.
    std::string moving;
    auto made = snapshot(repo.get(), meta, nullptr, &moving);
    if (!made && !moving.empty()) {
        return std::unexpected(ApiError::conflict(
            "Checkpoint error: \"" + base::utf8_lossy(moving) +
            "\" was written while the checkpoint was taken, and writes kept coming; no checkpoint was made; take it "
            "again once they end"));
    }
    auto outcome = QV_TRY(std::move(made));
    auto summary = QV_TRY(summarize_id(repo.get(), outcome.id));
    if (!outcome.skipped.empty()) log()->info("checkpoint {}: {} entries left out", summary.id, outcome.skipped.size());
    return CheckpointCreated{std::move(summary), !outcome.created, std::move(outcome.skipped)};
}

ApiResult<std::vector<CheckpointChange>> checkpoints_diff(const std::filesystem::path& root, std::string_view id) {
    std::lock_guard lock(checkpoint_lock);
    std::error_code ec;
    const bool gone = !std::filesystem::exists(std::filesystem::symlink_status(root, ec));
    auto repo = QV_TRY(open_repo(root, !gone));
    auto commit = QV_TRY(resolve(repo.get(), id));
    auto tree = QV_TRY(tree_of(commit.get()));
    if (!gone) return changes_to(repo.get(), tree.get());
    // A project folder that is gone: the restore makes it again and creates
    // every file of the checkpoint.
    std::vector<CheckpointChange> changes;
    git_diff* raw = nullptr;
    if (int rc = git_diff_tree_to_tree(&raw, repo.get(), tree.get(), nullptr, nullptr); rc < 0) return git_fail(rc);
    DiffPtr diff(raw);
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        const char* path = delta->old_file.path;
        changes.push_back({path != nullptr ? base::lossless_name_text(path) : std::string(), CheckpointAction::Create});
    }
    return changes;
}

namespace {

// A project folder that is gone (removed by a command, an agent's turn) is
// what a restore is for: the repository lives outside it. The folder is made
// again, empty, so the safety checkpoint records the empty tree and the
// checkpoint's files come back into it; a restore that fails before it writes
// takes the empty folder away again.
class RemadeRoot {
public:
    explicit RemadeRoot(const std::filesystem::path& root) : root_(root) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(root_, ec))) return;
        made_ = std::filesystem::create_directories(root_, ec) && !ec;
        if (made_) log()->warn("checkpoint restore: the project folder {} was gone; made again", root_.string());
    }
    ~RemadeRoot() {
        std::error_code ec;
        if (made_ && !restored_) std::filesystem::remove(root_, ec);  // only while still empty
    }
    RemadeRoot(const RemadeRoot&) = delete;
    RemadeRoot& operator=(const RemadeRoot&) = delete;
    void restored() { restored_ = true; }

private:
    std::filesystem::path root_;
    bool made_ = false;
    bool restored_ = false;
};

}  // namespace

ApiResult<CheckpointRestored> checkpoints_restore(const std::filesystem::path& root, std::string_view id) {
    std::lock_guard lock(checkpoint_lock);
    PrivateOnExit keep_private(QV_TRY(checkpoint_repo_dir(root)));
    RemadeRoot remade(root);
    auto repo = QV_TRY(open_repo(root));
    auto target = QV_TRY(resolve(repo.get(), id));
    const std::string target_id = oid_text(*git_commit_id(target.get()));
    auto tree = QV_TRY(tree_of(target.get()));
    const auto marker = restore_marker_path(QV_TRY(checkpoint_repo_dir(root)));
    // A restore cut short before this one left a tree of both states: the
    // tree before it stays the way back until a restore completes, not the
    // half-restored tree this one keeps first.
    std::optional<RestoreCutShort> earlier;
    if (std::error_code ec; std::filesystem::exists(std::filesystem::symlink_status(marker, ec))) {
        auto text = base::read_file(marker, 64 * 1024);
        earlier = read_restore_marker(text ? *text : std::string());
    }
    // A restore refused before it writes leaves the notice as it found it.
    const auto leave_marker_as_found = [&] {
        std::error_code ec;
        if (!earlier) {
            std::filesystem::remove(marker, ec);
            return;
        }
        if (auto written = base::write_file_atomic(marker, restore_marker_text(*earlier), base::FileMode::secret());
            !written)
            log()->warn("checkpoint restore: the notice of the restore cut short before could not be put back: {}",
                        written.error().message);
    };

    // The state before the restore is kept first; nothing is rolled back later.
    // The safety checkpoint and the checkout are apart in time, and what an
    // agent or a build writes in between is in no checkpoint: the checkout's
    // planning pass (nothing written yet) stops at such a file, and the
    // restore begins again from a new safety checkpoint, which holds it. When
    // writes keep coming it gives up, having changed nothing.
    const auto writes_kept_coming = [](const std::string& path) {
        return std::unexpected(ApiError::conflict(
            "Checkpoint error: \"" + base::utf8_lossy(path) +
            "\" was written while the restore began, and writes kept coming; nothing was changed; restore again once "
            "they end"));
    };
    for (int attempt = 1;; ++attempt) {
        // A file rewritten at every read of the safety checkpoint, or as the
        // diff reads it, is one the planning pass would stop at: nothing is
        // changed yet.
        std::string moving;
        auto kept =
            snapshot(repo.get(), CheckpointMeta{.label = "pre-restore", .kind = "pre-restore"}, tree.get(), &moving);
        if (!kept && !moving.empty()) return writes_kept_coming(moving);
        auto before = QV_TRY(std::move(kept));
        auto diffed = diff_to_work_tree(repo.get(), tree.get(), &moving);
        if (!diffed && !moving.empty()) {
            if (attempt < kRestoreAttempts) continue;
            return writes_kept_coming(moving);
        }
        auto diff = QV_TRY(std::move(diffed));
        const auto changes = changes_of(repo.get(), diff.get());

        QV_TRY(refuse_unkept_folders_in_the_way(repo.get(), tree.get()));
        QV_TRY(keep_fileless_folders(repo.get(), target.get()));
        QV_TRY(unshare_rewritten_files(repo.get(), diff.get()));
        QV_TRY(remove_special_files_in_the_way(repo.get(), tree.get()));

        // From here the tree is in neither state until the restore is recorded:
        // the marker says so to a later start if this one never gets there.
        const std::string way_back = earlier && !earlier->pre_restore.empty() ? earlier->pre_restore : before.id;
        const RestoreCutShort running{
            target_id, way_back,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count()};
        if (auto written = base::write_file_atomic(marker, restore_marker_text(running), base::FileMode::secret());
            !written)
            return base_fail(written.error());

        UntrackedPlan plan{repo.get(), {}, {}, /*stop_at_unkept=*/true};
        git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
        options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED;
        options.notify_flags = GIT_CHECKOUT_NOTIFY_UNTRACKED | GIT_CHECKOUT_NOTIFY_DIRTY | GIT_CHECKOUT_NOTIFY_UPDATED;
        options.notify_cb = plan_untracked;
        options.notify_payload = &plan;
        if (int rc = git_checkout_tree(repo.get(), reinterpret_cast<const git_object*>(target.get()), &options);
            rc < 0) {
            if (rc == GIT_EUSER && (!plan.kept_repository.empty() || !plan.unkept.empty())) {
                // Refused while planning: the tree is untouched.
                git_error_clear();
                leave_marker_as_found();
                if (!plan.kept_repository.empty()) return refused_removal(plan.kept_repository);
                if (attempt < kRestoreAttempts) continue;
                return writes_kept_coming(plan.unkept);
            }
            // Stopped while writing: the files before the one it stopped at
            // are restored, the rest are not. The marker stays, so the list
            // names both ways out until a restore completes.
            const auto failure = cd::last_git_failure(rc);
            return std::unexpected(ApiError(checkpoint_error(
                "the restore stopped part-way: " + cd::git_failure_sentence(failure) +
                "; some files are restored and some are not; restore again once that file can be written, or go "
                "back to the tree before the restore (checkpoint " +
                way_back.substr(0, 8) + ")")));
        }

        CheckpointMeta restored_meta{
            .label = "restore " + target_id.substr(0, 8), .kind = "restore", .restored_from = target_id};
        auto restored = QV_TRY(snapshot(repo.get(), restored_meta));
        auto summary = QV_TRY(summarize_id(repo.get(), restored.id));
        std::error_code ec;
        std::filesystem::remove(marker, ec);
        if (ec) log()->warn("checkpoint restore: the marker {} stays: {}", marker.string(), ec.message());
        remade.restored();
        return CheckpointRestored{target_id, std::move(summary), changes.size()};
    }
}

ApiResult<std::optional<RestoreCutShort>> checkpoints_restore_cut_short(const std::filesystem::path& root) {
    std::lock_guard lock(checkpoint_lock);
    const auto marker = restore_marker_path(QV_TRY(checkpoint_repo_dir(root)));
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(marker, ec))) return std::nullopt;
    auto text = base::read_file(marker, 64 * 1024);
    return read_restore_marker(text ? *text : std::string());
}

ApiResult<bool> checkpoints_dismiss_restore_cut_short(const std::filesystem::path& root) {
    std::lock_guard lock(checkpoint_lock);
    const auto marker = restore_marker_path(QV_TRY(checkpoint_repo_dir(root)));
    std::error_code ec;
    const bool removed = std::filesystem::remove(marker, ec);
    if (ec) return std::unexpected(ApiError(checkpoint_error(ec.message())));
    return removed;
}

}  // namespace quorvane::server
