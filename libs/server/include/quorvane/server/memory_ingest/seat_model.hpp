#pragma once
// The model that memory sleep distils with, chosen from the team's model
// selections in the UI state.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::core {
class Store;
}

namespace quorvane::server {

// UI-state keys of the team's model selections (user-wide).
inline constexpr std::string_view kPrimaryModelKey = "team.primaryModel";
inline constexpr std::string_view kSecondaryModelKey = "team.secondaryModel";

struct SeatModel {
    std::string selection;  // as read from the UI state
    std::string base_url;
    std::string api_key;
    std::string model;
    std::optional<std::string> protocol;  // none for the default wire protocol

    bool operator==(const SeatModel&) const = default;
};

// What the model choice needs of the model-provider area, as plain callables.
struct SeatModelSources {
    struct CustomModel {
        std::string id;
        std::optional<std::string> base_url;
        std::string api_key;
        std::string model_id;
        std::optional<std::string> protocol;
    };
    struct BuiltinProvider {
        std::string base_url;
        std::optional<std::string> protocol;  // non_default_protocol
    };
    struct BridgeEndpoint {
        std::string base_url;
        std::string key;
        std::string model;
    };
    // The entries of custom-models.json, or the error of reading it.
    std::function<Result<std::vector<CustomModel>>()> custom_models;
    // The built-in provider of a kind, none when unknown.
    std::function<std::optional<BuiltinProvider>(std::string_view kind)> builtin_provider;
    // The api_key of the stored connection of a kind, none when none is stored.
    std::function<Result<std::optional<std::string>>(std::string_view kind)> connection_key;
    // The bridged endpoint of a selection, none when the bridge does not take it.
    std::function<std::optional<BridgeEndpoint>(std::string_view selection, std::string_view server_base_url)>
        bridge_target;
};

// The seat for memory sleep from the Primary, then the Secondary selection;
// else a refusal whose message is the sentence for the user (answered as a
// bad request). Runs under the store lock (it reads the UI state through
// `store`).
Result<SeatModel> resolve_seat_model(core::Store& store, std::string_view server_base_url,
                                     const SeatModelSources& sources);

}  // namespace quorvane::server
