#pragma once
// The libgit2 layer of the checkpoint module: owning handles, the error
// sentence of a failed call, and the once-per-process library start.
#include <git2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "quorvane/server/checkpoints/checkpoints.hpp"

namespace quorvane::server::checkpoints_detail {

// git_libgit2_init, once for the process (the library stays up until exit).
void ensure_libgit2();

template <auto Free>
struct GitFree {
    template <typename T>
    void operator()(T* handle) const {
        Free(handle);
    }
};

using RepoPtr = std::unique_ptr<git_repository, GitFree<git_repository_free>>;
using IndexPtr = std::unique_ptr<git_index, GitFree<git_index_free>>;
using TreePtr = std::unique_ptr<git_tree, GitFree<git_tree_free>>;
using CommitPtr = std::unique_ptr<git_commit, GitFree<git_commit_free>>;
using DiffPtr = std::unique_ptr<git_diff, GitFree<git_diff_free>>;
using RevwalkPtr = std::unique_ptr<git_revwalk, GitFree<git_revwalk_free>>;
using SignaturePtr = std::unique_ptr<git_signature, GitFree<git_signature_free>>;
using ObjectPtr = std::unique_ptr<git_object, GitFree<git_object_free>>;

// A failed libgit2 call is a quorvane::Error as libgit2 reported it: the
// message is libgit2's own text, without class and code; `code` is the
// call's return code and the reason its error class (a GitErrorClass).
enum class GitErrorClass : std::uint16_t {};
constexpr std::uint16_t error_area(GitErrorClass) { return 28; }

// The failure of the call that just returned `code` on this thread.
Error last_git_failure(int code);
// libgit2's error class of a failure of last_git_failure.
int git_error_class(const Error& failure);

// The sentence: message, "; class=Name (n)" when the class is known,
// "; code=Name (n)" when the code is a specific one.
std::string git_failure_sentence(const Error& failure);
// The failure as a checkpoint error (500 "Checkpoint error: <sentence>").
inline Error git_checkpoint_error(const Error& failure) { return checkpoint_error(git_failure_sentence(failure)); }

// The names libgit2's error classes and codes are written with; empty when
// the number names none.
std::string_view git_error_class_name(int klass);
std::string_view git_error_code_name(int code);

}  // namespace quorvane::server::checkpoints_detail
