#include "quorvane/server/providers/openrouter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "quorvane/base/json_members.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/common/header_values.hpp"
#include "quorvane/server/providers/builtin_providers.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kName = "OpenRouter";
constexpr std::size_t kDescriptionChars = 160;
constexpr std::array<std::string_view, 6> kKnownEfforts{"minimal", "low", "medium", "high", "xhigh", "max"};

Error unreachable(std::string_view why) { return provider_unreachable(kName, why); }

// GET <base><path> with the key as a bearer token; only the status and the
// body come back. The key is not part of any error text.
Result<net::ClientResponse> get(const net::HttpClient& client, std::string_view path, std::string_view api_key) {
    auto base = provider_api_base("openrouter");
    if (!base) return std::unexpected(std::move(base).error());
    if (!header_can_carry(api_key)) return std::unexpected(provider_key_rejected(std::string(kUnsendableKeySentence)));
    net::ClientRequest request = net::ClientRequest::get(*base + std::string(path));
    request.headers.set("Authorization", "Bearer " + std::string(api_key));
    auto answer = client.send(request);
    if (!answer) return std::unexpected(unreachable(answer.error().message));
    return std::move(*answer);
}

bool contains(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

Result<std::optional<OpenRouterRawModel::Architecture>> read_architecture(const Json& model) {
    auto value = QV_TRY(base::optional_value(model, "architecture"));
    if (!value) return std::optional<OpenRouterRawModel::Architecture>();
    QV_TRY(base::expect_object(*value, "struct RawArchitecture"));
    OpenRouterRawModel::Architecture out;
    out.input_modalities = QV_TRY(base::string_list(*value, "input_modalities"));
    out.output_modalities = QV_TRY(base::string_list(*value, "output_modalities"));
    return std::optional(std::move(out));
}

Result<std::optional<OpenRouterRawModel::Pricing>> read_pricing(const Json& model) {
    auto value = QV_TRY(base::optional_value(model, "pricing"));
    if (!value) return std::optional<OpenRouterRawModel::Pricing>();
    QV_TRY(base::expect_object(*value, "struct RawPricing"));
    OpenRouterRawModel::Pricing out;
    out.prompt = QV_TRY(base::optional_string(*value, "prompt"));
    out.completion = QV_TRY(base::optional_string(*value, "completion"));
    return std::optional(std::move(out));
}

Result<std::optional<OpenRouterRawModel::Reasoning>> read_reasoning(const Json& model) {
    auto value = QV_TRY(base::optional_value(model, "reasoning"));
    if (!value) return std::optional<OpenRouterRawModel::Reasoning>();
    QV_TRY(base::expect_object(*value, "struct RawReasoning"));
    OpenRouterRawModel::Reasoning out;
    out.mandatory = QV_TRY(base::optional_bool(*value, "mandatory")).value_or(false);
    out.supported_efforts = QV_TRY(base::string_list(*value, "supported_efforts"));
    return std::optional(std::move(out));
}

Result<OpenRouterRawModel> read_model(const Json& value) {
    QV_TRY(base::expect_object(value, "struct RawModel"));
    OpenRouterRawModel model;
    model.id = QV_TRY(base::required_string(value, "id"));
    model.name = QV_TRY(base::optional_string(value, "name"));
    model.description = QV_TRY(base::optional_string(value, "description"));
    model.context_length = QV_TRY(base::optional_unsigned<std::uint32_t>(value, "context_length"));
    model.created = QV_TRY(base::optional_signed(value, "created"));
    model.architecture = QV_TRY(read_architecture(value));
    model.pricing = QV_TRY(read_pricing(value));
    model.supported_parameters = QV_TRY(base::string_list(value, "supported_parameters"));
    model.reasoning = QV_TRY(read_reasoning(value));
    return model;
}

std::optional<ReasoningControls> reasoning_controls(const OpenRouterRawModel::Reasoning& raw) {
    ReasoningControls controls;
    for (std::string_view known : kKnownEfforts) {
        if (contains(raw.supported_efforts, known)) controls.levels.emplace_back(known);
    }
    for (const auto& effort : raw.supported_efforts) {
        const bool known = std::find(kKnownEfforts.begin(), kKnownEfforts.end(), effort) != kKnownEfforts.end();
        if (!known && effort != "none") controls.levels.push_back(effort);
    }
    controls.toggle = !raw.mandatory;
    if (raw.mandatory && controls.levels.empty()) return std::nullopt;
    return controls;
}

}  // namespace

std::optional<std::string> catalog_description(std::string_view text) {
    std::string collapsed = base::collapse_unicode_whitespace(text);
    if (collapsed.empty()) return std::nullopt;
    if (base::char_count(collapsed) <= kDescriptionChars) return collapsed;
    std::string cut(base::truncate_chars(collapsed, kDescriptionChars - 1));
    // Collapsing left single blanks only, so the cut end can hold at most one.
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut + "\u2026";
}

std::optional<double> price_per_mtok(std::string_view per_token) {
    std::string_view text = base::trim_unicode_whitespace(per_token);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // "nan" and "inf" parse too; neither is a price.
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    return std::round(value * 1'000'000.0 * 1'000'000.0) / 1'000'000.0;
}

Result<net::ClientResponse> check_openrouter_status(net::ClientResponse answer, std::string_view label) {
    if (answer.ok()) return answer;
    const std::string message = provider_message(answer.body);
    return std::unexpected(failed_answer(kName, answer.status, label, message));
}

Result<void> check_openrouter_key(const net::HttpClient& client, std::string_view api_key) {
    auto answer = QV_TRY(get(client, "/auth/key", api_key));
    QV_TRY(check_openrouter_status(std::move(answer), "key check"));
    return {};
}

Result<std::vector<OpenRouterRawModel>> read_openrouter_models(std::string_view body) {
    const Json document = QV_TRY(base::parse_ordered_json(body));
    QV_TRY(base::expect_object(document, "struct ModelsResponse"));
    const Json data = QV_TRY(base::required_array(document, "data"));
    return read_model_records(data, read_model);
}

Result<std::vector<CatalogModel>> fetch_openrouter_models(const net::HttpClient& client, std::string_view api_key) {
    auto answer = QV_TRY(get(client, "/models", api_key));
    answer = QV_TRY(check_openrouter_status(std::move(answer), "models list"));
    auto raw = read_openrouter_models(answer.body);
    if (!raw) return std::unexpected(unexpected_shape(kName, "models", raw.error().message));
    return catalog_models(*raw, openrouter_catalog_model);
}

std::optional<CatalogModel> openrouter_catalog_model(const OpenRouterRawModel& raw) {
    if (raw.architecture && !raw.architecture->output_modalities.empty() &&
        !contains(raw.architecture->output_modalities, "text"))
        return std::nullopt;

    CatalogModel model;
    model.id = raw.id;
    model.name = raw.name.value_or(raw.id);
    if (raw.description) model.description = catalog_description(*raw.description);
    model.context_length = raw.context_length;
    // A creation time before 1970 is no time the catalog can hold.
    if (raw.created && *raw.created >= 0) model.created = static_cast<std::uint64_t>(*raw.created);
    if (raw.pricing) {
        if (raw.pricing->prompt) model.input_cost_per_mtok = price_per_mtok(*raw.pricing->prompt);
        if (raw.pricing->completion) model.output_cost_per_mtok = price_per_mtok(*raw.pricing->completion);
    }
    if (raw.architecture) model.input_modalities = raw.architecture->input_modalities;
    model.supports_tools = contains(raw.supported_parameters, "tools");
    model.supports_reasoning = contains(raw.supported_parameters, "reasoning");
    if (model.supports_reasoning && raw.reasoning) model.reasoning = reasoning_controls(*raw.reasoning);
    return model;
}

}  // namespace quorvane::server
