#pragma once
// The video editor's routes: clip import, probe, passes and streaming, and
// waveform peaks.
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_video_routes(Routes& routes);

// The name an imported file is stored under: the last part of `name`, every
// character other than a letter or number of any script, space, '-', '.'
// and '_' made '_', trimmed, without leading dots.
std::string clean_import_name(std::string_view name);

}  // namespace quorvane::server
