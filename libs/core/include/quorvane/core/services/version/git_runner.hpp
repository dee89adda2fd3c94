#pragma once
// The version workflow's view of a project's repository, read and changed
// only through the `git` program run in the project folder (and `cargo` to
// refresh lock files during a release). Every call blocks until its child
// has ended; run them on the blocking pool.
//
// Outside text never reaches git as an option: revisions follow
// "--end-of-options" or carry a "refs/tags/" prefix, paths follow "--", and
// a tag prefix beginning with "-" is refused.
//
// Failures are Error::Kind::Other sentences ("git tag: <git's words>");
// the queries that answer a flag or a count swallow them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/core_error.hpp"
#include "quorvane/core/services/release.hpp"

namespace quorvane::core {

// One release tag: name, version text (parsed and printed again, no prefix),
// creation date (strict ISO 8601), abbreviated commit hash, parsed version.
using ReleaseRecord = ReleaseTag;

// One commit: abbreviated hash, conventional-commit type (`commit_type`,
// lower case) and scope when the subject has them, the description
// (`description`: the text after ": ", or the whole trimmed subject), and
// whether it announces a breaking change.
using CommitRecord = ConventionalCommit;

// Classifies one commit from its hash, subject line and body.
CommitRecord parse_commit(std::string_view hash, std::string_view subject, std::string_view body);

// Runs git with `args` in the project folder (GIT_TERMINAL_PROMPT=0, standard
// input closed) and answers its standard output. Other "git could not be
// started: …", or "git <first argument>: <standard error, else standard
// output, trimmed>" for a non-zero exit.
Result<std::string> run_git(const std::filesystem::path& project_root, const std::vector<std::string>& args);

// `git push --follow-tags` under a time limit: a remote that never answers, or
// an ssh left waiting for a passphrase nobody can type, would otherwise hold
// the release (and the project's next one) for ever. The limit is
// QUORVANE_GIT_PUSH_SECONDS (1 to 3600), else 300 s; past it the push's
// process group is ended and the failure says so.
Status git_push_release(const std::filesystem::path& project_root);

// The project folder is the top of a repository (both sides canonical).
bool git_is_repo_root(const std::filesystem::path& project_root);
// HEAD names a commit.
bool git_head_exists(const std::filesystem::path& project_root);
// Commits reachable from HEAD; 0 when git fails.
std::uint64_t git_commit_count(const std::filesystem::path& project_root);
// The changed, staged and untracked paths of `git status` (the new path of a
// move or copy; untracked folders listed file by file).
Result<std::vector<std::string>> git_changed_paths(const std::filesystem::path& project_root);
// The tags named `tag_prefix` followed by a version number, greatest version
// first (equal versions in git's order).
Result<std::vector<ReleaseRecord>> git_release_tags(const std::filesystem::path& project_root,
                                                    std::string_view tag_prefix);
// The commits after the tag up to HEAD, oldest first, merges left out.
Result<std::vector<CommitRecord>> git_commits_since(const std::filesystem::path& project_root,
                                                    std::string_view tag_name);
// A tag of that name exists.
bool git_tag_exists(const std::filesystem::path& project_root, std::string_view tag_name);
// The abbreviated hash of HEAD.
Result<std::string> git_short_head(const std::filesystem::path& project_root);
// For each configured Cargo.toml, the Cargo.lock beside it when it exists and
// git tracks it; in order, without repeats.
std::vector<std::string> tracked_lock_files(const std::filesystem::path& project_root,
                                            const std::vector<std::string>& configured_files);
// `git status` lists ".quorvane-version.json"; false when git fails.
bool settings_file_dirty(const std::filesystem::path& project_root);
// `cargo update --workspace --offline --quiet` in the lock file's folder.
// Other "cargo could not be started to refresh {lock}: …" or
// "cargo update for {lock}: {standard error, trimmed}".
Status cargo_refresh_lock(const std::filesystem::path& project_root, std::string_view lock_path);

}  // namespace quorvane::core
