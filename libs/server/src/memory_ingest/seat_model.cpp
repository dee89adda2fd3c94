/*
 * Turns the stored primary and secondary model selections into an endpoint, key and model name
 * that sleep can call. Each selection is tried in order against the custom models, then the
 * built-in providers, then the bridge, and the first one that gives a seat wins. If none does, the
 * caller gets a refusal with text telling the user which setting to change. The lookups come in
 * through the sources argument, and any of its callbacks may be unset.
 */
#include "quorvane/server/memory_ingest/seat_model.hpp"

#include <algorithm>
#include <utility>

#include "quorvane/server/user_state/stored_values.hpp"

namespace quorvane::server {
namespace {

constexpr std::string_view kOwnModelsPage = "\"Quorvane's own models\".";

std::optional<SeatModel> seat_for(std::string_view selection, std::string_view server_base_url,
                                  const std::vector<SeatModelSources::CustomModel>& custom,
                                  const SeatModelSources& sources) {
    auto own = std::find_if(custom.begin(), custom.end(), [&](const auto& m) { return m.id == selection; });
    // A custom model id is matched before the colon is looked at, so an id that itself contains a
    // colon isn't taken for a provider selection. A match without a base URL skips the provider
    // branch and goes on to the bridge.
    if (own != custom.end()) {
        if (own->base_url && !own->base_url->empty()) {
            std::optional<std::string> protocol;
            // Any other protocol value leaves the field unset in the seat.
            if (own->protocol == "anthropic") protocol = "anthropic";
            return SeatModel{std::string(selection), *own->base_url, own->api_key, own->model_id, protocol};
        }
    } else if (auto colon = selection.find(':'); colon != std::string_view::npos) {
        // The split is at the first colon, so later ones stay in the model name: "abc:m1:free"
        // gives kind "abc" and model "m1:free".
        std::string_view kind = selection.substr(0, colon);
        std::string_view model = selection.substr(colon + 1);
        auto provider = sources.builtin_provider ? sources.builtin_provider(kind) : std::nullopt;
        if (!model.empty() && provider && sources.connection_key) {
            auto key = sources.connection_key(kind);
            // Both a failed key lookup and a missing key fall through to the bridge instead of
            // ending the search.
            if (key && *key) {
                return SeatModel{std::string(selection), provider->base_url, **key, std::string(model),
                                 provider->protocol};
            }
        }
    }
    if (sources.bridge_target) {
        if (auto endpoint = sources.bridge_target(selection, server_base_url)) {
            return SeatModel{std::string(selection), endpoint->base_url, endpoint->key, endpoint->model, std::nullopt};
        }
    }
    return std::nullopt;
}

}  // namespace

Result<SeatModel> resolve_seat_model(core::Store& store, std::string_view server_base_url,
                                     const SeatModelSources& sources) {
    std::vector<std::string> selections;
    // The order of the keys is the order of preference, and a key without stored text adds
    // nothing.
    for (std::string_view key : {kPrimaryModelKey, kSecondaryModelKey}) {
        if (auto text = ui_state_text(store, key)) selections.push_back(std::move(*text));
    }
    std::vector<SeatModelSources::CustomModel> custom;
    if (sources.custom_models) {
        // A failed read leaves the list empty, so provider and bridge selections can still
        // resolve.
        if (auto read = sources.custom_models()) custom = std::move(*read);
    }
    for (const auto& selection : selections) {
        if (auto seat = seat_for(selection, server_base_url, custom, sources)) return std::move(*seat);
    }
    // The message names the first stored selection: the primary if there is one, otherwise the
    // secondary.
    if (!selections.empty()) {
        return fail(
            Error::Kind::Refused,
            "Sleep can't distill with " + selections.front() +
                " \u2014 it needs one of your own API-key models. Change the Primary model under Settings \u2192 "
                "Studio \u2192 " +
                std::string(kOwnModelsPage));
    }
    return fail(Error::Kind::Refused,
                "Sleep needs one of your own API-key models to distill with. Set one as Primary under Settings \u2192 "
                "Studio \u2192 " +
                    std::string(kOwnModelsPage));
}

}  // namespace quorvane::server
