#pragma once
// POST /api/media/open (a picture's bytes shown in the Studio's editor) and
// GET /api/media/inbox/{id} (where the Studio fetches them once).
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

// The picture type the editor opens, sniffed from the first bytes: PNG,
// JPEG, WebP, GIF or BMP; none for anything else.
std::optional<std::string> sniff_picture_type(std::string_view bytes);

void register_media_open_routes(Routes& routes);

}  // namespace quorvane::server
