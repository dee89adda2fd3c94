/*
 * Serves the provider routes: it lists the built-in providers with their connection state,
 * connects and disconnects them, and hands out a stored key. Each handler for one provider takes
 * the kind from the path and checks it with known_provider before it touches stored data. Reads of
 * the connection list, and writes and removals, run inside run_file_task, whose own failure is
 * separate from that of the file work. Answers about a connection are built by provider_view,
 * which shows a hint in place of the key.
 */
#include "quorvane/server/providers/provider_routes.hpp"

#include <array>

#include "file_task.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/header_values.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/providers/catalogs.hpp"
#include "quorvane/server/providers/custom_models.hpp"
#include "quorvane/server/providers/favorite_models.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"

namespace quorvane::server {
namespace {

// The body of the connect route.
struct ConnectInput {
    std::string api_key;
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::ConnectInput> {
    static constexpr std::string_view expecting = "struct ConnectInput";
    static constexpr std::array fields{field<&server::ConnectInput::api_key>("api_key", Req)};
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

// A path without the parameter gives an empty kind, which then goes through the same lookup as an
// unknown one.
std::string path_kind(const net::Request& request) { return std::string(request.param("kind").value_or("")); }

// On success the pointer is not null, so the handlers use it without a test. An unknown kind is
// answered as not found.
ApiResult<const ModelProvider*> known_provider(const std::string& kind) {
    if (const ModelProvider* provider = builtin_provider(kind)) return provider;
    return std::unexpected(ApiError::not_found("Unknown provider '" + kind + "'"));
}

// The api_key of a ConnectInput body.
Result<std::string, net::Response> read_connect_input(const net::Request& request) {
    static constexpr std::string_view kMembers[] = {"api_key"};
    auto body = net::json_record(request, kMembers, "struct ConnectInput");
    if (!body) return std::unexpected(std::move(body).error());
    auto input = base::form::read_record_object<ConnectInput>(*body);
    if (!input) return std::unexpected(net::reject_json_data(input.error().message));
    return std::move(input->api_key);
}

}  // namespace

// The members up to connected are present for each provider. The hint, the connection time and the
// catalog appear only with a connection, and the catalog also needs a summary, so clients must
// expect them to be missing.
Json provider_view(const ModelProvider& provider, const std::optional<ProviderConnection>& connection) {
    Json row = Json::object();
    row["kind"] = provider.key();
    row["display_name"] = provider.display_name();
    row["base_url"] = provider.base_url();
    row["icon"] = provider.icon();
    row["default_model"] = provider.default_model();
    row["media"] = provider.media();
    row["connected"] = connection.has_value();
    if (connection) {
        row["key_hint"] = provider_key_hint(*connection);
        row["connected_at"] = connection->connected_at;
        if (auto summary = catalog_summary(provider.key())) {
            Json catalog = Json::object();
            catalog["fetched_at"] = summary->fetched_at;
            catalog["model_count"] = summary->model_count;
            row["catalog"] = std::move(catalog);
        }
    }
    return row;
}

RouteResult list_providers(AppState&, net::Request&) {
    // QV_TRY takes off the outer result, which belongs to the task; the inner one, tested next,
    // tells whether the connections could be read.
    auto connections = QV_TRY(run_file_task([] { return read_provider_connections(); }));
    if (!connections) return std::unexpected(ApiError::internal("Read providers: " + connections.error().message));
    Json rows = Json::array();
    // The loop runs over the built-in providers, not over the stored connections. A provider that
    // is not connected therefore still gets a row, and a stored kind that is not built in gets
    // none. If a kind is stored twice, the first one counts.
    for (const ModelProvider& provider : PROVIDERS) {
        std::optional<ProviderConnection> connection;
        for (const auto& candidate : *connections) {
            if (candidate.kind == provider.key()) {
                connection = candidate;
                break;
            }
        }
        rows.push_back(provider_view(provider, connection));
    }
    return net::Response::json(rows);
}

// Connects in a fixed order: read and trim the key, let the provider check it, store it, refresh
// the catalog, answer with the new view. The steps before the store leave the connections
// untouched when they fail.
RouteResult connect_provider(AppState&, net::Request& request) {
    auto given = QV_TRY(read_connect_input(request));
    const std::string kind = path_kind(request);
    const ModelProvider* provider = QV_TRY(known_provider(kind));
    // From here on the trimmed key is used for the check, the store and the refresh, so the key
    // that was tested is also the one stored. A key made of blanks alone is refused as missing.
    const std::string key(base::trim_unicode_whitespace(given));
    if (key.empty()) return std::unexpected(ApiError::bad_request("api_key is required"));
    QV_TRY(check_key_sendable(key));

    if (auto checked = provider->check_key(provider_http_client(), key); !checked)
        return std::unexpected(ApiError(checked.error()));

    auto stored = QV_TRY(run_file_task(
        [&] { return upsert_provider_connection(kind, key, provider->base_url(), non_default_protocol(*provider)); }));
    if (!stored) return std::unexpected(ApiError::internal("Write providers: " + stored.error().message));

    // The refresh comes after the store and before the view, because provider_view asks for the
    // catalog summary. When it fails, the request is answered with its error although the
    // connection has been written.
    if (auto refreshed = refresh_catalog(kind, key); !refreshed) return std::unexpected(ApiError(refreshed.error()));
    return net::Response::json(provider_view(*provider, *stored));
}

RouteResult disconnect_provider(AppState&, net::Request& request) {
    const std::string kind = path_kind(request);
    QV_TRY(known_provider(kind));
    // Both removals run in one task, the connection first. The catalog is removed even when no
    // connection was found, which clears a leftover one, and only afterwards is the request
    // answered as not connected. If removing the connection fails, the catalog stays.
    auto removed = QV_TRY(run_file_task([&]() -> Result<bool> {
        const bool any = QV_TRY(remove_provider_connection(kind));
        QV_TRY(CatalogCache::remove(kind));
        return any;
    }));
    if (!removed) return std::unexpected(ApiError::internal("Remove provider: " + removed.error().message));
    if (!*removed) return std::unexpected(ApiError::not_found("Provider '" + kind + "' is not connected"));
    return net::Response::empty(204);
}

// Of the handlers defined here, this is the one that answers with the full key. The base URL comes
// from the built-in provider, not from the stored connection, and protocol is present only when it
// differs from the default.
RouteResult provider_secret(AppState&, net::Request& request) {
    const std::string kind = path_kind(request);
    const ModelProvider* provider = QV_TRY(known_provider(kind));
    const ProviderConnection connection = QV_TRY(require_provider_connection(kind));
    Json secret = Json::object();
    secret["kind"] = kind;
    secret["base_url"] = provider->base_url();
    secret["api_key"] = connection.api_key;
    if (auto protocol = non_default_protocol(*provider)) secret["protocol"] = *protocol;
    return net::Response::json(secret);
}

// The name in {kind} must match the one path_kind asks for; under another name the handlers would
// see an empty kind.
void register_provider_routes(Routes& routes) {
    routes.get("/api/providers", list_providers);
    routes.put("/api/providers/{kind}", connect_provider);
    routes.del("/api/providers/{kind}", disconnect_provider);
    routes.get("/api/providers/{kind}/secret", provider_secret);
    routes.get("/api/providers/{kind}/models", provider_models);
    routes.get("/api/custom-models", list_custom_models);
    routes.post("/api/custom-models", post_custom_model);
    routes.put("/api/custom-models/{id}", put_custom_model);
    routes.del("/api/custom-models/{id}", delete_custom_model_route);
    routes.get("/api/favorite-models", get_favorite_models);
    routes.put("/api/favorite-models", put_favorite_models);
}

}  // namespace quorvane::server
