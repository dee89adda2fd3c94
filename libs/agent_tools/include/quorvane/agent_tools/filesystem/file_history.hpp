#pragma once
// What git knows of one file, for the file reading tools: its working-tree
// status, the last commit that changed it and, on request, the last n such
// commits with their authors, co-authors and trailers. Read with libgit2
// (no program is started), within a budget of commits walked and time spent.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::agent_tools {

// The most commits a reading tool asks for.
inline constexpr std::size_t kMaxHistoryCommits = 50;

// One commit that changed the file. JSON (keys sorted): author, body (only
// with the full message, when not empty), co_authors and trailers (left out
// when empty), date ("2024-01-15T12:00:00Z", UTC), sha (abbreviated as the
// repository abbreviates), subject.
struct HistoryCommit {
    std::string sha;
    std::string date;
    std::string author;
    std::vector<std::string> co_authors;  // names of "Co-authored-by" trailers (any case), without the address
    std::vector<std::string> trailers;    // every other trailer as "key: value"
    std::string subject;
    std::optional<std::string> body;

    nlohmann::json to_json() const;
};

// JSON (keys sorted): commits (only when commits were asked for),
// last_change (left out when none was found), note (left out when none),
// status ("clean", "modified", "added", "untracked", "ignored", "conflicted",
// or "unknown" when it cannot be read).
struct FileHistory {
    std::string status;
    std::optional<HistoryCommit> last_change;
    std::optional<std::vector<HistoryCommit>> commits;
    std::optional<std::string> note;

    nlohmann::json to_json() const;
};

// How far one history walk may go.
struct HistoryBudget {
    std::size_t max_commits = 50000;
    std::chrono::milliseconds max_time{250};
};

// The history of the file at `file` (absolute), or none when it lies in no
// git working tree. `count` 0 looks for the last change only and leaves
// `commits` out; 1 to 50 collects up to that many, newest first. The walk
// from HEAD ends at the commit that added the file; when the budget ends it
// first, `note` says so. Never fails otherwise.
std::optional<FileHistory> file_history(const std::filesystem::path& file, std::size_t count, bool full,
                                        const HistoryBudget& budget = {});

}  // namespace quorvane::agent_tools
