#pragma once
// The 3D editor's routes: the asset library (/api/three-d/assets,
// /api/three-d/asset-folders/{kind}) and the animation shelf
// (/api/three-d/animations). Both live in the user folder, not the project.
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_three_d_routes(Routes& routes);

}  // namespace quorvane::server
