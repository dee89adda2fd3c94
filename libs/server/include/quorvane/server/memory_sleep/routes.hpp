#pragma once
// The memory-sleep routes over the ledger of conversations.db:
//   GET  /api/memory-sleep/pending[?project=]          -> [PendingSleepPass] ([] without a project)
//   GET  /api/memory-sleep/turns/{id}[?project=&place=] -> [SleepTurn], 404 "Conversation {} not found"
//   POST /api/memory-sleep/stamp  StampBody           -> {"stamped": n}
//   POST /api/memory-sleep/reset  {"project"?}        -> {"reset": n}
// turns, stamp and reset answer 400 "no active project" without a folder;
// their store failures go through kMemoryLedgerReplies.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/memory_sleep/ledger.hpp"

namespace quorvane::server {

// The body of the stamp: project, place, conversation_id, message_ids.
struct StampBody {
    std::optional<std::string> project;
    std::optional<std::string> place;
    std::string conversation_id;
    std::vector<std::string> message_ids;
    static Result<StampBody> read(std::string_view text);
};

// The tool names whose calls are remembered in `root` (the tool settings and
// custom tools the state knows of; only the record-keeping tools without them).
ToolNameSet memory_tool_names(const AppState& state, const std::filesystem::path& root);

void register_memory_sleep_routes(Routes& routes);

}  // namespace quorvane::server
