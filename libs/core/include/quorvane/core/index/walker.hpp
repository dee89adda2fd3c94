#pragma once
// The index walk: which files and folders of a project the index sees, with
// the project walk's settings and skip rules, and the parallel run of the
// per-file preparation of an index build over them.
#include <quorvane/core/index/parsed_file.hpp>
#include <quorvane/languages/registry.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvane::core {

using languages::LanguageRegistry;

// One file of a scan.
struct ScannedFile {
    std::filesystem::path path;  // the root joined with the names below it
    // The file's extension when the registry knows it (exact, case-sensitive),
    // otherwise empty.
    std::string extension_key;

    bool operator==(const ScannedFile&) const = default;
};

// The files and the folders below a root, each in walk order (the root
// itself is not among the folders; symbolic links are left out).
struct IndexScan {
    std::vector<ScannedFile> files;
    std::vector<std::filesystem::path> directories;
    // Folders whose listing failed or broke off (the root included): files
    // stored under them may still exist and must not be pruned.
    std::vector<std::filesystem::path> unlisted_directories;
    // Set when the root itself could not be read or listed.
    std::optional<std::string> root_error;
};

// Walks `root` as passed (no canonicalisation) with `configure_walker`.
// Never fails: walk errors are logged as warnings ("Walk error: {}") and
// skipped; a missing root gives an empty scan with `root_error` set.
IndexScan scan_index_tree(const std::filesystem::path& root, const LanguageRegistry& registry);

// The files of `scan_index_tree`.
std::vector<ScannedFile> scan_index_files(const std::filesystem::path& root, const LanguageRegistry& registry);

// Counters that the per-file preparation updates from several threads.
struct PrepareCounters {
    std::atomic<std::uint64_t> unchanged{0};
    std::atomic<std::uint64_t> failed{0};
};

// Prepares one file of an index build (reads, hashes, parses it); nothing
// when the file is unchanged or failed, which it counts itself.
using PrepareFile = std::function<std::optional<ParsedFile>(const ScannedFile&, PrepareCounters&)>;

struct IndexWalkResult {
    std::vector<ParsedFile> parsed;                       // in walk order
    std::unordered_set<std::string> seen_files;           // every scanned file's path text
    std::unordered_set<std::string> entered_directories;  // every scanned folder, project-relative '/'-form
    std::uint64_t unchanged_count = 0;
    std::uint64_t failed_count = 0;
    // The scan's unlisted folders, project-relative '/'-form ("" for the root).
    std::unordered_set<std::string> unlisted_directories;
    std::optional<std::string> root_error;  // the scan's
};

// The walk step of an index build: scans `root`, records what was seen, and
// runs `prepare` for every file on the shared work-stealing pool, keeping
// the order of the scan. Returns when every call has finished.
IndexWalkResult index_walk(const std::filesystem::path& root, const LanguageRegistry& registry,
                           const PrepareFile& prepare);

// Runs `body(i)` for every i below `count` on the process's shared
// work-stealing pool and returns when all calls have finished.
void run_on_pool(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace quorvane::core
