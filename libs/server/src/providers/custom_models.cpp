/*
 * Stores user-defined models in custom-models.json and offers the routes that list, create, change
 * and delete them. A route reads its input, runs the file work through run_file_task and maps the
 * error kind to a status. Each change reads the whole list, edits it and saves it under one lock.
 * Two JSON forms exist: to_json is the stored one with all secrets, to_answer_json the one for
 * clients, which hides the key and the address password. An update therefore has to recognise the
 * hidden values when they come back and keep the stored ones.
 */
#include "quorvane/server/providers/custom_models.hpp"

#include <array>
#include <chrono>
#include <mutex>

#include "file_task.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/save_base.hpp"
#include "quorvane/server/providers/settings_file.hpp"

// The stored model and a route's input share their members, in the same
// order; the key is stored as given (always there) or sent (may be left out).
namespace quorvane::base::form {

template <>
struct RecordForm<server::CustomModel> {
    using M = server::CustomModel;
    static constexpr std::string_view expecting = "struct CustomModel";
    static constexpr std::array fields{
        field<&M::id>("id", Req),
        field<&M::name>("name", Req),
        field<&M::base_url>("base_url", Req),
        field<&M::model_id>("model_id", Req),
        field<&M::api_key>("api_key", Req),
        field<&M::alias>("alias", Opt),
        field<&M::context_window>("context_window", Opt),
        field<&M::input_cost_per_mtok>("input_cost_per_mtok", Opt),
        field<&M::output_cost_per_mtok>("output_cost_per_mtok", Opt),
        field<&M::protocol>("protocol", Opt),
    };
};

// Has no `id`: a new model gets one from next_custom_id, and a change takes it from the route.
template <>
struct RecordForm<server::CustomModelInput> {
    using M = server::CustomModelInput;
    static constexpr std::string_view expecting = "struct CustomModelInput";
    static constexpr std::array fields{
        field<&M::name>("name", Req),
        field<&M::base_url>("base_url", Req),
        field<&M::model_id>("model_id", Req),
        field<&M::api_key>("api_key", Opt),
        field<&M::alias>("alias", Opt),
        field<&M::context_window>("context_window", Opt),
        field<&M::input_cost_per_mtok>("input_cost_per_mtok", Opt),
        field<&M::output_cost_per_mtok>("output_cost_per_mtok", Opt),
        field<&M::protocol>("protocol", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;
using Models = std::vector<CustomModel>;

// Names the same nine members, in the same order, as the form of CustomModelInput. A member added
// to one belongs in the other too.
constexpr std::string_view kInputMembers[] = {"name",
                                              "base_url",
                                              "model_id",
                                              "api_key",
                                              "alias",
                                              "context_window",
                                              "input_cost_per_mtok",
                                              "output_cost_per_mtok",
                                              "protocol"};

// Guards the file and the counter inside next_custom_id. It is not recursive, so the functions
// that change the list use read_unlocked and save_unlocked, not the public pair.
std::mutex& custom_models_lock() {
    static std::mutex lock;
    return lock;
}

Result<Models> read_unlocked() {
    const auto path = QV_TRY(custom_models_file());
    auto text = QV_TRY(settings::read_text(path));
    if (!text) return Models{};
    // The lambda gives QV_TRY a place to return to, so a syntax error, a wrong top-level type and
    // a bad entry all get the same prefix below.
    auto parsed = [&]() -> Result<Models> {
        const Json document = QV_TRY(base::parse_ordered_json_strict(*text));
        if (!document.is_array()) return std::unexpected(base::invalid_type(document, "a sequence"));
        Models models;
        models.reserve(document.size());
        // A single bad entry fails the read, and with it any change, so a save can't drop an entry
        // that was not understood.
        for (const auto& entry : document) models.push_back(QV_TRY(custom_model_from_json(entry)));
        return models;
    }();
    if (!parsed) return fail(Error::Kind::Parse, "Parse custom-models.json: " + parsed.error().message);
    return parsed;
}

Status save_unlocked(const Models& models) {
    const auto path = QV_TRY(custom_models_file());
    Json list = Json::array();
    // The stored form, with key and address password in full.
    for (const auto& model : models) list.push_back(to_json(model));
    const auto text = QV_TRY(settings::pretty_json(list, "Serialize custom-models"));
    return settings::replace(path, text);
}

// "custom-" and the nanoseconds since 1970 (0 before it). Identifiers made in
// this process always grow, even when the clock stands still or steps back.
std::string next_custom_id() {
    // Shared by all calls without a lock of its own; create_custom_model holds custom_models_lock
    // around it.
    static unsigned __int128 last = 0;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    unsigned __int128 value = nanos > 0 ? static_cast<unsigned __int128>(nanos) : 0;
    // With last 500 and a clock at 480 or 500, the value becomes 501.
    if (last != 0 && value <= last) value = last + 1;
    last = value;
    std::string digits;
    // The digits are made by hand because the standard streams and to_string don't promise support
    // for a 128-bit integer. The last digit comes first, so each one goes in front; the do-while
    // gives "0" for zero.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return "custom-" + digits;
}

// Failures come back as finished responses: json_record supplies its own for a body it refuses,
// and a member the form can't read is turned into one here.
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
    // Counts characters, not bytes: in UTF-8 each byte after the first of a character has the form
    // 10xxxxxx and is skipped.
    for (char c : key) total += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (total < 8) return {};
    // Walks back until four first bytes have been passed, so the cut falls on the start of a
    // character. "abcdefgh" gives "efgh"; the seven characters of "abcdefg" have already given
    // nothing.
    while (at > 0 && characters < 4) {
        --at;
        if ((static_cast<unsigned char>(key[at]) & 0xC0) != 0x80) ++characters;
    }
    return std::string(key.substr(at));
}

// Where the password of an address's user part stands, if it has one.
std::optional<std::pair<std::size_t, std::size_t>> password_span(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    const std::size_t start = scheme + 3;
    // Only the part up to the first slash, question mark or hash counts, so an @ in a path or
    // query is not taken for a user part. When none of them occurs, the count is huge and substr
    // stops at the end.
    const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
    // The last @ ends the user part and the first colon in it ends the name, so a password may
    // hold both signs.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    const auto colon = authority.substr(0, at).find(':');
    // An empty password counts as none.
    if (colon == std::string_view::npos || colon + 1 == at) return std::nullopt;
    return std::pair{start + colon + 1, at - colon - 1};
}

// Replaces the password and nothing else; an address without one comes back unchanged. It serves
// both directions, hiding the password in answers and putting the stored one back on a change.
std::string with_password(std::string url, std::string_view password) {
    if (auto span = password_span(url)) url.replace(span->first, span->second, password);
    return url;
}

// The address a change stores: one that names the shown password keeps the stored one.
std::string changed_base_url(const std::string& sent, const std::string& stored) {
    const auto stored_password = address_password(stored);
    // An address sent with another password, or with none, is taken as it stands; so is any
    // address when nothing was stored to restore.
    if (!stored_password || address_password(sent) != kShownPassword) return sent;
    return with_password(sent, *stored_password);
}

}  // namespace

std::optional<std::string> address_password(std::string_view url) {
    const auto span = password_span(url);
    if (!span) return std::nullopt;
    return std::string(url.substr(span->first, span->second));
}

// Builds what a client may see. The members are copied one by one into a new object so that
// has_key and key_last4 take the place of api_key in the order; a secret member added to the
// stored form would pass through here unless handled too.
Json to_answer_json(const CustomModel& model) {
    Json out = to_json(model);
    // Assigning to an existing member keeps its place in an ordered object.
    out["base_url"] = with_password(model.base_url, kShownPassword);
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

Json to_json(const CustomModel& model) { return base::form::to_ordered_json(model); }

Result<CustomModel> custom_model_from_json(const Json& value) {
    return base::form::read_record_object<CustomModel>(value);
}

Result<CustomModelInput> custom_model_input_from_json(const Json& value) {
    return base::form::read_record_object<CustomModelInput>(value);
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

// Appends a model under a new id. A key that was not sent is stored as an empty string, which
// answers show as has_key false.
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

// Replaces every member but the id, and the model keeps its place in the list. Optional members
// that were not sent are cleared, not kept; only the key and a shown password fall back to the
// stored values.
Result<CustomModel> update_custom_model(std::string_view id, const CustomModelInput& input,
                                        const std::optional<nlohmann::json>& base) {
    std::lock_guard lock(custom_models_lock());
    auto models = QV_TRY(read_unlocked());
    auto it = std::find_if(models.begin(), models.end(), [&](const CustomModel& m) { return m.id == id; });
    if (it == models.end()) return fail(Error::Kind::NotFound, "model " + std::string(id) + " not found");
    // The base is compared with the answer form, since that is what a client was given to edit.
    // The check runs under the lock and before any change, so no other save through these
    // functions can slip in between.
    if (base) QV_TRY(check_save_base(nlohmann::json(to_answer_json(*it)), *base, "this custom model"));
    CustomModel replacement{it->id,
                            input.name,
                            changed_base_url(input.base_url, it->base_url),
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
    // An unknown id gives false without writing the file; the route turns that into not found.
    if (std::erase_if(models, [&](const CustomModel& m) { return m.id == id; }) == 0) return false;
    QV_TRY(save_unlocked(models));
    return true;
}

RouteResult list_custom_models(AppState&, net::Request&) {
    // Two layers of failure: QV_TRY passes on one from running the task, while `models` still
    // holds the result of the read itself.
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
    // An optional base state; when there is none, update_custom_model skips the comparison.
    const auto base = save_base(request);
    const std::string id(request.param("id").value_or(""));
    auto changed = QV_TRY(run_file_task([&] { return update_custom_model(id, input, base); }));
    if (!changed) {
        if (changed.error().kind == Error::Kind::NotFound)
            return std::unexpected(ApiError::not_found(not_found_sentence(id)));
        // Kept apart from internal errors so that a client can tell an outdated save from a failed
        // one.
        if (changed.error().kind == Error::Kind::Stale)
            return std::unexpected(ApiError::conflict(changed.error().message));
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
