#pragma once
// The transcript-import routes:
//   GET    /api/claude-import/folders[?root=&project=]   -> [TranscriptFolder]
//   GET    /api/claude-import/sessions?dir=[&project=]   -> SessionsReport
//   POST   /api/claude-import/jobs    {dir, project?, sessions?} -> 202 ImportJob
//   GET    /api/claude-import/jobs/current              -> ImportJob, 404 "no import job"
//   DELETE /api/claude-import/jobs/current              -> 204, 404 "no running import job"
//   GET    /api/claude-import/imported[?project=]       -> {"conversations": n}
//   DELETE /api/claude-import/imported[?project=]       -> {"conversations": n deleted}
//   POST   /api/claude/home/import   {project?}         -> HomeImportAnswer
// `root` and `dir` must name existing folders (canonicalised before use).
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_claude_import_routes(Routes& routes);

}  // namespace quorvane::server
