#include "quorvane/server/providers/custom_models.hpp"

#include <chrono>
#include <mutex>

#include "file_task.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/providers/settings_file.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;
using Models = std::vector<CustomModel>;

constexpr std::string_view kInputMembers[] = {"name",
                                              "base_url",
                                              "model_id",
                                              "api_key",
                                              "alias",
                                              "context_window",
                                              "input_cost_per_mtok",
                                              "output_cost_per_mtok",
                                              "protocol"};

std::mutex& custom_models_lock() {
    static std::mutex lock;
    return lock;
}

template <typename T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Result<Models> read_unlocked() {
    const auto path = QV_TRY(custom_models_file());
    auto text = QV_TRY(settings::read_text(path));
    if (!text) return Models{};
    auto parsed = [&]() -> Result<Models> {
        const Json document = QV_TRY(base::parse_ordered_json_strict(*text));
        if (!document.is_array()) return std::unexpected(base::invalid_type(document, "a sequence"));
        Models models;
        models.reserve(document.size());
        for (const auto& entry : document) models.push_back(QV_TRY(custom_model_from_json(entry)));
        return models;
    }();
    if (!parsed) return fail(Error::Kind::Parse, "Parse custom-models.json: " + parsed.error().message);
    return parsed;
}

Status save_unlocked(const Models& models) {
    const auto path = QV_TRY(custom_models_file());
    Json list = Json::array();
    for (const auto& model : models) list.push_back(to_json(model));
    const auto text = QV_TRY(settings::pretty_json(list, "Serialize custom-models"));
    return settings::replace(path, text);
}

// "custom-" and the nanoseconds since 1970 (0 before it). Identifiers made in
// this process always grow, even when the clock stands still or steps back.
std::string next_custom_id() {
    static unsigned __int128 last = 0;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    unsigned __int128 value = nanos > 0 ? static_cast<unsigned __int128>(nanos) : 0;
    if (last != 0 && value <= last) value = last + 1;
    last = value;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return "custom-" + digits;
}

Result<CustomModelInput, net::Response> read_input(const net::Request& request) {
    auto body = net::json_record(request, kInputMembers, "struct CustomModelInput");
    if (!body) return std::unexpected(std::move(body).error());
    auto input = custom_model_input_from_json(*body);
    if (!input) return std::unexpected(net::reject_json_data(input.error().message));
    return std::move(*input);
}

std::string not_found_sentence(std::string_view id) { return "Custom model " + std::string(id) + " not found"; }

// The last four characters of a key long enough that they give little of it
// away (at least eight), else nothing.
std::string key_tail(std::string_view key) {
    std::size_t at = key.size();
    std::size_t characters = 0;
    std::size_t total = 0;
    for (char c : key) total += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (total < 8) return {};
    while (at > 0 && characters < 4) {
        --at;
        if ((static_cast<unsigned char>(key[at]) & 0xC0) != 0x80) ++characters;
    }
    return std::string(key.substr(at));
}

// The members a stored model and a route's input share, in the order both
// read them; the key is stored as given (always there) or sent (may be left
// out), so `read_key` reads it.
template <typename Record, typename ReadKey>
Status read_model_members(const Json& value, Record& out, const ReadKey& read_key) {
    out.name = QV_TRY(base::required_string(value, "name"));
    out.base_url = QV_TRY(base::required_string(value, "base_url"));
    out.model_id = QV_TRY(base::required_string(value, "model_id"));
    out.api_key = QV_TRY(read_key());
    out.alias = QV_TRY(base::optional_string(value, "alias"));
    out.context_window = QV_TRY(base::optional_unsigned<std::uint32_t>(value, "context_window"));
    out.input_cost_per_mtok = QV_TRY(base::optional_number(value, "input_cost_per_mtok"));
    out.output_cost_per_mtok = QV_TRY(base::optional_number(value, "output_cost_per_mtok"));
    out.protocol = QV_TRY(base::optional_string(value, "protocol"));
    return ok();
}

}  // namespace

Json to_answer_json(const CustomModel& model) {
    Json out = to_json(model);
    Json answer = Json::object();
    for (auto& [name, value] : out.items()) {
        if (name != "api_key") {
            answer[name] = std::move(value);
            continue;
        }
        answer["has_key"] = !model.api_key.empty();
        answer["key_last4"] = key_tail(model.api_key);
    }
    return answer;
}

Json to_json(const CustomModel& model) {
    Json out = Json::object();
    out["id"] = model.id;
    out["name"] = model.name;
    out["base_url"] = model.base_url;
    out["model_id"] = model.model_id;
    out["api_key"] = model.api_key;
    out["alias"] = or_null(model.alias);
    out["context_window"] = or_null(model.context_window);
    out["input_cost_per_mtok"] = or_null(model.input_cost_per_mtok);
    out["output_cost_per_mtok"] = or_null(model.output_cost_per_mtok);
    out["protocol"] = or_null(model.protocol);
    return out;
}

Result<CustomModel> custom_model_from_json(const Json& value) {
    QV_TRY(base::expect_object(value, "struct CustomModel"));
    CustomModel model;
    model.id = QV_TRY(base::required_string(value, "id"));
    QV_TRY(read_model_members(value, model, [&] { return base::required_string(value, "api_key"); }));
    return model;
}

Result<CustomModelInput> custom_model_input_from_json(const Json& value) {
    QV_TRY(base::expect_object(value, "struct CustomModelInput"));
    CustomModelInput input;
    QV_TRY(read_model_members(value, input, [&] { return base::optional_string(value, "api_key"); }));
    return input;
}

Result<std::filesystem::path> custom_models_file() { return settings::user_scope_file("custom-models.json"); }

Result<Models> read_custom_models() {
    std::lock_guard lock(custom_models_lock());
    return read_unlocked();
}

Status save_custom_models(const Models& models) {
    std::lock_guard lock(custom_models_lock());
    return save_unlocked(models);
}

Result<CustomModel> create_custom_model(const CustomModelInput& input) {
    std::lock_guard lock(custom_models_lock());
    const std::string id = next_custom_id();
    auto models = QV_TRY(read_unlocked());
    CustomModel model{id,
                      input.name,
                      input.base_url,
                      input.model_id,
                      input.api_key.value_or(""),
                      input.alias,
                      input.context_window,
                      input.input_cost_per_mtok,
                      input.output_cost_per_mtok,
                      input.protocol};
    models.push_back(model);
    QV_TRY(save_unlocked(models));
    return model;
}

Result<CustomModel> update_custom_model(std::string_view id, const CustomModelInput& input) {
    std::lock_guard lock(custom_models_lock());
    auto models = QV_TRY(read_unlocked());
    auto it = std::find_if(models.begin(), models.end(), [&](const CustomModel& m) { return m.id == id; });
    if (it == models.end()) return fail(Error::Kind::NotFound, "model " + std::string(id) + " not found");
    CustomModel replacement{it->id,
                            input.name,
                            input.base_url,
                            input.model_id,
                            input.api_key && !input.api_key->empty() ? *input.api_key : it->api_key,
                            input.alias,
                            input.context_window,
                            input.input_cost_per_mtok,
                            input.output_cost_per_mtok,
                            input.protocol};
    *it = replacement;
    QV_TRY(save_unlocked(models));
    return replacement;
}

Result<bool> delete_custom_model(std::string_view id) {
    std::lock_guard lock(custom_models_lock());
    auto models = QV_TRY(read_unlocked());
    if (std::erase_if(models, [&](const CustomModel& m) { return m.id == id; }) == 0) return false;
    QV_TRY(save_unlocked(models));
    return true;
}

RouteResult list_custom_models(AppState&, net::Request&) {
    auto models = QV_TRY(run_file_task([] { return read_custom_models(); }));
    if (!models) return std::unexpected(ApiError::internal("List custom-models: " + models.error().message));
    Json list = Json::array();
    for (const auto& model : *models) list.push_back(to_answer_json(model));
    return net::Response::json(list);
}

RouteResult post_custom_model(AppState&, net::Request& request) {
    auto input = QV_TRY(read_input(request));
    auto created = QV_TRY(run_file_task([&] { return create_custom_model(input); }));
    if (!created) return std::unexpected(ApiError::internal("Create custom-model: " + created.error().message));
    return net::Response::json(to_answer_json(*created));
}

RouteResult put_custom_model(AppState&, net::Request& request) {
    auto input = QV_TRY(read_input(request));
    const std::string id(request.param("id").value_or(""));
    auto changed = QV_TRY(run_file_task([&] { return update_custom_model(id, input); }));
    if (!changed) {
        if (changed.error().kind == Error::Kind::NotFound)
            return std::unexpected(ApiError::not_found(not_found_sentence(id)));
        return std::unexpected(ApiError::internal("Update custom-model: " + changed.error().message));
    }
    return net::Response::json(to_answer_json(*changed));
}

RouteResult delete_custom_model_route(AppState&, net::Request& request) {
    const std::string id(request.param("id").value_or(""));
    auto removed = QV_TRY(run_file_task([&] { return delete_custom_model(id); }));
    if (!removed) return std::unexpected(ApiError::internal("Delete custom-model: " + removed.error().message));
    if (!*removed) return std::unexpected(ApiError::not_found(not_found_sentence(id)));
    return net::Response::empty(204);
}

}  // namespace quorvane::server
