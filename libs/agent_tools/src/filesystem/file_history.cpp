/*
 * Reports a file's git status and the commits that changed it, read through libgit2. file_history
 * finds the repository around the file, turns the path into one relative to the working tree, and
 * walks back from HEAD, comparing the file's object id in each commit with the id in its parents.
 * EntryCache remembers those ids, since a commit is often looked at first as a parent and later in
 * its own right. The walk ends when enough changes are found, when the file's first appearance is
 * reached or when the budget runs out.
 */
#include "quorvane/agent_tools/filesystem/file_history.hpp"

#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/base/text.hpp>
#include <quorvane/base/time.hpp>

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

// The free function is a template argument, so the deleter has no state and each alias below fits
// one libgit2 type. unique_ptr does not call it for null.
template <typename T, void (*Free)(T*)>
struct GitFree {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitFree<T, Free>>;

using Repository = GitPtr<git_repository, git_repository_free>;
using Commit = GitPtr<git_commit, git_commit_free>;
using Tree = GitPtr<git_tree, git_tree_free>;
using TreeEntry = GitPtr<git_tree_entry, git_tree_entry_free>;
using RevWalk = GitPtr<git_revwalk, git_revwalk_free>;
using Object = GitPtr<git_object, git_object_free>;

void init_libgit2() {
    // The flag also makes concurrent first callers wait until the library is ready.
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });  // kept up until the process ends
}

// libgit2 keeps the last error per thread, so this has to be called right after the failing call,
// before another one replaces the message.
std::string last_git_error() {
    const git_error* error = git_error_last();
    return error && error->message ? error->message : "unknown error";
}

// Git stores names and messages as raw bytes that need not be UTF-8, while these strings go into
// JSON. Null becomes an empty string.
std::string lossy(const char* text) { return text ? base::utf8_lossy(text) : std::string(); }

// The file's path inside the working tree, '/'-separated.
std::optional<std::string> path_in_workdir(const stdfs::path& file, const stdfs::path& workdir) {
    // The plain comparison of spellings comes first and needs no disk access. If /link points to
    // /repo, the file /link/a.txt fails it for the working tree /repo, and only the resolved paths
    // below give "a.txt".
    if (path_within(file, workdir)) return file.lexically_relative(workdir).generic_string();
    std::error_code ec;
    // canonical fails for a path that does not exist, so a missing file reached through a link
    // gives no result.
    const stdfs::path real_file = stdfs::canonical(file, ec);
    if (ec) return std::nullopt;
    const stdfs::path real_workdir = stdfs::canonical(workdir, ec);
    if (ec || !path_within(real_file, real_workdir)) return std::nullopt;
    return real_file.lexically_relative(real_workdir).generic_string();
}

// Several flags can be set at once and the first match wins: a file staged as new and edited since
// is "added". Whatever is left over, a deletion included, reads as "modified".
std::string status_word(git_repository* repo, const std::string& relative) {
    unsigned int flags = 0;
    if (git_status_file(&flags, repo, relative.c_str()) != 0) return "unknown";
    if (flags & GIT_STATUS_CONFLICTED) return "conflicted";
    if (flags & GIT_STATUS_IGNORED) return "ignored";
    if (flags & GIT_STATUS_WT_NEW) return "untracked";
    if (flags & GIT_STATUS_INDEX_NEW) return "added";
    return flags == GIT_STATUS_CURRENT ? "clean" : "modified";
}

// The id is binary and may contain zero bytes, so the length is passed instead of relying on a
// terminator.
std::string oid_key(const git_oid& oid) { return std::string(reinterpret_cast<const char*>(oid.id), GIT_OID_RAWSZ); }

// The file's blob id in each commit's tree, looked up once per commit.
class EntryCache {
public:
    EntryCache(git_repository* repo, std::string relative) : repo_(repo), relative_(std::move(relative)) {}

    // A missing entry is remembered too, as an empty optional, so commits without the file are not
    // looked up again.
    std::optional<git_oid> in_commit(const git_oid& commit_id) {
        const std::string key = oid_key(commit_id);
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
        return cache_[key] = look_up(commit_id);
    }

private:
    // An empty result means that the file is absent or that a lookup failed; callers cannot tell
    // the two apart. Each raw handle gets its owner at once, so the early returns free what was
    // opened.
    std::optional<git_oid> look_up(const git_oid& commit_id) const {
        git_commit* raw_commit = nullptr;
        if (git_commit_lookup(&raw_commit, repo_, &commit_id) != 0) return std::nullopt;
        Commit commit(raw_commit);
        git_tree* raw_tree = nullptr;
        if (git_commit_tree(&raw_tree, commit.get()) != 0) return std::nullopt;
        Tree tree(raw_tree);
        git_tree_entry* raw_entry = nullptr;
        if (git_tree_entry_bypath(&raw_entry, tree.get(), relative_.c_str()) != 0) return std::nullopt;
        TreeEntry entry(raw_entry);
        // Copied out because the id belongs to the entry, which is freed on return.
        return *git_tree_entry_id(entry.get());
    }

    // Borrowed, so the repository must outlive the cache; file_history declares it first.
    git_repository* repo_;
    std::string relative_;
    std::unordered_map<std::string, std::optional<git_oid>> cache_;
};

// Two absences count as equal, so a commit that never had the file is no change, while absence
// against presence is one. Only ids are compared: a changed file mode alone does not count.
bool same_entry(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
    if (!a || !b) return !a && !b;
    return git_oid_equal(&*a, &*b) != 0;
}

std::string short_sha(git_commit* commit) {
    git_buf buf = GIT_BUF_INIT;
    std::string sha;
    if (git_object_short_id(&buf, reinterpret_cast<const git_object*>(commit)) == 0 && buf.ptr) {
        sha.assign(buf.ptr, buf.size);
    } else {
        // Fallback to the full hex id; the extra byte holds the terminator.
        char full[GIT_OID_HEXSZ + 1] = {};
        git_oid_tostr(full, sizeof full, git_commit_id(commit));
        sha = full;
    }
    git_buf_dispose(&buf);
    return sha;
}

HistoryCommit describe_commit(git_commit* commit, bool full) {
    HistoryCommit info;
    info.sha = short_sha(commit);
    // Times before 1970 are negative in git and are raised to 0.
    info.date = base::format_rfc3339_seconds(std::max<std::int64_t>(0, git_commit_time(commit)));
    const git_signature* author = git_commit_author(commit);
    info.author = author ? lossy(author->name) : std::string();
    info.subject = lossy(git_commit_summary(commit));

    git_message_trailer_array trailers{};
    if (const char* message = git_commit_message(commit); message && git_message_trailers(&trailers, message) == 0) {
        for (std::size_t i = 0; i < trailers.count; ++i) {
            const std::string key = lossy(trailers.trailers[i].key);
            const std::string value = lossy(trailers.trailers[i].value);
            if (base::iequals_ascii(key, "co-authored-by")) {
                // "Name <mail>" is cut to "Name". Without a '<', find gives npos and substr keeps
                // the whole value.
                const std::string_view name = std::string_view(value).substr(0, value.find('<'));
                info.co_authors.emplace_back(base::trim_unicode_whitespace(name));
            } else {
                info.trailers.push_back(key + ": " + value);
            }
        }
        // Freed only inside the branch where parsing succeeded; the strings were copied by then.
        git_message_trailer_array_free(&trailers);
    }
    if (full) {
        const std::string body = lossy(git_commit_body(commit));
        const std::string_view trimmed = base::trim_unicode_whitespace(body);
        if (!trimmed.empty()) info.body = std::string(trimmed);
    }
    return info;
}

}  // namespace

nlohmann::json HistoryCommit::to_json() const {
    nlohmann::json out{{"author", author}, {"date", date}, {"sha", sha}, {"subject", subject}};
    if (!co_authors.empty()) out["co_authors"] = co_authors;
    if (!trailers.empty()) out["trailers"] = trailers;
    if (body) out["body"] = *body;
    return out;
}

nlohmann::json FileHistory::to_json() const {
    nlohmann::json out{{"status", status}};
    if (last_change) out["last_change"] = last_change->to_json();
    // Left out when no list was set, which differs from an empty list: that one means the walk ran
    // and found nothing.
    if (commits) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& commit : *commits) list.push_back(commit.to_json());
        out["commits"] = std::move(list);
    }
    if (note) out["note"] = *note;
    return out;
}

// No value means the file is not in a working tree that could be opened. A result with only a
// status means that HEAD does not resolve or does not contain the file.
std::optional<FileHistory> file_history(const stdfs::path& file, std::size_t count, bool full,
                                        const HistoryBudget& budget) {
    if (!file.has_parent_path()) return std::nullopt;
    init_libgit2();
    git_repository* raw_repo = nullptr;
    if (git_repository_open_ext(&raw_repo, file.parent_path().c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr) != 0) {
        return std::nullopt;
    }
    Repository repo(raw_repo);
    const char* workdir = git_repository_workdir(repo.get());
    if (git_repository_is_bare(repo.get()) || workdir == nullptr) return std::nullopt;
    const auto relative = path_in_workdir(file, workdir);
    if (!relative || relative->empty()) return std::nullopt;

    FileHistory history;
    history.status = status_word(repo.get(), *relative);
    const bool want_list = count > 0;
    // With count 0 the walk still looks for one commit, which fills last_change; larger counts are
    // capped at kMaxHistoryCommits.
    const std::size_t limit = want_list ? std::min(count, kMaxHistoryCommits) : 1;

    EntryCache entries(repo.get(), *relative);
    git_oid head{};
    if (git_reference_name_to_id(&head, repo.get(), "HEAD") != 0 || !entries.in_commit(head)) return history;

    git_revwalk* raw_walk = nullptr;
    if (git_revwalk_new(&raw_walk, repo.get()) != 0) {
        history.note = "history unavailable: " + last_git_error();
        return history;
    }
    RevWalk walk(raw_walk);
    if (git_revwalk_push(walk.get(), &head) != 0) {
        history.note = "history unavailable: " + last_git_error();
        return history;
    }

    std::vector<HistoryCommit> found;
    const auto started = std::chrono::steady_clock::now();
    std::size_t examined = 0;
    git_oid id{};
    while (git_revwalk_next(&id, walk.get()) == 0) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // Tested after the walk has delivered another commit, so the note appears only if
        // something was left unscanned. With a limit of 3, a history of 3 commits ends without a
        // note and one of 4 stops with it.
        if (examined >= budget.max_commits || spent > budget.max_time) {
            history.note = "history walk stopped after " + std::to_string(examined) + " commits (" +
                           std::to_string(spent.count()) +
                           " ms) before it reached what was asked; older changes were not scanned";
            break;
        }
        ++examined;
        git_commit* raw_commit = nullptr;
        if (git_commit_lookup(&raw_commit, repo.get(), &id) != 0) continue;
        Commit commit(raw_commit);
        const std::optional<git_oid> here = entries.in_commit(id);
        const unsigned int parents = git_commit_parentcount(commit.get());
        // Changed unless some parent holds the same entry; a root commit
        // changed it when it holds the file at all.
        bool changed = parents == 0 ? here.has_value() : true;
        bool in_some_parent = false;
        for (unsigned int i = 0; i < parents; ++i) {
            const git_oid* parent = git_commit_parent_id(commit.get(), i);
            // A merge that took the file unchanged from one parent is skipped by this comparison;
            // one that differs from all its parents is listed.
            const std::optional<git_oid> there = parent ? entries.in_commit(*parent) : std::nullopt;
            in_some_parent = in_some_parent || there.has_value();
            if (same_entry(here, there)) changed = false;
        }
        if (!changed) continue;
        found.push_back(describe_commit(commit.get(), full));
        // No parent has the file, so the walk stops even below the limit. Asked for 10, a file
        // added once and edited twice in a straight history yields 3. Renames are not followed.
        const bool added_here = here.has_value() && !in_some_parent;
        if (added_here || found.size() >= limit) break;
    }

    // Copied before the next line moves the vector away.
    if (!found.empty()) history.last_change = found.front();
    if (want_list) history.commits = std::move(found);
    return history;
}

}  // namespace quorvane::agent_tools
