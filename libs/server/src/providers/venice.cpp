/*
 * Checks a Venice key and turns Venice's list of text models into catalog models. The JSON nests
 * prices and capabilities under "model_spec", so it is read into nested structs and flattened by
 * flat_spec, while nested_spec rebuilds the nesting for writing. The key check goes by the status
 * of the rate-limits answer, and the model list is requested without a key. Both answers go
 * through check_venice_status, which turns a failed status into an error before a body is parsed.
 */
#include "quorvane/server/providers/venice.hpp"

#include <array>
#include <cmath>

#include "provider_request.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/providers/builtin_providers.hpp"
#include "quorvane/server/providers/openrouter.hpp"

namespace quorvane::server {
namespace {

using Json = nlohmann::ordered_json;

// A model's "model_spec" as Venice nests it; VeniceRawModel::Spec keeps the
// same members flat.
struct VeniceUsd {
    std::optional<double> usd;
};

struct VenicePricing {
    std::optional<VeniceUsd> input;
    std::optional<VeniceUsd> output;
};

struct VeniceCapabilities {
    // The flags default to false, so a capability Venice leaves out reads as not supported.
    bool function_calling = false, reasoning = false, vision = false, audio_input = false, video_input = false;
};

struct VeniceSpec {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::uint32_t> available_context_tokens;
    bool offline = false;
    std::optional<VenicePricing> pricing;
    std::optional<VeniceCapabilities> capabilities;
};

// A list answer: {"data":[model, ...]}, no models for a missing or null "data".
struct VeniceModelList {
    std::vector<VeniceRawModel> data;
};

// A price object that is absent and one with no "usd" both end as an unset price, so the flat form
// can't tell them apart.
VeniceRawModel::Spec flat_spec(const VeniceSpec& nested) {
    VeniceRawModel::Spec spec;
    spec.name = nested.name;
    spec.description = nested.description;
    spec.available_context_tokens = nested.available_context_tokens;
    spec.offline = nested.offline;
    if (nested.pricing) {
        if (nested.pricing->input) spec.input_usd = nested.pricing->input->usd;
        if (nested.pricing->output) spec.output_usd = nested.pricing->output->usd;
    }
    if (const auto& caps = nested.capabilities) {
        spec.function_calling = caps->function_calling;
        spec.reasoning = caps->reasoning;
        spec.vision = caps->vision;
        spec.audio_input = caps->audio_input;
        spec.video_input = caps->video_input;
    }
    return spec;
}

// Fills in pricing and capabilities even when the spec was read without them: no pricing comes
// back as two price objects with no number. Flattening that again gives the same spec.
VeniceSpec nested_spec(const VeniceRawModel::Spec& spec) {
    VeniceSpec nested;
    nested.name = spec.name;
    nested.description = spec.description;
    nested.available_context_tokens = spec.available_context_tokens;
    nested.offline = spec.offline;
    nested.pricing = VenicePricing{VeniceUsd{spec.input_usd}, VeniceUsd{spec.output_usd}};
    // Positional: the five values must follow the member order of VeniceCapabilities. They are all
    // bool, so a swapped pair would still compile and mix up two capabilities.
    nested.capabilities =
        VeniceCapabilities{spec.function_calling, spec.reasoning, spec.vision, spec.audio_input, spec.video_input};
    return nested;
}

// Declared ahead of their bodies because the RecordForm of VeniceRawModel names them as template
// arguments, while the bodies use the form of VeniceSpec, which must be specialized first.
Result<VeniceRawModel::Spec> read_spec(const Json& model, std::string_view key);
Json write_spec(const VeniceRawModel::Spec& spec);

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::VeniceUsd> {
    static constexpr std::string_view expecting = "struct Usd";
    static constexpr std::array fields{
        field<&server::VeniceUsd::usd>("usd", Opt, Omit),
    };
};

template <>
struct RecordForm<server::VenicePricing> {
    using Pricing = server::VenicePricing;
    static constexpr std::string_view expecting = "struct Pricing";
    static constexpr std::array fields{
        field<&Pricing::input>("input", Opt, Omit),
        field<&Pricing::output>("output", Opt, Omit),
    };
};

template <>
struct RecordForm<server::VeniceCapabilities> {
    using Capabilities = server::VeniceCapabilities;
    static constexpr std::string_view expecting = "struct Capabilities";
    // The strings are the JSON keys and must stay as Venice spells them; the C++ member names are
    // free to differ.
    static constexpr std::array fields{
        field<&Capabilities::function_calling>("supportsFunctionCalling", Opt),
        field<&Capabilities::reasoning>("supportsReasoning", Opt),
        field<&Capabilities::vision>("supportsVision", Opt),
        field<&Capabilities::audio_input>("supportsAudioInput", Opt),
        field<&Capabilities::video_input>("supportsVideoInput", Opt),
    };
};

template <>
struct RecordForm<server::VeniceSpec> {
    using Spec = server::VeniceSpec;
    static constexpr std::string_view expecting = "struct Spec";
    static constexpr std::array fields{
        field<&Spec::name>("name", Opt, Omit),
        field<&Spec::description>("description", Opt, Omit),
        field<&Spec::available_context_tokens>("availableContextTokens", Opt, Omit),
        field<&Spec::offline>("offline", Opt),
        field<&Spec::pricing>("pricing", Opt, Omit),
        field<&Spec::capabilities>("capabilities", Opt, Omit),
    };
};

// "model_spec" goes through read_spec and write_spec instead of the plain field mapping, which is
// what lets VeniceRawModel hold the flat Spec.
template <>
struct RecordForm<server::VeniceRawModel> {
    using Model = server::VeniceRawModel;
    static constexpr std::string_view expecting = "struct RawModel";
    static constexpr std::array fields{
        field<&Model::id>("id", Req),
        field<&Model::type>("type", Opt, Omit),
        field<&Model::created>("created", Opt, Omit),
        field<&Model::context_length>("context_length", Opt, Omit),
        field<&Model::spec, server::read_spec, server::write_spec>("model_spec", Opt),
    };
};

template <>
struct RecordForm<server::VeniceModelList> {
    static constexpr std::string_view expecting = "struct ModelsResponse";
    static constexpr std::array fields{
        field<&server::VeniceModelList::data>("data", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

constexpr std::string_view kName = "Venice";

// The spec is read in Venice's nesting and kept flat; none given (or null)
// is the spec of no members.
Result<VeniceRawModel::Spec> read_spec(const Json& model, std::string_view key) {
    const Json* value = QV_TRY(base::find_member_as(model, key, base::Presence::Optional));
    if (!value) return VeniceRawModel::Spec{};
    return flat_spec(QV_TRY(base::form::read_record_object<VeniceSpec>(*value)));
}

// Goes through nested_spec so that what is written has the nesting read_spec takes.
Json write_spec(const VeniceRawModel::Spec& spec) { return base::form::to_ordered_json(nested_spec(spec)); }

// Prices are numbers already, so there is no text to parse. A negative or non-finite value gives
// none, as -1 does; 0 stays a price, and -0.0 is turned into 0.0.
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
    // The member is tested before it is indexed, as operator[] on a mutable object would insert a
    // missing key. {"error":"bad key"} gives "bad key"; an "error" that is itself an object falls
    // to the first 200 characters of the body.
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
    // On success the body is dropped unread: the status alone decides whether the key passes.
    QV_TRY(check_venice_status(std::move(answer), "key check"));
    return {};
}

Result<std::vector<VeniceRawModel>> read_venice_models(std::string_view body) {
    const Json document = QV_TRY(base::parse_ordered_json_strict(body));
    return QV_TRY(base::form::read_record_object<VeniceModelList>(document)).data;
}

// The key parameter is unnamed because the list is requested with no Authorization header, so a
// successful result says nothing about whether the key works.
Result<std::vector<CatalogModel>> fetch_venice_models(const net::HttpClient& client, std::string_view) {
    const std::string base = QV_TRY(provider_api_base("venice"));
    auto answer = QV_TRY(provider_request::get(client, kName, base + "/models?type=text", {}));
    answer = QV_TRY(check_venice_status(std::move(answer), "models list"));
    auto raw = read_venice_models(answer.body);
    if (!raw) return std::unexpected(unexpected_shape(kName, "models", raw.error().message));
    return catalog_models(*raw, venice_catalog_model);
}

std::optional<CatalogModel> venice_catalog_model(const VeniceRawModel& raw) {
    // The request already asks for type=text; this repeats the test on the answer, and a model
    // with no type is taken as text.
    if ((raw.type && *raw.type != "text") || raw.spec.offline) return std::nullopt;
    CatalogModel model;
    model.id = raw.id;
    model.name = raw.spec.name && !base::trim_unicode_whitespace(*raw.spec.name).empty() ? *raw.spec.name : raw.id;
    if (raw.spec.description) model.description = catalog_description(*raw.spec.description);
    model.created = raw.created;
    // The spec's figure wins over the top-level one: 32768 in the spec and 131072 outside it gives
    // 32768. The outer value is used when the spec has none.
    model.context_length = raw.spec.available_context_tokens ? raw.spec.available_context_tokens : raw.context_length;
    model.input_cost_per_mtok = kept_price(raw.spec.input_usd);
    model.output_cost_per_mtok = kept_price(raw.spec.output_usd);
    // Text input is taken for granted, as the capabilities carry no flag for it; the flags below
    // add to it in a fixed order.
    model.input_modalities.emplace_back("text");
    if (raw.spec.vision) model.input_modalities.emplace_back("image");
    if (raw.spec.audio_input) model.input_modalities.emplace_back("audio");
    if (raw.spec.video_input) model.input_modalities.emplace_back("video");
    model.supports_tools = raw.spec.function_calling;
    model.supports_reasoning = raw.spec.reasoning;
    return model;
}

}  // namespace quorvane::server
