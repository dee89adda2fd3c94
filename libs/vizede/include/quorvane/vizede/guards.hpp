#pragma once
// The daemon's request layers, outermost first: cross-origin (answers
// pre-flights, names only Studio origins), the origin guard (this machine's
// host, the Studio's pages) and the door-token guard (this boot's token;
// GET /api/status passes without one). Refusals are 403 with the reason as a
// plain-text body; request targets are never logged whole (the event
// stream's token rides in its query).
#include <filesystem>

#include "quorvane/net/router.hpp"

namespace quorvane::vizede {

net::Layer cross_origin_layer(std::filesystem::path data_dir);
net::Layer origin_guard(std::filesystem::path data_dir);
net::Layer door_token_guard();

}  // namespace quorvane::vizede
