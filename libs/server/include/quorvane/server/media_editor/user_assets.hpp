#pragma once
// The user's own asset list, ~/.quorvane/USER/assets.json: references to
// pictures and other media the web page offers again wherever it needs one.
// The server keeps `kind`, `src` and `name` as the caller gave them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

struct Asset {
    std::string id;  // "asset-<ms>", unique in the list
    std::string kind = "image";
    std::string src;
    std::optional<std::string> name;
    std::uint64_t created_at = 0;
};
nlohmann::ordered_json to_json(const Asset& asset);

// The body of POST /api/assets.
struct AssetInput {
    std::string kind = "image";
    std::string src;
    std::optional<std::string> name;
    static Result<AssetInput> read(std::string_view body);
};

std::filesystem::path user_assets_file();
// A missing or blank file is the empty list; anything else must be the list
// ("Parse assets.json: {}").
Result<std::vector<Asset>> load_user_assets();
Status save_user_assets(const std::vector<Asset>& assets);
// Adds the entry with an id no other entry has (the next millisecond's
// number when this one's is taken).
Result<Asset> add_user_asset(const AssetInput& input);
// True when an entry went.
Result<bool> remove_user_asset(std::string_view id);

void register_user_asset_routes(Routes& routes);

}  // namespace quorvane::server
