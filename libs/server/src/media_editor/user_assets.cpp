// The user's asset list and its three routes. Every change reads, changes
// and rewrites the whole file under one process-wide lock, so two adds never
// lose one; the file is replaced atomically, so no reader sees half of it.
#include "quorvane/server/media_editor/user_assets.hpp"

#include <array>
#include <limits>
#include <mutex>

#include "media_editor/record_reading.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/common/clock.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/user_folders.hpp"

namespace quorvane::server {

namespace {

using namespace media_records;

// Names handed to as_record for a stored asset. kInputMembers is the shorter list for a request:
// it has no id or created_at, because add_user_asset makes those itself.
constexpr std::array<std::string_view, 5> kAssetMembers{"id", "kind", "src", "name", "created_at"};
constexpr std::array<std::string_view, 3> kInputMembers{"kind", "src", "name"};

// The one lock behind add_user_asset and remove_user_asset, built on first use. load_user_assets
// and save_user_assets do not take it, so code that reads the list and then writes it back must
// hold it across both calls.
std::mutex& list_lock() {
    static std::mutex lock;
    return lock;
}

// Reader given to required() for created_at. A negative number such as -5 is an integer but not
// unsigned, so it gets the range message; a string, a fraction or null gets the type error.
Result<std::uint64_t> created_of(const MediaJson& v, std::string_view name) {
    if (!v.is_number_unsigned()) {
        if (v.is_number_integer()) return fail(Error::Kind::InvalidInput, "number out of range");
        return std::unexpected(base::member_type_error(v, "u128", name));
    }
    return v.get<std::uint64_t>();
}

Result<Asset> read_asset(const MediaJson& value) {
    const MediaJson o = QV_TRY(as_record(value, kAssetMembers, "struct Asset"));
    Asset asset;
    asset.id = QV_TRY(required(o, "id", text_of));
    asset.kind = QV_TRY(defaulted(o, "kind", std::string("image"), text_of));
    asset.src = QV_TRY(required(o, "src", text_of));
    asset.name = QV_TRY(optional(o, "name", text_of));
    asset.created_at = QV_TRY(required(o, "created_at", created_of));
    return asset;
}

// The first bad entry fails the whole list. If it were skipped instead, the next add or remove
// would rewrite the file without that entry and lose it.
Result<std::vector<Asset>> parse_assets(std::string_view text) {
    base::JsonDecodeSession session;  // places and repeated members of the file
    const MediaJson list = QV_TRY(read_strict_body(text));
    if (!list.is_array()) return std::unexpected(base::invalid_type(list, "a sequence"));
    std::vector<Asset> out;
    for (const auto& entry : list) out.push_back(QV_TRY(read_asset(entry)));
    return out;
}

bool has_id(const std::vector<Asset>& assets, const std::string& id) {
    for (const auto& a : assets) {
        if (a.id == id) return true;
    }
    return false;
}

}  // namespace

// An absent name is written as an explicit null, so the object has the same five members each
// time, in the order set here.
nlohmann::ordered_json to_json(const Asset& asset) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = asset.id;
    o["kind"] = asset.kind;
    o["src"] = asset.src;
    o["name"] = asset.name ? nlohmann::ordered_json(*asset.name) : nlohmann::ordered_json();
    o["created_at"] = asset.created_at;
    return o;
}

// Uses the same readers and the same default kind as read_asset. Change the two together, or an
// accepted input may be saved in a form that no longer loads.
Result<AssetInput> AssetInput::read(std::string_view body) {
    const MediaJson o = QV_TRY(as_record(QV_TRY(base::read_record(body, kInputMembers, "struct AssetInput")),
                                         kInputMembers, "struct AssetInput"));
    AssetInput input;
    input.kind = QV_TRY(defaulted(o, "kind", std::string("image"), text_of));
    input.src = QV_TRY(required(o, "src", text_of));
    input.name = QV_TRY(optional(o, "name", text_of));
    return input;
}

std::filesystem::path user_assets_file() { return home_data_dir() / "USER" / "assets.json"; }

Result<std::vector<Asset>> load_user_assets() {
    const auto path = user_assets_file();
    std::error_code ec;
    // No file yet means an empty list. The error_code overload keeps exists from throwing.
    if (!std::filesystem::exists(path, ec)) return std::vector<Asset>{};
    const std::string text = QV_TRY(base::read_file(path));
    // Tested before parsing, so bad bytes are reported as an Io failure and not as a Parse
    // failure.
    if (!base::is_valid_utf8(text)) return fail(Error::Kind::Io, "assets.json is not UTF-8 text");
    // A blank file is an empty list too; without this test its text would go on to parse_assets,
    // which wants an array.
    if (base::trim_unicode_whitespace(text).empty()) return std::vector<Asset>{};
    auto assets = parse_assets(text);
    if (!assets) return fail(Error::Kind::Parse, "Parse assets.json: " + assets.error().message);
    return assets;
}

Status save_user_assets(const std::vector<Asset>& assets) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& asset : assets) list.push_back(to_json(asset));
    // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
    const std::string text = list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return base::write_file_atomic(user_assets_file(), text, base::FileMode::secret());
}

// The search for a free id looks at the list just read, so it holds only while the lock is kept
// through the save. With asset-1000 and asset-1001 taken and the clock at 1000, the new id is
// asset-1002.
Result<Asset> add_user_asset(const AssetInput& input) {
    std::lock_guard lock(list_lock());
    auto assets = QV_TRY(load_user_assets());
    // Ids count milliseconds; two adds in one millisecond take the next free number.
    auto number = static_cast<std::uint64_t>(now_ms());
    while (has_id(assets, "asset-" + std::to_string(number))) ++number;
    // The clock is read a second time here, so created_at need not equal the number in the id.
    Asset asset{"asset-" + std::to_string(number), input.kind, input.src, input.name,
                static_cast<std::uint64_t>(now_ms())};
    assets.push_back(asset);
    QV_TRY(save_user_assets(assets));
    return asset;
}

Result<bool> remove_user_asset(std::string_view id) {
    std::lock_guard lock(list_lock());
    auto assets = QV_TRY(load_user_assets());
    const auto before = assets.size();
    std::erase_if(assets, [&](const Asset& a) { return a.id == id; });
    // An unchanged size means nothing matched, so the file is not rewritten.
    if (assets.size() == before) return false;
    QV_TRY(save_user_assets(assets));
    return true;
}

namespace {

RouteResult assets_list(AppState&, net::Request&) {
    auto assets = load_user_assets();
    if (!assets) return std::unexpected(ApiError::internal("List assets: " + assets.error().message));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& asset : *assets) out.push_back(to_json(asset));
    return net::Response::json(out);
}

RouteResult assets_add(AppState&, net::Request& request) {
    const auto input = QV_TRY(read_json_body<AssetInput>(request));
    auto asset = add_user_asset(input);
    if (!asset) return std::unexpected(ApiError::internal("Create asset: " + asset.error().message));
    // Answers with the asset as stored, which tells the caller the generated id that a later
    // delete needs.
    return net::Response::json(to_json(*asset));
}

// Three results come back from remove_user_asset: a failure becomes an internal error, false
// becomes not found, and true becomes an empty 204.
RouteResult assets_delete(AppState&, net::Request& request) {
    const std::string id(request.param("id").value_or(""));
    auto removed = remove_user_asset(id);
    if (!removed) return std::unexpected(ApiError::internal("Delete asset: " + removed.error().message));
    if (!*removed) return std::unexpected(ApiError::not_found("Asset " + id + " not found"));
    return net::Response::empty(204);
}

}  // namespace

void register_user_asset_routes(Routes& routes) {
    routes.get("/api/assets", assets_list);
    routes.post("/api/assets", assets_add);
    routes.del("/api/assets/{id}", assets_delete);
}

}  // namespace quorvane::server
