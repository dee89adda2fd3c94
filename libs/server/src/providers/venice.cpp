#include "quorvane/server/providers/venice.hpp"

#include <cmath>

#include "quorvane/base/json_members.hpp"
#include "provider_request.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/providers/builtin_providers.hpp"
#include "quorvane/server/providers/openrouter.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kName = "Venice";

Result<std::optional<double>> read_usd(const Json& pricing, std::string_view name) {
    const Json* value = base::present_member(pricing, name);
    if (!value) return std::optional<double>();
    QV_TRY(base::expect_object(*value, "struct Usd"));
    return base::optional_number(*value, "usd");
}

Result<VeniceRawModel::Spec> read_spec(const Json& model) {
    VeniceRawModel::Spec spec;
    const Json* value = base::present_member(model, "model_spec");
    if (!value) return spec;
    QV_TRY(base::expect_object(*value, "struct Spec"));
    spec.name = QV_TRY(base::optional_string(*value, "name"));
    spec.description = QV_TRY(base::optional_string(*value, "description"));
    spec.available_context_tokens = QV_TRY(base::optional_unsigned<std::uint32_t>(*value, "availableContextTokens"));
    spec.offline = QV_TRY(base::optional_bool(*value, "offline")).value_or(false);
    if (const Json* pricing = base::present_member(*value, "pricing")) {
        QV_TRY(base::expect_object(*pricing, "struct Pricing"));
        spec.input_usd = QV_TRY(read_usd(*pricing, "input"));
        spec.output_usd = QV_TRY(read_usd(*pricing, "output"));
    }
    if (const Json* caps = base::present_member(*value, "capabilities")) {
        QV_TRY(base::expect_object(*caps, "struct Capabilities"));
        spec.function_calling = QV_TRY(base::optional_bool(*caps, "supportsFunctionCalling")).value_or(false);
        spec.reasoning = QV_TRY(base::optional_bool(*caps, "supportsReasoning")).value_or(false);
        spec.vision = QV_TRY(base::optional_bool(*caps, "supportsVision")).value_or(false);
        spec.audio_input = QV_TRY(base::optional_bool(*caps, "supportsAudioInput")).value_or(false);
        spec.video_input = QV_TRY(base::optional_bool(*caps, "supportsVideoInput")).value_or(false);
    }
    return spec;
}

Result<VeniceRawModel> read_model(const Json& value) {
    QV_TRY(base::expect_object(value, "struct RawModel"));
    VeniceRawModel model;
    model.id = QV_TRY(base::required_string(value, "id"));
    model.type = QV_TRY(base::optional_string(value, "type"));
    model.created = QV_TRY(base::optional_unsigned<std::uint64_t>(value, "created"));
    model.context_length = QV_TRY(base::optional_unsigned<std::uint32_t>(value, "context_length"));
    model.spec = QV_TRY(read_spec(value));
    return model;
}

std::optional<double> kept_price(std::optional<double> price) {
    if (!price || !std::isfinite(*price) || *price < 0) return std::nullopt;
    return *price == 0 ? 0.0 : *price;
}

}  // namespace

Result<net::ClientResponse> check_venice_status(net::ClientResponse answer, std::string_view context) {
    if (answer.ok()) return answer;
    const std::string text = provider_request::body_text(answer);
    std::string message;
    auto parsed = base::parse_json(text);
    if (parsed && parsed->is_object() && parsed->contains("error") && (*parsed)["error"].is_string()) {
        message = (*parsed)["error"].get<std::string>();
    } else {
        message = std::string(base::truncate_chars(text, 200));
    }
    return std::unexpected(failed_answer(kName, answer.status, context, message));
}

Result<void> check_venice_key(const net::HttpClient& client, std::string_view api_key) {
    const std::string base = QV_TRY(provider_api_base("venice"));
    auto answer = QV_TRY(provider_request::get(client, kName, base + "/api_keys/rate_limits",
                                               {{"Authorization", "Bearer " + std::string(api_key)}}));
    QV_TRY(check_venice_status(std::move(answer), "key check"));
    return {};
}

Result<std::vector<VeniceRawModel>> read_venice_models(std::string_view body) {
    const Json document = QV_TRY(base::parse_ordered_json_strict(body));
    QV_TRY(base::expect_object(document, "struct ModelsResponse"));
    std::vector<VeniceRawModel> out;
    const Json* data = base::present_member(document, "data");
    if (!data) return out;
    if (!data->is_array()) return std::unexpected(base::member_type_error(*data, "a sequence", "data"));
    return read_model_records(*data, read_model);
}

Result<std::vector<CatalogModel>> fetch_venice_models(const net::HttpClient& client, std::string_view) {
    const std::string base = QV_TRY(provider_api_base("venice"));
    auto answer = QV_TRY(provider_request::get(client, kName, base + "/models?type=text", {}));
    answer = QV_TRY(check_venice_status(std::move(answer), "models list"));
    auto raw = read_venice_models(answer.body);
    if (!raw) return std::unexpected(unexpected_shape(kName, "models", raw.error().message));
    return catalog_models(*raw, venice_catalog_model);
}

std::optional<CatalogModel> venice_catalog_model(const VeniceRawModel& raw) {
    if ((raw.type && *raw.type != "text") || raw.spec.offline) return std::nullopt;
    CatalogModel model;
    model.id = raw.id;
    model.name = raw.spec.name && !base::trim_unicode_whitespace(*raw.spec.name).empty() ? *raw.spec.name : raw.id;
    if (raw.spec.description) model.description = catalog_description(*raw.spec.description);
    model.created = raw.created;
    model.context_length = raw.spec.available_context_tokens ? raw.spec.available_context_tokens : raw.context_length;
    model.input_cost_per_mtok = kept_price(raw.spec.input_usd);
    model.output_cost_per_mtok = kept_price(raw.spec.output_usd);
    model.input_modalities.emplace_back("text");
    if (raw.spec.vision) model.input_modalities.emplace_back("image");
    if (raw.spec.audio_input) model.input_modalities.emplace_back("audio");
    if (raw.spec.video_input) model.input_modalities.emplace_back("video");
    model.supports_tools = raw.spec.function_calling;
    model.supports_reasoning = raw.spec.reasoning;
    return model;
}

}  // namespace quorvane::server
