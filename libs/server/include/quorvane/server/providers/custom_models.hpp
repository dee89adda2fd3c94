#pragma once
// Custom models: endpoints of the user's own (OpenAI-compatible or Anthropic
// messages protocol), kept in ~/.quorvane/USER/custom-models.json, which the
// task daemon, the desktop application and the model relay read too. The
// file is one JSON array in creation order, pretty-printed with two spaces,
// no final line break, all ten keys of every record written (null for an
// absent optional value), 0600.
//
//   GET    /api/custom-models        the list
//   POST   /api/custom-models        create (body CustomModelInput)
//   PUT    /api/custom-models/{id}   change; an empty or absent api_key keeps the stored one
//   DELETE /api/custom-models/{id}   remove every entry with the id (204)
//
// The routes never answer a key: in its place `has_key` and `key_last4`
// (to_answer_json). The key goes only where the server itself sends a turn
// or relays a call to the model (the model relay adds it).
//
// Every change is one read-change-write under one process-wide lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

struct CustomModel {
    std::string id;  // "custom-<nanoseconds since 1970>", never changed
    std::string name;
    std::string base_url;
    std::string model_id;
    std::string api_key;  // may be empty
    std::optional<std::string> alias;
    std::optional<std::uint32_t> context_window;
    std::optional<double> input_cost_per_mtok;
    std::optional<double> output_cost_per_mtok;
    std::optional<std::string> protocol;  // exactly "anthropic" means the Anthropic messages protocol

    bool operator==(const CustomModel&) const = default;
};

struct CustomModelInput {
    std::string name;
    std::string base_url;
    std::string model_id;
    std::optional<std::string> api_key;
    std::optional<std::string> alias;
    std::optional<std::uint32_t> context_window;
    std::optional<double> input_cost_per_mtok;
    std::optional<double> output_cost_per_mtok;
    std::optional<std::string> protocol;
};

// The stored form, key included.
nlohmann::ordered_json to_json(const CustomModel& model);
// The routes' form: the record without `api_key`, and in its place
// `has_key` (a key is set) and `key_last4` (its last four characters when it
// has at least eight, else ""); a password in `base_url`'s user part (a
// proxy's basic sign-in, `https://user:password@proxy/v1`) is answered as
// kShownPassword. A change that sends that back keeps the stored password.
nlohmann::ordered_json to_answer_json(const CustomModel& model);
inline constexpr std::string_view kShownPassword = "[key]";
// The password of an address's user part (`scheme://user:password@host`), if any.
std::optional<std::string> address_password(std::string_view url);
Result<CustomModel> custom_model_from_json(const nlohmann::ordered_json& value);
// The body of the create and change routes; unknown keys (`id` among them) ignored.
Result<CustomModelInput> custom_model_input_from_json(const nlohmann::ordered_json& value);

Result<std::filesystem::path> custom_models_file();
// Missing or blank file: the empty list; an unparsable one fails
// ("Parse custom-models.json: ...") and is left as it is.
Result<std::vector<CustomModel>> read_custom_models();
Status save_custom_models(const std::vector<CustomModel>& models);
Result<CustomModel> create_custom_model(const CustomModelInput& input);
// Error::Kind::NotFound "model {id} not found" for an unknown id.
// With `base` (the model as the list answered it when the edit began) the
// change is refused as Stale when the model reads otherwise now.
Result<CustomModel> update_custom_model(std::string_view id, const CustomModelInput& input,
                                        const std::optional<nlohmann::json>& base = std::nullopt);
// False when no entry had the id (nothing written).
Result<bool> delete_custom_model(std::string_view id);

RouteResult list_custom_models(AppState& state, net::Request& request);
RouteResult post_custom_model(AppState& state, net::Request& request);
RouteResult put_custom_model(AppState& state, net::Request& request);
RouteResult delete_custom_model_route(AppState& state, net::Request& request);

}  // namespace quorvane::server
