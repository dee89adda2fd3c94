/*
 * Checks a Siray key and builds the list of models that key can use. Two answers are joined: the
 * route list, fetched with the key, says which model ids are open to it, and the public catalog,
 * fetched without it, supplies names, prices and features. Both pass through read_siray_answer,
 * which turns a failed status into an error, before their body is parsed by way of the RecordForm
 * tables. A catalog model is kept when its model_name is among the allowed route ids and it puts
 * out text.
 */
#include "quorvane/server/providers/siray.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "provider_request.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/providers/builtin_providers.hpp"
#include "quorvane/server/providers/openrouter.hpp"
#include "quorvane/server/providers/provider_hosts.hpp"

namespace quorvane::server {
namespace {

// The key's routes: {"data":[route, ...]}, no list for a missing or null "data".
struct SirayRouteList {
    std::vector<SirayRoute> data;
};

// The public catalog: {"data":[model, ...]}, the same way.
struct SirayCatalogList {
    std::vector<SirayRawModel> data;
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// The specializations sit in base::form with the primary template and ahead of the readers below,
// because C++ wants an explicit specialization declared before the first use that would
// instantiate it.
template <>
struct RecordForm<server::SirayRoute> {
    using Route = server::SirayRoute;
    static constexpr std::string_view expecting = "struct Route";
    static constexpr std::array fields{
        field<&Route::id>("id", Req),
        field<&Route::supported_endpoint_types>("supported_endpoint_types", Opt),
        field<&Route::status>("status", Opt),
    };
};

template <>
struct RecordForm<server::SirayRawModel> {
    using Model = server::SirayRawModel;
    static constexpr std::string_view expecting = "struct RawModel";
    static constexpr std::array fields{
        field<&Model::model_name>("model_name", Req),
        field<&Model::name>("name", Opt),
        field<&Model::description>("description", Opt),
        field<&Model::in_price>("in_price", Opt),
        field<&Model::out_price>("out_price", Opt),
        field<&Model::input_modalities>("input_modalities", Opt),
        field<&Model::output_modalities>("output_modalities", Opt),
        field<&Model::supported_features>("supported_features", Opt),
    };
};

template <>
struct RecordForm<server::SirayRouteList> {
    static constexpr std::string_view expecting = "struct KeyList";
    static constexpr std::array fields{
        field<&server::SirayRouteList::data>("data", Opt),
    };
};

template <>
struct RecordForm<server::SirayCatalogList> {
    static constexpr std::string_view expecting = "struct CatalogResponse";
    static constexpr std::array fields{
        field<&server::SirayCatalogList::data>("data", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kName = "Siray";
constexpr std::string_view kCatalogHost = "https://siray.ai";

// ASCII letters match in either case, so "Text" and "TEXT" both count as "text"; an empty list
// gives false.
bool contains_ascii_ci(const std::vector<std::string>& list, std::string_view word) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& item) { return base::iequals_ascii(item, word); });
}

// A price text kept as it stands (already per million tokens).
std::optional<double> price(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = base::trim_unicode_whitespace(*text);
    // from_chars takes no leading plus, so one is dropped: "+0.5" reads as 0.5, while "++1" still
    // fails.
    if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // The number must fill the trimmed text: "0.5 USD" stops from_chars at the space, so end falls
    // short and there is no price.
    if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size()) return std::nullopt;
    // from_chars also accepts "inf" and "nan", which would otherwise pass as prices.
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    // "-0" parses to negative zero, which is not below zero and so gets past the test above; this
    // turns it into plain 0.0.
    return value == 0 ? 0.0 : value;
}

}  // namespace

// Hands a successful answer back untouched, so callers can chain it between the request and the
// body parse. A failed one becomes an error whose message comes from /error/message, then from a
// top-level "message", then from the start of the body.
Result<net::ClientResponse> read_siray_answer(net::ClientResponse answer, std::string_view context) {
    if (answer.ok()) return answer;
    const std::string text = provider_request::body_text(answer);
    std::optional<std::string> message;
    if (auto parsed = base::parse_json(text)) {
        const nlohmann::json::json_pointer pointer("/error/message");
        const nlohmann::json* taken = nullptr;
        try {
            if (parsed->contains(pointer)) taken = &parsed->at(pointer);
        } catch (const nlohmann::json::exception&) {}
        // Tried when /error/message is absent. If that member exists but is not a string, as in
        // {"error":{"message":5}}, the body text is used instead.
        if (!taken && parsed->is_object() && parsed->contains("message")) taken = &(*parsed)["message"];
        if (taken && taken->is_string()) message = taken->get<std::string>();
    }
    if (!message) message = std::string(base::truncate_chars(text, 200));
    return std::unexpected(failed_answer(kName, answer.status, context, *message));
}

Result<std::vector<SirayRoute>> read_siray_routes(std::string_view body) {
    const Json document = QV_TRY(base::parse_ordered_json_strict(body));
    return QV_TRY(base::form::read_record_object<SirayRouteList>(document)).data;
}

Result<std::vector<SirayRawModel>> read_siray_catalog(std::string_view body) {
    const Json document = QV_TRY(base::parse_ordered_json_strict(body));
    return QV_TRY(base::form::read_record_object<SirayCatalogList>(document)).data;
}

Result<std::vector<SirayRoute>> fetch_siray_routes(const net::HttpClient& client, std::string_view api_key) {
    const std::string base = QV_TRY(provider_api_base("siray"));
    auto answer = QV_TRY(
        provider_request::get(client, kName, base + "/models", {{"Authorization", "Bearer " + std::string(api_key)}}));
    // The status is checked before parsing, so an error body is reported with its own message
    // rather than as an unexpected shape.
    answer = QV_TRY(read_siray_answer(std::move(answer), "key check"));
    auto routes = read_siray_routes(answer.body);
    if (!routes) return std::unexpected(unexpected_shape(kName, "models", routes.error().message));
    return std::move(*routes);
}

// A key passes once the route list arrives and parses; the routes themselves are dropped, so a key
// with an empty list passes too.
Result<void> check_siray_key(const net::HttpClient& client, std::string_view api_key) {
    QV_TRY(fetch_siray_routes(client, api_key));
    return {};
}

// Collects the ids of routes that offer the "openai" endpoint type and are "active" or carry no
// status. Both words are compared exactly, unlike the modalities further down, so "Active" leaves
// a route out. Repeated ids fold into one.
std::unordered_set<std::string> siray_allowed_ids(const std::vector<SirayRoute>& routes) {
    std::unordered_set<std::string> allowed;
    for (const auto& route : routes) {
        const bool openai = std::find(route.supported_endpoint_types.begin(), route.supported_endpoint_types.end(),
                                      "openai") != route.supported_endpoint_types.end();
        if (openai && (!route.status || *route.status == "active")) allowed.insert(route.id);
    }
    return allowed;
}

Result<std::vector<CatalogModel>> fetch_siray_models(const net::HttpClient& client, std::string_view api_key) {
    // The routes come first, so a refused key ends the call before the catalog is requested.
    const auto allowed = siray_allowed_ids(QV_TRY(fetch_siray_routes(client, api_key)));
    auto host = provider_catalog_host("siray", kCatalogHost);
    if (!host) return std::unexpected(provider_unreachable(kName, host.error().message));
    auto answer = QV_TRY(provider_request::get(client, kName, *host + "/api/model-verse/models", {}));
    answer = QV_TRY(read_siray_answer(std::move(answer), "catalog"));
    auto raw = read_siray_catalog(answer.body);
    if (!raw) return std::unexpected(unexpected_shape(kName, "catalog", raw.error().message));
    return catalog_models(*raw, [&](const auto& model) { return siray_catalog_model(model, allowed); });
}

std::optional<CatalogModel> siray_catalog_model(const SirayRawModel& raw,
                                                const std::unordered_set<std::string>& allowed) {
    if (!contains_ascii_ci(raw.output_modalities, "text") || !allowed.contains(raw.model_name)) return std::nullopt;
    CatalogModel model;
    model.id = raw.model_name;
    // The blank test trims, but a name that passes is stored as it came, outer spaces included.
    model.name = raw.name && !base::trim_unicode_whitespace(*raw.name).empty() ? *raw.name : raw.model_name;
    if (raw.description) model.description = catalog_description(*raw.description);
    // A missing or unreadable price leaves the cost unset; it does not drop the model.
    model.input_cost_per_mtok = price(raw.in_price);
    model.output_cost_per_mtok = price(raw.out_price);
    for (const auto& modality : raw.input_modalities) model.input_modalities.push_back(base::ascii_lower(modality));
    model.supports_tools = contains_ascii_ci(raw.supported_features, "tools");
    model.supports_reasoning = contains_ascii_ci(raw.supported_features, "reasoning");
    return model;
}

}  // namespace quorvane::server
