#pragma once
// The checkpoint routes of the open project:
//   GET  /api/checkpoints?limit=50          newest first (X-Quorvane-Restore-Cut-Short names a restore cut short)
//   POST /api/checkpoints                   {"label","kind","conversation_id","turn_id"} -> {"checkpoint","unchanged","skipped"}
//   GET  /api/checkpoints/restore-notice    {"restore_cut_short": {...} or null}
//   DELETE /api/checkpoints/restore-notice  forgets it -> {"dismissed"}
//   GET  /api/checkpoints/{id}/diff         what restoring it would change
//   POST /api/checkpoints/{id}/restore      restores it, then rebuilds the index before answering
// Each reads the project root from the store (holding the store lock only for
// that) and runs the checkpoint work on the blocking pool; a module failure is
// 500 "Checkpoint error: ...", an id that is not 40 hexadecimal digits 400.
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_checkpoint_routes(Routes& routes);

}  // namespace quorvane::server
