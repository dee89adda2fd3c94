#pragma once
// The Claude Code command-line agent's transcripts: one JSONL file per
// session, in one folder per working folder under its projects folder.
// Transcripts are only ever read here.
//
//   auto dir = QV_TRY(claude_projects_dir());                 // CLAUDE_PROJECTS_DIR, else ~/.claude/projects
//   auto folders = QV_TRY(list_transcript_folders(dir, root)); // exact, inside, unrelated; newest first
//   auto reading = QV_TRY(read_transcript(file, false, false)); // title, prompts, times, cwd
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// Scan rows and import records made by another version are out of date.
inline constexpr std::int64_t kConverterVersion = 3;

struct TranscriptFile {
    std::filesystem::path path;
    std::string session_id;
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;
};

enum class FolderRelation { Exact, Inside, Unrelated };
std::string_view to_string(FolderRelation relation);

struct TranscriptFolder {
    std::string dir;
    std::string name;
    std::optional<std::string> cwd;
    std::uint64_t sessions = 0;
    std::uint64_t bytes = 0;
    std::int64_t newest_at_ms = 0;
    FolderRelation relation = FolderRelation::Unrelated;
};
// dir, name, cwd (null), sessions, bytes, newest_at_ms, matches_project, relation.
void to_json(base::OrderedJson& out, const TranscriptFolder& folder);

// CLAUDE_PROJECTS_DIR when set and not empty, else ~/.claude/projects; Io
// "Cannot determine home directory" without a home. Creates and tests nothing.
Result<std::filesystem::path> claude_projects_dir();
// The folder name the agent gives a working folder: every character but an
// ASCII letter or digit becomes '-'.
std::string claude_folder_name(const std::filesystem::path& project);
// The folder's regular *.jsonl files (links left out), newest first.
Result<std::vector<TranscriptFile>> list_transcript_files(const std::filesystem::path& folder);
// The first non-empty "cwd" among the first 64 entries of the three newest transcripts.
std::optional<std::string> folder_cwd(const std::filesystem::path& folder);
// The folder's name is the project's folder name, or its cwd is the project folder.
bool folder_matches_project(const std::filesystem::path& folder, const std::optional<std::string>& cwd,
                            const std::filesystem::path& project);
Result<std::vector<TranscriptFolder>> list_transcript_folders(const std::filesystem::path& projects_dir,
                                                              const std::optional<std::filesystem::path>& project);

// One kept line of a transcript: an entry object (user, queued command,
// assistant, system) or a title text.
struct TranscriptEntry {
    enum class Kind { User, QueuedCommand, Assistant, System, AiTitle, CustomTitle, Summary };
    Kind kind = Kind::User;
    nlohmann::json value;  // the whole entry (entry kinds)
    std::string title;     // the trimmed title (title kinds)
};

// Reads a transcript entry by entry: a 1 MiB read buffer, no line limit;
// blank, cut, non-UTF-8 or non-JSON lines and unknown kinds are skipped, and
// a read error ends the file. Never fails for the content.
class TranscriptReader {
public:
    static Result<TranscriptReader> open(const std::filesystem::path& path);
    std::optional<TranscriptEntry> next();

private:
    std::unique_ptr<std::ifstream> in_;
    std::unique_ptr<char[]> buffer_;
};

// The decision on one raw line (exposed for tests): none when skipped.
std::optional<TranscriptEntry> transcript_entry_of_line(std::string_view line);

// What a walk of a whole transcript gathers; `messages` only in import mode.
struct TranscriptReading {
    std::string session_id;
    std::string title;
    std::vector<nlohmann::json> messages;
    std::optional<std::string> cwd;
    std::int64_t first_ts_ms = 0;
    std::int64_t last_ts_ms = 0;
    std::int64_t prompts = 0;
    // The file's size and modification time as they were before it was read:
    // what an import records, so that lines appended during or after the
    // read make the file differ from the record and are offered again.
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
};

// Walks a transcript: its listing facts, and in import mode the studio
// messages (user_prompt, run_start, assistant_turn, tool_call, run_end,
// system_notice) with ids derived from the transcript alone. Fails only for a
// missing file stem ("transcript has no file stem"), the file's metadata or
// its opening; never for the content.
Result<TranscriptReading> read_transcript(const std::filesystem::path& path, bool import_mode = false,
                                          bool skip_sdk_entries = false);

// The texts and images of a message content (a string or content blocks).
struct CollectedContent {
    std::vector<std::string> texts;
    std::vector<nlohmann::json> images;  // {"data","mime_type"}
};
void collect_content(const nlohmann::json& content, CollectedContent& out);

// An accepted prompt: its text and, for a slash command, the command's name.
struct AcceptedPrompt {
    std::string text;
    std::optional<std::string> command;
};
// The prompt of a user or queued entry's texts (joined with "\n"), or none
// when it is no prompt; `has_images` accepts an empty text.
std::optional<AcceptedPrompt> accepted_prompt(const std::vector<std::string>& texts, bool has_images);
// The title drawn from a first prompt: its first non-blank line with white
// space runs collapsed; over 80 characters, 79 and "…"; none when empty.
std::optional<std::string> title_from_prompt(std::string_view text);

}  // namespace quorvane::server
