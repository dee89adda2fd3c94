#pragma once
// Favourite models: the identifiers the web interface marks, kept as a bare
// JSON array of strings in ~/.quorvane/USER/favorite-models.json (two-space
// indent, no final line break). The server only cleans and stores them.
//
//   GET /api/favorite-models   {"ids":[...]}
//   PUT /api/favorite-models   {"ids":[...]} -> the cleaned list as stored
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

Result<std::filesystem::path> favorite_models_file();
// Missing or blank file: the empty list; anything but an array of strings
// fails ("Parse favorite-models.json: ...") and the file stays as it is.
Result<std::vector<std::string>> read_favorites();
// Trims each identifier, drops empty ones and repeats (the first wins),
// stores the rest in order and answers them.
Result<std::vector<std::string>> write_favorites(const std::vector<std::string>& ids);

RouteResult get_favorite_models(AppState& state, net::Request& request);
RouteResult put_favorite_models(AppState& state, net::Request& request);

}  // namespace quorvane::server
