#include "quorvane/server/images/image_routes.hpp"

#include <optional>
#include <vector>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/images/added_models.hpp"
#include "quorvane/server/images/adult.hpp"
#include "quorvane/server/images/lookup.hpp"
#include "quorvane/server/images/modelslab_prices.hpp"
#include "quorvane/server/images/openrouter_catalog.hpp"
#include "quorvane/server/images/siray_catalog.hpp"
#include "quorvane/server/providers/connections.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;

auto log() { return base::logger("quorvane_server::images"); }

// Route handlers already run on the blocking pool, so the file work of
// these "tasks" runs in place.
ApiResult<std::vector<const ImageModel*>> added_models_task() {
    auto models = added_image_models();
    if (!models) return std::unexpected(ApiError::internal("Read your added models: " + models.error().message));
    return std::move(*models);
}

ApiResult<std::optional<std::uint64_t>> adult_confirmation_task() {
    auto confirmed = read_adult_confirmation();
    if (!confirmed) return std::unexpected(ApiError::internal("Read the 18+ confirmation: " + confirmed.error().message));
    return *confirmed;
}

Json adult_answer(std::optional<std::uint64_t> confirmed_at) {
    Json out = Json::object();
    out["confirmed"] = confirmed_at.has_value();
    out["confirmed_at"] = confirmed_at ? Json(*confirmed_at) : Json();
    return out;
}

RouteResult images_catalog(AppState&, net::Request&) {
    auto connections = read_provider_connections();
    if (!connections) return std::unexpected(ApiError::internal("Read providers: " + connections.error().message));
    const auto states = image_vendor_states(*connections);
    Json backends = Json::array();
    bool siray = false, openrouter = false;
    for (const auto& state : states) {
        backends.push_back(Json(to_json(state)));
        siray = siray || (state.id == "siray" && state.configured);
        openrouter = openrouter || (state.id == "openrouter" && state.configured);
    }
    refresh_image_catalogs(siray, openrouter);
    auto catalog_models = siray_catalog_models();
    auto openrouter_models = openrouter_catalog_models();
    catalog_models.insert(catalog_models.end(), openrouter_models.begin(), openrouter_models.end());

    std::vector<const ImageModel*> added;
    if (auto read = added_models_task()) {
        added = std::move(*read);
    } else {
        log()->error("image catalog served without the user's added models: {}",
                     base::escape_control_chars(read.error().message()));
    }
    std::optional<std::string> modelslab_key;
    for (const auto& connection : *connections) {
        if (connection.kind == "modelslab") {
            modelslab_key = connection.api_key;
            break;
        }
    }
    modelslab_prices_for(modelslab_key, added);
    auto confirmed = QV_TRY(adult_confirmation_task());

    Json models = Json::array();
    for (const auto& model : builtin_image_models()) models.push_back(catalog_entry_of(model, false));
    for (const auto* model : catalog_models) models.push_back(catalog_entry_of(*model, false));
    for (const auto* model : added) models.push_back(catalog_entry_of(*model, true));
    Json out = Json::object();
    out["adult_confirmed"] = confirmed.has_value();
    out["backends"] = std::move(backends);
    out["models"] = std::move(models);
    return net::Response::json(out);
}

RouteResult images_adult_get(AppState&, net::Request&) {
    auto confirmed = QV_TRY(adult_confirmation_task());
    return net::Response::json(adult_answer(confirmed));
}

RouteResult images_adult_confirm(AppState&, net::Request&) {
    auto saved = save_adult_confirmation();
    if (!saved) return std::unexpected(ApiError::internal("Save the 18+ confirmation: " + saved.error().message));
    return net::Response::json(adult_answer(saved->confirmed_at));
}

RouteResult images_adult_withdraw(AppState&, net::Request&) {
    auto removed = remove_adult_confirmation();
    if (!removed) return std::unexpected(ApiError::internal("Remove the 18+ confirmation: " + removed.error().message));
    if (!*removed) return std::unexpected(ApiError::not_found("No 18+ confirmation on record"));
    return net::Response::empty(204);
}

}  // namespace

void warm_image_catalogs() {
    bool siray = false, openrouter = false;
    if (auto connections = read_provider_connections()) {
        for (const auto& state : image_vendor_states(*connections)) {
            siray = siray || (state.id == "siray" && state.configured);
            openrouter = openrouter || (state.id == "openrouter" && state.configured);
        }
    }
    siray_catalog_with_refresh(siray);
    openrouter_catalog_with_refresh(openrouter);
}

void register_image_routes(Routes& routes) {
    routes.get("/api/images/catalog", images_catalog);
    routes.get("/api/images/adult", images_adult_get);
    routes.put("/api/images/adult", images_adult_confirm);
    routes.del("/api/images/adult", images_adult_withdraw);
}

}  // namespace quorvane::server
