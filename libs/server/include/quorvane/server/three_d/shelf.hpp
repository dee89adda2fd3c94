#pragma once
// The animation shelf: the clips (.fbx, .glb) directly in the library's
// `animations` folder, listed, read, stored and removed by file name alone.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/upload_body.hpp"

namespace quorvane::server {

// The shelf fails with quorvane::Error: InvalidInput and NotFound answer 400 /
// 404 with the sentence; a failed file (Io, labelled kShelfLabel) answers 500
// "Animation shelf: {}".
inline constexpr std::string_view kShelfLabel = "Animation shelf: ";

Result<void> check_shelf_name(std::string_view name);
// [{name, bytes}], sorted without regard to case.
Result<nlohmann::ordered_json> list_shelf();
Result<std::string> read_shelf_file(std::string_view name);
Result<bool> delete_shelf_file(std::string_view name);
Result<void> put_shelf_file(std::string_view name, std::string_view bytes);
// The same for a body streamed to disk as it arrives.
Result<void> put_shelf_file(std::string_view name, UploadBody& body);

}  // namespace quorvane::server
