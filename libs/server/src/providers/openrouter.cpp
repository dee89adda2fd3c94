/*
 * Asks OpenRouter over HTTP whether a key works and which models it offers, and turns the answer
 * into catalog models. Both requests go through get and then check_openrouter_status, so transport
 * failures and refused statuses are worded in one way. For the models list the body is next read
 * into raw records, guided by the RecordForm tables, and openrouter_catalog_model converts each
 * record or leaves it out. catalog_description also serves the ModelsLab conversion, so a change
 * to it shows in both catalogs.
 */
#include "quorvane/server/providers/openrouter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/common/header_values.hpp"
#include "quorvane/server/providers/builtin_providers.hpp"

namespace quorvane::server {
namespace {

// A list answer: {"data":[model, ...]}.
struct OpenRouterModelList {
    std::vector<OpenRouterRawModel> data;
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// These specialisations must stand in the namespace of the RecordForm template, which is why the
// server namespace closes and opens again around them. They also have to be declared before
// read_openrouter_models uses them, or the general template would be instantiated first.
template <>
struct RecordForm<server::OpenRouterRawModel::Architecture> {
    using Architecture = server::OpenRouterRawModel::Architecture;
    static constexpr std::string_view expecting = "struct RawArchitecture";
    static constexpr std::array fields{
        field<&Architecture::input_modalities>("input_modalities", Opt),
        field<&Architecture::output_modalities>("output_modalities", Opt),
    };
};

template <>
struct RecordForm<server::OpenRouterRawModel::Pricing> {
    using Pricing = server::OpenRouterRawModel::Pricing;
    static constexpr std::string_view expecting = "struct RawPricing";
    static constexpr std::array fields{
        field<&Pricing::prompt>("prompt", Opt),
        field<&Pricing::completion>("completion", Opt),
    };
};

template <>
struct RecordForm<server::OpenRouterRawModel::Reasoning> {
    using Reasoning = server::OpenRouterRawModel::Reasoning;
    static constexpr std::string_view expecting = "struct RawReasoning";
    static constexpr std::array fields{
        field<&Reasoning::mandatory>("mandatory", Opt),
        field<&Reasoning::supported_efforts>("supported_efforts", Opt),
    };
};

// Only id is marked Req. openrouter_catalog_model counts on it both as the model's id and as the
// name when none is given.
template <>
struct RecordForm<server::OpenRouterRawModel> {
    using Model = server::OpenRouterRawModel;
    static constexpr std::string_view expecting = "struct RawModel";
    static constexpr std::array fields{
        field<&Model::id>("id", Req),
        field<&Model::name>("name", Opt),
        field<&Model::description>("description", Opt),
        field<&Model::context_length>("context_length", Opt),
        field<&Model::created>("created", Opt),
        field<&Model::architecture>("architecture", Opt),
        field<&Model::pricing>("pricing", Opt),
        field<&Model::supported_parameters>("supported_parameters", Opt),
        field<&Model::reasoning>("reasoning", Opt),
    };
};

template <>
struct RecordForm<server::OpenRouterModelList> {
    static constexpr std::string_view expecting = "struct ModelsResponse";
    static constexpr std::array fields{
        field<&server::OpenRouterModelList::data>("data", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kName = "OpenRouter";
// Counted in characters, not bytes, and the closing ellipsis is part of the limit.
constexpr std::size_t kDescriptionChars = 160;
// The order matters: reasoning_controls lists the known levels in this order, whatever order the
// provider sends. The word "none" is left out on purpose, since it is handled as no level at all.
constexpr std::array<std::string_view, 6> kKnownEfforts{"minimal", "low", "medium", "high", "xhigh", "max"};

Error unreachable(std::string_view why) { return provider_unreachable(kName, why); }

// GET <base><path> with the key as a bearer token; only the status and the
// body come back. The key is not part of any error text.
Result<net::ClientResponse> get(const net::HttpClient& client, std::string_view path, std::string_view api_key) {
    auto base = provider_api_base("openrouter");
    if (!base) return std::unexpected(std::move(base).error());
    // The key is tested before it goes into a header, and a key that cannot be sent is answered
    // with a fixed sentence and no request.
    if (!header_can_carry(api_key)) return std::unexpected(provider_key_rejected(std::string(kUnsendableKeySentence)));
    net::ClientRequest request = net::ClientRequest::get(*base + std::string(path));
    request.headers.set("Authorization", "Bearer " + std::string(api_key));
    auto answer = client.send(request);
    // Only a failure to get an answer ends here. An answer with an error status is returned as a
    // success, so callers must pass it to check_openrouter_status before they use the body.
    if (!answer) return std::unexpected(unreachable(answer.error().message));
    return std::move(*answer);
}

bool contains(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Puts known efforts first in the order of kKnownEfforts, then unknown ones in the order received.
// For example "high", "turbo", "none", "low" becomes "low", "high", "turbo". A known effort sent
// twice appears once, because the first loop runs over the known names.
std::optional<ReasoningControls> reasoning_controls(const OpenRouterRawModel::Reasoning& raw) {
    ReasoningControls controls;
    for (std::string_view known : kKnownEfforts) {
        if (contains(raw.supported_efforts, known)) controls.levels.emplace_back(known);
    }
    for (const auto& effort : raw.supported_efforts) {
        const bool known = std::find(kKnownEfforts.begin(), kKnownEfforts.end(), effort) != kKnownEfforts.end();
        if (!known && effort != "none") controls.levels.push_back(effort);
    }
    // Reasoning that is mandatory cannot be switched off. If it also has no levels there is
    // nothing to choose, so no controls are returned; optional reasoning without levels still
    // gives the toggle.
    controls.toggle = !raw.mandatory;
    if (raw.mandatory && controls.levels.empty()) return std::nullopt;
    return controls;
}

}  // namespace

// Gives one line of at most 160 characters, or none when the text holds nothing but whitespace.
// Whitespace is collapsed before counting, so line breaks and indents do not use up the limit.
std::optional<std::string> catalog_description(std::string_view text) {
    std::string collapsed = base::collapse_unicode_whitespace(text);
    if (collapsed.empty()) return std::nullopt;
    if (base::char_count(collapsed) <= kDescriptionChars) return collapsed;
    // One character is kept free for the ellipsis: a text of 161 characters is cut to 159 and ends
    // up with 160.
    std::string cut(base::truncate_chars(collapsed, kDescriptionChars - 1));
    // Collapsing left single blanks only, so the cut end can hold at most one.
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut + "\u2026";
}

// Turns a decimal text per token into a price per million tokens: "0.0000025" gives 2.5. The whole
// text must be a number, so "0.1 USD" gives none, and so do an empty text and a negative value.
std::optional<double> price_per_mtok(std::string_view per_token) {
    std::string_view text = base::trim_unicode_whitespace(per_token);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // "nan" and "inf" parse too; neither is a price.
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    // The second factor and the division keep six decimals, so noise from the binary
    // multiplication does not reach the catalog.
    return std::round(value * 1'000'000.0 * 1'000'000.0) / 1'000'000.0;
}

// Takes the answer by value and hands it back unchanged when its status is good, so a call can be
// chained. Otherwise the body's message goes to failed_answer, where 401 and 403 become a rejected
// key and the label is used for the remaining statuses.
Result<net::ClientResponse> check_openrouter_status(net::ClientResponse answer, std::string_view label) {
    if (answer.ok()) return answer;
    const std::string message = provider_message(answer.body);
    return std::unexpected(failed_answer(kName, answer.status, label, message));
}

// The status alone decides; the body of a good answer is not read.
Result<void> check_openrouter_key(const net::HttpClient& client, std::string_view api_key) {
    auto answer = QV_TRY(get(client, "/auth/key", api_key));
    QV_TRY(check_openrouter_status(std::move(answer), "key check"));
    return {};
}

Result<std::vector<OpenRouterRawModel>> read_openrouter_models(std::string_view body) {
    const Json document = QV_TRY(base::parse_ordered_json(body));
    return QV_TRY(base::form::read_record_object<OpenRouterModelList>(document)).data;
}

Result<std::vector<CatalogModel>> fetch_openrouter_models(const net::HttpClient& client, std::string_view api_key) {
    auto answer = QV_TRY(get(client, "/models", api_key));
    answer = QV_TRY(check_openrouter_status(std::move(answer), "models list"));
    auto raw = read_openrouter_models(answer.body);
    // Both a body that is no JSON and JSON of the wrong form arrive here as one error, worded as
    // an unexpected shape.
    if (!raw) return std::unexpected(unexpected_shape(kName, "models", raw.error().message));
    return catalog_models(*raw, openrouter_catalog_model);
}

// Returns none for a model whose named outputs lack text. A missing architecture or an empty
// output list is no reason to drop it.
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
    // Controls are set only when the parameters list "reasoning", so a reasoning record alone does
    // not make the model appear to support it.
    if (model.supports_reasoning && raw.reasoning) model.reasoning = reasoning_controls(*raw.reasoning);
    return model;
}

}  // namespace quorvane::server
