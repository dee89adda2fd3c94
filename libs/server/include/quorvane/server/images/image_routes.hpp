#pragma once
// The image generation routes under /api/images/:
//   GET    /api/images/catalog   -> {adult_confirmed, backends, models}
//   GET    /api/images/models/search?q=&base= -> {models, bases}
//   GET    /api/images/loras?model=           -> {base, loras}
//   POST   /api/images/models {id}            -> 200/201 {added, model}
//   DELETE /api/images/models?id=             -> 204, or 404
//   GET    /api/images/adult     -> {confirmed, confirmed_at}
//   PUT    /api/images/adult     -> {confirmed: true, confirmed_at}
//   DELETE /api/images/adult     -> 204, or 404 when there was none
//   POST   /api/images/generate  -> 202 {id}; the render runs as a job
//   GET    /api/images/jobs/{id} -> the job
//   GET    /api/images/file/{name}            -> a gallery file's bytes
//   GET    /api/images/gallery                -> {items: records, newest first}
//   POST   /api/images/gallery?prompt=&source= (picture bytes) -> 201 record
//   DELETE /api/images/gallery/{id}           -> 204, or 404
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_image_routes(Routes& routes);

// The start-up step: loads both vendor catalogs and starts a background
// refresh of each one the user holds a key for. Never waits on a vendor.
void warm_image_catalogs();

}  // namespace quorvane::server
