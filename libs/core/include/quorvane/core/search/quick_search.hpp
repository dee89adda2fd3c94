#pragma once
// Quick search behind the search box: file paths, symbol names and folder
// names that contain the query, read from the index database (not from the
// full-text index). Paths in the results are project-relative '/'-form.
#include <quorvane/core/core_error.hpp>
#include <quorvane/core/store/store.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {

// At most this many entries per list, whatever limit is asked for.
inline constexpr std::int64_t kQuickSearchMaxPerList = 50;

// The longest search text, in characters after trimming; a longer one is the
// caller's mistake (Refused), not something to hand to SQLite's LIKE, whose
// pattern length is bounded too.
inline constexpr std::size_t kQuickSearchMaxQueryChars = 1000;

struct FileHit {
    std::string name;
    std::string path;
    std::optional<std::string> language;  // left out of the JSON when absent

    bool operator==(const FileHit&) const = default;
    nlohmann::ordered_json to_json() const;
};

struct SymbolHit {
    std::string name;
    std::string kind;
    std::string file;
    std::int64_t line = 0;

    bool operator==(const SymbolHit&) const = default;
    nlohmann::ordered_json to_json() const;
};

struct DirectoryHit {
    std::string name;
    std::string path;

    bool operator==(const DirectoryHit&) const = default;
    nlohmann::ordered_json to_json() const;
};

struct QuickSearchResults {
    std::vector<FileHit> files;
    std::vector<SymbolHit> symbols;
    std::vector<DirectoryHit> directories;

    bool operator==(const QuickSearchResults&) const = default;
    nlohmann::ordered_json to_json() const;
};

// Files whose path contains the query (SQL LIKE), symbols whose name contains
// it in any letter case, folders whose name contains it (Unicode lower-case).
// A query of only white space answers three empty lists without reading; one
// longer than kQuickSearchMaxQueryChars is Refused with a sentence saying so.
Result<QuickSearchResults> search_project(Store& store, std::string_view query, std::int64_t limit);

}  // namespace quorvane::core
