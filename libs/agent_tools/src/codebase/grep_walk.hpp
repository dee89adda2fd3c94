#pragma once
// The walk under code_grep: the project's folders are listed and their files
// searched on all cores (a folder's task hands its sub-folders to the pool as
// it finds them), while what each file gave is taken one file at a time in
// walk order, so the answer is the one a walk of one file after the other
// gives, and the search stops soon after the taker has enough.
#include <quorvane/agent_tools/codebase/grep_match.hpp>
#include <quorvane/core/core_error.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvane::agent_tools::detail {

// What one file gave: its matches, or the failure that ends the search if
// the search gets that far.
struct FileOutcome {
    std::vector<GrepMatch> matches;
    quorvane::Status status;
    std::uint64_t failed_line = 0;
};

// Called on pool threads, for many files at once.
using SearchFile = std::function<void(const std::string& path, FileOutcome& outcome)>;
// Called for one file at a time, in walk order; false ends the search.
using TakeOutcome = std::function<bool(FileOutcome& outcome)>;

// Every regular file of `target` (itself when it is one; a folder walked with
// the project's rules, links not followed, walk errors skipped).
void search_in_walk_order(const std::filesystem::path& target, const SearchFile& search, const TakeOutcome& take);

}  // namespace quorvane::agent_tools::detail
