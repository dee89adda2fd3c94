#pragma once
// The 3D scene routes under /api/media/projects/{id}/scenes/.
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/media_editor/store.hpp"

namespace quorvane::server {

// The scene routes' twin of from_media_store_error: Missing reads "missing
// files: {}", Stale "scenes this project does not hold open: {}", Io "3D
// scene store: {}".
ApiError from_scene_store_error(MediaStoreError error);

void register_media_scene_routes(Routes& routes);

}  // namespace quorvane::server
