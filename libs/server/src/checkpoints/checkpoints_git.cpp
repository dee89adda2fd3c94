/*
 * Turns the error state libgit2 keeps per thread into an Error value, and that value into one
 * readable sentence. last_git_failure has to run on the thread of the failed call, before another
 * libgit2 call can replace the stored error. The sentence builder then looks up names for the
 * class and the code and leaves out what has none. The library start lives here too and must come
 * before other libgit2 work.
 */
#include "checkpoints/checkpoints_git.hpp"

#include <array>
#include <mutex>
#include <string_view>

namespace quorvane::server::checkpoints_detail {

void ensure_libgit2() {
    // Threads that arrive during the first call wait in call_once until the start has finished.
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

std::string_view git_error_class_name(int klass) {
    // Indexed by libgit2's git_error_t numbers.
    static constexpr std::array<std::string_view, 35> kNames{
        "None",      "NoMemory", "Os",         "Invalid",   "Reference", "Zlib",     "Repository",
        "Config",    "Regex",    "Odb",        "Index",     "Object",    "Net",      "Tag",
        "Tree",      "Indexer",  "Ssl",        "Submodule", "Thread",    "Stash",    "Checkout",
        "FetchHead", "Merge",    "Ssh",        "Filter",    "Revert",    "Callback", "CherryPick",
        "Describe",  "Rebase",   "Filesystem", "Patch",     "Worktree",  "Sha",      "Http",
    };
    // Pins two positions of the table, so a libgit2 whose class numbers have moved there fails to
    // compile instead of giving wrong names.
    static_assert(GIT_ERROR_FILESYSTEM == 30 && GIT_ERROR_HTTP == 34);
    // Class 0 means no class, so "None" is never returned and only keeps the positions aligned; 34
    // gives "Http", 35 gives an empty name.
    if (klass <= GIT_ERROR_NONE || klass >= static_cast<int>(kNames.size())) return {};
    return kNames[static_cast<std::size_t>(klass)];
}

std::string_view git_error_code_name(int code) {
    switch (code) {
        case GIT_ENOTFOUND: return "NotFound";
        case GIT_EEXISTS: return "Exists";
        case GIT_EAMBIGUOUS: return "Ambiguous";
        case GIT_EBUFS: return "BufSize";
        case GIT_EUSER: return "User";
        case GIT_EBAREREPO: return "BareRepo";
        case GIT_EUNBORNBRANCH: return "UnbornBranch";
        case GIT_EUNMERGED: return "Unmerged";
        case GIT_ENONFASTFORWARD: return "NotFastForward";
        case GIT_EINVALIDSPEC: return "InvalidSpec";
        case GIT_ECONFLICT: return "Conflict";
        case GIT_ELOCKED: return "Locked";
        case GIT_EMODIFIED: return "Modified";
        case GIT_EAUTH: return "Auth";
        case GIT_ECERTIFICATE: return "Certificate";
        case GIT_EAPPLIED: return "Applied";
        case GIT_EPEEL: return "Peel";
        case GIT_EEOF: return "Eof";
        case GIT_EINVALID: return "Invalid";
        case GIT_EUNCOMMITTED: return "Uncommitted";
        case GIT_EDIRECTORY: return "Directory";
        case GIT_EMERGECONFLICT: return "MergeConflict";
        case GIT_EMISMATCH: return "HashsumMismatch";
        case GIT_EINDEXDIRTY: return "IndexDirty";
        case GIT_EAPPLYFAIL: return "ApplyFail";
        case GIT_EOWNER: return "Owner";
        // The generic failure, -1, ends here as well, so its sentence has no code part.
        default: return {};
    }
}

int git_error_class(const Error& failure) {
    return failure.in_area<GitErrorClass>() ? static_cast<int>(failure.reason_as<GitErrorClass>()) : GIT_ERROR_NONE;
}

std::string git_failure_sentence(const Error& failure) {
    const int klass = git_error_class(failure);
    const int code = failure.code;
    // For the message "x" with class 2 and code -3 the result is "x; class=Os (2); code=NotFound
    // (-3)".
    std::string out = failure.message;
    if (auto name = git_error_class_name(klass); !name.empty()) {
        out += "; class=" + std::string(name) + " (" + std::to_string(klass) + ")";
    }
    if (auto name = git_error_code_name(code); !name.empty()) {
        out += "; code=" + std::string(name) + " (" + std::to_string(code) + ")";
    }
    return out;
}

Error last_git_failure(int code) {
    Error failure(Error::Kind::Other, "an unknown libgit2 error");
    failure.code = code;
    if (const git_error* last = git_error_last(); last != nullptr && last->message != nullptr) {
        failure.reason = Error::reason_number(static_cast<GitErrorClass>(last->klass));
        failure.message = last->message;
    }
    // Must follow the copy of the message, which belongs to libgit2. Clearing keeps a later
    // failure that stores no error from being reported with this text.
    git_error_clear();
    return failure;
}

}  // namespace quorvane::server::checkpoints_detail
