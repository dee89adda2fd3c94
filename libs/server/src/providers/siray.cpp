#include "quorvane/server/providers/siray.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "quorvane/base/json_members.hpp"
#include "provider_request.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/providers/builtin_providers.hpp"
#include "quorvane/server/providers/openrouter.hpp"
#include "quorvane/server/providers/provider_hosts.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kName = "Siray";
constexpr std::string_view kCatalogHost = "https://siray.ai";

Result<std::vector<Json>> optional_data(const Json& document) {
    std::vector<Json> out;
    const Json* data = base::present_member(document, "data");
    if (!data) return out;
    if (!data->is_array()) return std::unexpected(base::member_type_error(*data, "a sequence", "data"));
    for (const auto& item : *data) out.push_back(item);
    return out;
}

bool contains_ascii_ci(const std::vector<std::string>& list, std::string_view word) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& item) { return base::iequals_ascii(item, word); });
}

// A price text kept as it stands (already per million tokens).
std::optional<double> price(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = base::trim_unicode_whitespace(*text);
    if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size()) return std::nullopt;
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    return value == 0 ? 0.0 : value;
}

}  // namespace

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
        if (!taken && parsed->is_object() && parsed->contains("message")) taken = &(*parsed)["message"];
        if (taken && taken->is_string()) message = taken->get<std::string>();
    }
    if (!message) message = std::string(base::truncate_chars(text, 200));
    return std::unexpected(failed_answer(kName, answer.status, context, *message));
}

Result<std::vector<SirayRoute>> read_siray_routes(std::string_view body) {
    const Json document = QV_TRY(base::parse_ordered_json_strict(body));
    QV_TRY(base::expect_object(document, "struct KeyList"));
    std::vector<SirayRoute> routes;
    for (const auto& item : QV_TRY(optional_data(document))) {
        QV_TRY(base::expect_object(item, "struct Route"));
        SirayRoute route;
        route.id = QV_TRY(base::required_string(item, "id"));
        route.supported_endpoint_types = QV_TRY(base::string_list(item, "supported_endpoint_types"));
        route.status = QV_TRY(base::optional_string(item, "status"));
        routes.push_back(std::move(route));
    }
    return routes;
}

Result<std::vector<SirayRawModel>> read_siray_catalog(std::string_view body) {
    const Json document = QV_TRY(base::parse_ordered_json_strict(body));
    QV_TRY(base::expect_object(document, "struct CatalogResponse"));
    std::vector<SirayRawModel> models;
    for (const auto& item : QV_TRY(optional_data(document))) {
        QV_TRY(base::expect_object(item, "struct RawModel"));
        SirayRawModel model;
        model.model_name = QV_TRY(base::required_string(item, "model_name"));
        model.name = QV_TRY(base::optional_string(item, "name"));
        model.description = QV_TRY(base::optional_string(item, "description"));
        model.in_price = QV_TRY(base::optional_string(item, "in_price"));
        model.out_price = QV_TRY(base::optional_string(item, "out_price"));
        model.input_modalities = QV_TRY(base::string_list(item, "input_modalities"));
        model.output_modalities = QV_TRY(base::string_list(item, "output_modalities"));
        model.supported_features = QV_TRY(base::string_list(item, "supported_features"));
        models.push_back(std::move(model));
    }
    return models;
}

Result<std::vector<SirayRoute>> fetch_siray_routes(const net::HttpClient& client, std::string_view api_key) {
    const std::string base = QV_TRY(provider_api_base("siray"));
    auto answer = QV_TRY(
        provider_request::get(client, kName, base + "/models", {{"Authorization", "Bearer " + std::string(api_key)}}));
    answer = QV_TRY(read_siray_answer(std::move(answer), "key check"));
    auto routes = read_siray_routes(answer.body);
    if (!routes) return std::unexpected(unexpected_shape(kName, "models", routes.error().message));
    return std::move(*routes);
}

Result<void> check_siray_key(const net::HttpClient& client, std::string_view api_key) {
    QV_TRY(fetch_siray_routes(client, api_key));
    return {};
}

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
    model.name = raw.name && !base::trim_unicode_whitespace(*raw.name).empty() ? *raw.name : raw.model_name;
    if (raw.description) model.description = catalog_description(*raw.description);
    model.input_cost_per_mtok = price(raw.in_price);
    model.output_cost_per_mtok = price(raw.out_price);
    for (const auto& modality : raw.input_modalities) model.input_modalities.push_back(base::ascii_lower(modality));
    model.supports_tools = contains_ascii_ci(raw.supported_features, "tools");
    model.supports_reasoning = contains_ascii_ci(raw.supported_features, "reasoning");
    return model;
}

}  // namespace quorvane::server
