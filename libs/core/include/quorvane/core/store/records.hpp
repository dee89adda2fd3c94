#pragma once
// Rows of the index and of the UI state as the store reads them back.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::core {

// A row of `files`. `path` is the stored form: the recorded project root
// joined with the '/'-separated remainder.
struct FileRecord {
    std::int64_t id = 0;
    std::string path;
    std::optional<std::string> language;       // absent for a file without a language
    std::string hash;                          // BLAKE3 hex digest of the content
    std::int64_t mtime = 0;                    // seconds since the epoch; 0 when unknown
    std::optional<std::int64_t> directory_id;  // absent for files in the root

    bool operator==(const FileRecord&) const = default;
};

// A row of `directories`: a folder relative to the project root, '/'-form,
// without a leading or trailing '/'.
struct DirectoryRecord {
    std::int64_t id = 0;
    std::string path;
    std::optional<std::int64_t> parent_id;  // absent for folders in the root

    bool operator==(const DirectoryRecord&) const = default;
};

// What the index build compares to find unchanged files.
struct FileIndexEntry {
    std::int64_t mtime = 0;
    std::string language;  // empty when the row has none
    std::uint32_t language_version = 0;

    bool operator==(const FileIndexEntry&) const = default;
};

// Row counts of an index. JSON: the four keys in this order.
struct IndexCounts {
    std::int64_t directory_count = 0;
    std::int64_t file_count = 0;
    std::int64_t symbol_count = 0;
    std::int64_t relation_count = 0;

    bool operator==(const IndexCounts&) const = default;
    nlohmann::ordered_json to_json() const;
};

// One editor tab. JSON: the fields in this order, "active" a boolean.
struct Channel {
    std::string id;
    std::string label;
    std::string icon;
    std::string target_type;
    std::string target_path;
    std::string view_mode;
    std::int64_t position = 0;
    bool active = false;
    std::string created_at;  // SQLite datetime('now') text

    bool operator==(const Channel&) const = default;
    nlohmann::ordered_json to_json() const;
};

// The optional fields of a channel update; absent fields stay as they are.
struct ChannelUpdate {
    std::optional<std::string> view_mode;
    std::optional<std::string> label;
    std::optional<std::string> target_type;
    std::optional<std::string> target_path;
    std::optional<std::string> icon;
};

}  // namespace quorvane::core
