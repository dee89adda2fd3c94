#pragma once
// The 3D scene routes under /api/media/projects/{id}/scenes/.
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/media_editor/store.hpp"

namespace quorvane::server {

// The scene routes' twin of kMediaStoreReplies: Missing reads "missing
// files: {}", Stale "scenes this project does not hold open: {}", a failure
// "3D scene store: {}".
inline constexpr ReplyRule kSceneStoreReplies[] = {
    ReplyRule::on(MediaReason::Missing, ApiErrorKind::Conflict, "missing files: "),
    ReplyRule::on(MediaReason::Stale, ApiErrorKind::Conflict, "scenes this project does not hold open: "),
    ReplyRule::failure("3D scene store: "),
};

void register_media_scene_routes(Routes& routes);

}  // namespace quorvane::server
