#pragma once
// Hydration: the task manager holds exactly the account's task documents from
// the task door (ids beginning "system." are never taken from the server and
// never removed). Documents an older daemon kept in a local `tasks` table of
// tasks.db are uploaded once, then the table is dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/vizede/daemon_state.hpp"

namespace quorvane::vizede {

// A stable 64-bit hash of the documents' JSON texts in byte order; only
// equality matters.
std::uint64_t task_set_fingerprint(const std::vector<tasks::TaskDocument>& documents);

// The number of documents applied; none in refresh mode when the set is
// unchanged; or the error text. The task saves are held off from the read of
// the list to the change of the task set: a save landing between them would
// be undone (a task just saved removed again, or put back as it was). The
// first takes them; the second is for a caller already holding them.
Result<std::optional<std::size_t>> hydrate_tasks(DaemonState& state, bool refresh);
Result<std::optional<std::size_t>> hydrate_tasks(DaemonState& state, bool refresh, const TaskSavesHeld& held);

// "hydrated {} task docs from the server" / "task hydration failed (will
// retry): {}"; true on success.
bool task_hydrator_step(DaemonState& state);
// "refreshed: the account's task set changed ({} task docs)" when it changed.
void refresh_tasks(DaemonState& state);

}  // namespace quorvane::vizede
