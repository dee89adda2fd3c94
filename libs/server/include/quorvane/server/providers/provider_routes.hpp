#pragma once
// The routes of the model providers area:
//
//   GET    /api/providers                  the six providers with their connection state
//   PUT    /api/providers/{kind}           connect: test the key, store it, fetch the models
//   DELETE /api/providers/{kind}           disconnect (and drop the kept model list)
//   GET    /api/providers/{kind}/secret    the stored key and endpoint
//   GET    /api/providers/{kind}/models    the model catalog (catalogs.hpp)
//   /api/custom-models...                  custom models (custom_models.hpp)
//   GET/PUT /api/favorite-models           favourite models (favorite_models.hpp)
//
// Keys travel in request and answer bodies only; neither is ever logged.
#include <optional>

#include <nlohmann/json.hpp>

#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"
#include "quorvane/server/providers/builtin_providers.hpp"
#include "quorvane/server/providers/connections.hpp"

namespace quorvane::server {

class Routes;

// One row of the provider list (and the answer of a connect): kind,
// display_name, base_url, icon, default_model, media, connected, then
// key_hint, connected_at and catalog only for a connected provider.
nlohmann::ordered_json provider_view(const ModelProvider& provider,
                                     const std::optional<ProviderConnection>& connection);

RouteResult list_providers(AppState& state, net::Request& request);
RouteResult connect_provider(AppState& state, net::Request& request);
RouteResult disconnect_provider(AppState& state, net::Request& request);
RouteResult provider_secret(AppState& state, net::Request& request);

void register_provider_routes(Routes& routes);

}  // namespace quorvane::server
