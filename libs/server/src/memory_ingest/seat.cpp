/*
 * Resolves the model that sleep uses by handing the seat resolver three lookups: the user's custom
 * models, the built-in providers and the saved connection keys. Each lookup is a callback, so
 * nothing is read until the resolver calls it.
 */
#include "quorvane/server/memory_ingest/seat.hpp"

#include "quorvane/server/providers/builtin_providers.hpp"
#include "quorvane/server/providers/connections.hpp"
#include "quorvane/server/providers/custom_models.hpp"

namespace quorvane::server {

namespace {

SeatModelSources user_model_sources() {
    SeatModelSources sources;
    sources.custom_models = []() -> Result<std::vector<SeatModelSources::CustomModel>> {
        std::vector<SeatModelSources::CustomModel> out;
        for (auto& model : QV_TRY(read_custom_models())) {
            // The values are positional, so their order has to follow the member order of
            // CustomModel.
            out.push_back({model.id, model.base_url, model.api_key, model.model_id, model.protocol});
        }
        return out;
    };
    sources.builtin_provider = [](std::string_view kind) -> std::optional<SeatModelSources::BuiltinProvider> {
        const ModelProvider* provider = builtin_provider(kind);
        if (provider == nullptr) return std::nullopt;
        return SeatModelSources::BuiltinProvider{provider->base_url(), non_default_protocol(*provider)};
    };
    sources.connection_key = [](std::string_view kind) -> Result<std::optional<std::string>> {
        auto connection = QV_TRY(find_provider_connection(kind));
        // A kind without a connection is a successful empty answer, which keeps it apart from a
        // failed lookup passed on by the line above.
        if (!connection) return std::optional<std::string>();
        return std::optional(connection->api_key);
    };
    return sources;
}

}  // namespace

Result<SeatModel> sleep_seat_model(core::Store& store, std::string_view server_base_url) {
    return resolve_seat_model(store, server_base_url, user_model_sources());
}

}  // namespace quorvane::server
