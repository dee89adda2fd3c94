#pragma once
// The 3D editor's asset library: models, animations, textures, sounds and
// materials as plain files under ~/.quorvane/3d-editor, in folders up to 8
// deep, each asset with an optional PNG thumbnail (thumbs/<kind>/<asset>.png)
// and, for models and materials, files of its own (<asset>.files/).
//
// Every name is checked before a path is built from it, and no operation
// follows a link inside the library, so nothing outside it is touched.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/upload_body.hpp"

namespace quorvane::server {

// The library fails with quorvane::Error: InvalidInput, NotFound and Conflict
// answer 400 / 404 / 409 with the sentence; a failed file (Io, labelled
// kThreeDLabel) answers 500 "3D assets: {}".
inline constexpr std::string_view kThreeDLabel = "3D assets: ";

inline constexpr std::uint64_t kAssetCap = 134'217'728;
inline constexpr std::uint64_t kOwnFileCap = 67'108'864;
inline constexpr std::uint64_t kThumbCap = 2'097'152;

struct AssetKind {
    std::string_view name;
    std::vector<std::string_view> extensions;
    bool own_files = false;
};

Result<const AssetKind*> three_d_asset_kind(std::string_view kind);
Result<void> check_asset_path(const AssetKind& kind, std::string_view name);
Result<void> check_folder_path(std::string_view path);
Result<void> check_own_file_name(std::string_view file);
// True for a name of allowed characters (letters, digits, space . _ - ( ) + , ' &).
bool allowed_name_characters(std::string_view name, std::size_t max_chars);
// Sorts by the Unicode lower-cased text, stable.
void sort_names(std::vector<std::string>& names);

std::string three_d_content_type(std::string_view file_name);

// The five kind listings: [{kind, files: [{name,bytes,modified,thumb,files}], folders}].
Result<nlohmann::ordered_json> list_library();
Result<std::string> read_asset(std::string_view kind, std::string_view name);
Result<std::string> read_thumb(std::string_view kind, std::string_view name);
Result<nlohmann::ordered_json> list_own_files(std::string_view kind, std::string_view name);
Result<std::string> read_own_file(std::string_view kind, std::string_view name, std::string_view file);

Result<void> put_asset(std::string_view kind, std::string_view name, std::string_view bytes);
Result<void> put_thumb(std::string_view kind, std::string_view name, std::string_view bytes);
Result<void> put_own_file(std::string_view kind, std::string_view name, std::string_view file, std::string_view bytes);
// The same for a body streamed to disk as it arrives (the route's): the
// bytes go to a temporary beside the file and are renamed there.
Result<void> put_asset(std::string_view kind, std::string_view name, UploadBody& body);
Result<void> put_thumb(std::string_view kind, std::string_view name, UploadBody& body);
Result<void> put_own_file(std::string_view kind, std::string_view name, std::string_view file, UploadBody& body);
Result<void> move_asset(std::string_view kind, std::string_view from, std::string_view to);
Result<bool> delete_asset(std::string_view kind, std::string_view name);
Result<void> create_folder(std::string_view kind, std::string_view path);
Result<void> move_folder(std::string_view kind, std::string_view from, std::string_view to);
Result<bool> delete_folder(std::string_view kind, std::string_view path);

// The library root, ~/.quorvane/3d-editor.
std::filesystem::path three_d_root();

}  // namespace quorvane::server
