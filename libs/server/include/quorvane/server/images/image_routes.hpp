#pragma once
// The image generation routes under /api/images/:
//   GET    /api/images/catalog   -> {adult_confirmed, backends, models}
//   GET    /api/images/adult     -> {confirmed, confirmed_at}
//   PUT    /api/images/adult     -> {confirmed: true, confirmed_at}
//   DELETE /api/images/adult     -> 204, or 404 when there was none
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_image_routes(Routes& routes);

// The start-up step: loads both vendor catalogs and starts a background
// refresh of each one the user holds a key for. Never waits on a vendor.
void warm_image_catalogs();

}  // namespace quorvane::server
