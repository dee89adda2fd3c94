#pragma once
// Writing one converted transcript into conversations.db as a conversation of
// a project, with its import record, in one transaction.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/server/claude_import/transcript.hpp"
#include "quorvane/server/conversations/conversation_error.hpp"

namespace quorvane::server {

inline constexpr std::string_view kImportSource = "claude_code_import";

// The facts of the transcript file an import records.
struct TranscriptSource {
    std::string source_path;
    std::int64_t mtime_ns = 0;
    std::int64_t size = 0;
    std::int64_t converter = kConverterVersion;
};

struct ImportedConversation {
    std::string conversation_id;
    std::int64_t new_messages = 0;
    std::int64_t rows = 0;
};
struct AlreadyInStudio {
    std::string conversation_id;
};
struct OtherProject {
    std::string project_id;
};
using ImportWriteOutcome = std::variant<ImportedConversation, AlreadyInStudio, OtherProject>;

// The conversation id is the session id. A session another project holds, or
// that one of the project's own conversations carries, is refused and nothing
// is written; otherwise the conversation is created or brought up to date
// (new messages appended, stored ones renumbered to transcript order and
// refreshed) and the import record replaced. All or nothing.
Result<ImportWriteOutcome> write_imported_conversation(const std::filesystem::path& root,
                                                       const TranscriptReading& reading, const TranscriptSource& source,
                                                       bool link_session, bool home);

// Brings stored rows that the conversion still produces to its order and
// content; answers how many rows changed.
Result<std::int64_t> rewrite_imported_messages(base::Connection& conn, std::string_view conversation_id,
                                               const std::vector<nlohmann::json>& messages);

// The result of importing one transcript file.
struct TranscriptFileImport {
    std::string title;
    bool imported = false;  // false: skipped
    std::int64_t added = 0;
};
Result<TranscriptFileImport> import_transcript_file(const std::filesystem::path& root,
                                                    const std::filesystem::path& transcript, bool link_session,
                                                    bool home);

}  // namespace quorvane::server
