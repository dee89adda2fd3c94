#pragma once
// The read-only guard of git_read: which git verbs and options an agent may
// run, and the whole argument list git runs with. A pure function: it runs
// nothing and touches no file.
#include <quorvane/base/error.hpp>

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::agent_tools {

// The verbs that only read, in the order the tool lists them.
inline constexpr std::array<std::string_view, 33> GIT_READ_VERBS = {
    "log",         "show",       "diff",         "status",     "blame",        "annotate",   "shortlog",
    "describe",    "grep",       "rev-parse",    "rev-list",   "ls-files",     "ls-tree",    "cat-file",
    "name-rev",    "merge-base", "for-each-ref", "show-ref",   "show-branch",  "cherry",     "range-diff",
    "whatchanged", "diff-tree",  "diff-files",   "diff-index", "check-ignore", "check-attr", "count-objects",
    "reflog",      "branch",     "tag",          "stash",      "worktree",
};

// Long options refused for every verb (also abbreviated, and as the start of
// a longer name): they write a file, run a program, or read outside the
// repository. "--pathspec-from-file" reads a list of paths from any file.
inline constexpr std::array<std::string_view, 8> GIT_REFUSED_OPTIONS = {
    "--output",   "--ext-diff", "--no-index",  "--open-files-in-pager",
    "--contents", "--git-dir",  "--work-tree", "--pathspec-from-file",
};

// Options with which `tag` and `branch` change refs.
inline constexpr std::array<std::string_view, 17> GIT_TAG_WRITE_OPTIONS = {
    "-a",
    "-s",
    "-u",
    "-f",
    "-d",
    "-m",
    "-F",
    "-e",
    "--annotate",
    "--sign",
    "--local-user",
    "--force",
    "--delete",
    "--message",
    "--file",
    "--edit",
    "--create-reflog",
};
inline constexpr std::array<std::string_view, 19> GIT_BRANCH_WRITE_OPTIONS = {
    "-d",
    "-D",
    "-m",
    "-M",
    "-c",
    "-C",
    "-f",
    "-u",
    "-t",
    "--delete",
    "--move",
    "--copy",
    "--force",
    "--set-upstream-to",
    "--unset-upstream",
    "--edit-description",
    "--track",
    "--no-track",
    "--create-reflog",
};

// Put before the verb of every run: no pager, no index refresh written, no
// colour, paths unquoted, and neither an fsmonitor program nor hooks that a
// repository's own configuration might name. A bare repository is only
// used when named: a folder of plain files dressed as one (HEAD, config,
// refs, objects borrowed through alternates) would bring a configuration
// that names programs git runs (textconv, filters).
inline constexpr std::array<std::string_view, 12> GIT_READ_GLOBAL_ARGS = {
    "--no-pager", "--no-optional-locks",  "-c", "color.ui=never",           "-c", "core.quotepath=off",
    "-c",         "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c", "safe.bareRepository=explicit",
};

// The whole argument list for git (GIT_READ_GLOBAL_ARGS, the verb, the
// verb's own addition, the agent's arguments unchanged), or the sentence
// that refuses the call (Kind::Refused).
Result<std::vector<std::string>> validate_git_read(std::string_view verb, const std::vector<std::string>& args);

// True when `grep`'s arguments search the untracked files of the work tree
// too ("--untracked", also abbreviated).
bool grep_searches_untracked(const std::vector<std::string>& args);

// The refusal "{verb} {arg}: changes refs; {verb} is list-only here" for the
// first argument whose name (the text before its first "=") is in `table`.
std::optional<std::string> check_ref_changing_options(std::string_view verb, const std::vector<std::string>& args,
                                                      std::span<const std::string_view> table);

}  // namespace quorvane::agent_tools
