#pragma once
// read_file and read_files: one file, or several in turn, read with line
// rules (a slice, a head and tail, or the first lines) and a byte cap,
// binary files recognised and answered without content, with the file's
// size, line counts, language, times and read-only flag, and its git history
// when it lies in a repository (file_history.hpp).
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/filesystem/file_history.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

inline constexpr std::uint64_t kDefaultReadMaxLines = 2000;
inline constexpr std::uint64_t kDefaultReadMaxBytes = 98304;
// How much of a file the binary test looks at.
inline constexpr std::size_t kBinarySampleBytes = 8192;

// How one file is read; every member is optional as the arguments give it.
struct ReadOptions {
    std::optional<std::uint64_t> max_lines = std::nullopt;
    std::optional<std::uint64_t> start_line = std::nullopt;  // 1-based; 0 reads from the first line too
    std::optional<std::uint64_t> end_line = std::nullopt;    // inclusive; only with start_line
    std::optional<std::uint64_t> head_tail = std::nullopt;
    std::optional<std::uint64_t> max_bytes = std::nullopt;  // 0: no cap
    std::optional<std::uint64_t> history = std::nullopt;    // commits to list, at most kMaxHistoryCommits
    std::optional<bool> history_full = std::nullopt;
};

// What one read answers. JSON (keys sorted): content, history (left out
// outside a repository), is_binary, language (null when unknown), metadata
// {created, modified, readonly}, path, returned_bytes, returned_lines,
// size_bytes, total_lines, truncated.
struct ReadResult {
    std::string path;
    std::optional<std::string> language;
    std::optional<FileHistory> history;
    std::string content;
    std::uint64_t total_lines = 0;
    std::uint64_t returned_lines = 0;
    bool truncated = false;
    std::uint64_t size_bytes = 0;
    bool is_binary = false;
    std::optional<std::string> modified;
    std::optional<std::string> created;
    bool readonly = false;

    nlohmann::json to_json() const;
};

// The language name of a file's extension ("rs" -> "rust"), exact and
// case-sensitive; none for any other.
std::optional<std::string_view> language_for_path(const std::filesystem::path& path);

// True when the first kBinarySampleBytes bytes hold a zero byte, or more
// than a tenth of them are control bytes other than tab, line feed and
// carriage return.
bool looks_binary(std::string_view bytes);

// The text and line rules on a file's bytes (lossy UTF-8, "\r\n" read as a
// line break, content rebuilt from the lines joined by "\n", then the byte cap).
struct ShownText {
    std::string content;
    std::uint64_t total_lines = 0;
    std::uint64_t returned_lines = 0;
    bool truncated = false;
};
ShownText shape_text(std::string_view bytes, const ReadOptions& options);

// Reads the file at `path` (already resolved in the context's workspace)
// with `options`, below the root that holds it, following no link on the
// way; files larger than the context's `max_file_bytes` are refused.
Result<ReadResult> read_one_file(const ToolContext& context, const std::filesystem::path& path,
                                 const ReadOptions& options);

class ReadFileTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

class ReadFilesTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

}  // namespace quorvane::agent_tools
