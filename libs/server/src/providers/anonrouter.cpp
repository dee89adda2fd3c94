/*
 * Checks an AnonRouter key and turns the service's model catalog into CatalogModel records. The
 * catalog body is parsed strictly into raw records through the field tables below, and
 * anonrouter_catalog_model then maps a raw model or refuses it. The key check and the catalog
 * request both pass their answer through anonrouter_error_message, so a failing status becomes an
 * error before the body is used. Prices and dates that cannot be used are left empty instead of
 * failing the model.
 */
#include "quorvane/server/providers/anonrouter.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "provider_request.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/providers/builtin_providers.hpp"
#include "quorvane/server/providers/openrouter.hpp"
#include "quorvane/server/providers/provider_hosts.hpp"

namespace quorvane::server {

namespace {

constexpr std::string_view kName = "AnonRouter";
constexpr std::string_view kCatalogHost = "https://anonrouter.com";
// The order here is also the order in which known levels are listed for a model, whatever order
// the catalog uses.
constexpr std::array<std::string_view, 6> kKnownEfforts{"minimal", "low", "medium", "high", "xhigh", "max"};

bool contains(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The catalog body: its models, one entry of the wrong shape failing it.
struct CatalogResponse {
    std::vector<AnonRouterRawModel> models;
};

}  // namespace

}  // namespace quorvane::server

namespace quorvane::base::form {

// The field tables sit between two openings of the server namespace, because they must come after
// the types they describe and before read_anonrouter_catalog uses them.
template <>
struct RecordForm<server::AnonRouterRawModel::Reasoning> {
    using R = server::AnonRouterRawModel::Reasoning;
    static constexpr std::string_view expecting = "struct RawReasoning";
    static constexpr std::array fields{
        field<&R::supported>("supported", Opt),
        field<&R::can_disable>("canDisable", Opt),
        field<&R::always_on>("alwaysOn", Opt),
        field<&R::supported_efforts>("supportedEfforts", Opt),
    };
};

template <>
struct RecordForm<server::AnonRouterRawModel> {
    using M = server::AnonRouterRawModel;
    static constexpr std::string_view expecting = "struct RawModel";
    static constexpr std::array fields{
        field<&M::id>("id", Req),
        field<&M::display_name>("displayName", Opt),
        field<&M::description>("description", Opt),
        field<&M::short_description>("shortDescription", Opt),
        field<&M::primary_modality>("primaryModality", Opt),
        field<&M::modalities>("modalities", Opt),
        field<&M::features>("features", Opt),
        field<&M::callable>("callable", Opt),
        field<&M::context_tokens>("contextTokens", Opt),
        field<&M::input_price>("inputPriceUsdPerMillion", Opt),
        field<&M::output_price>("outputPriceUsdPerMillion", Opt),
        field<&M::released_at>("releasedAt", Opt),
        field<&M::reasoning>("reasoning", Opt),
    };
};

template <>
struct RecordForm<server::CatalogResponse> {
    static constexpr std::string_view expecting = "struct CatalogResponse";
    static constexpr std::array fields{field<&server::CatalogResponse::models>("models", Req)};
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

// Refuses missing, infinite, NaN and negative prices. Negative zero passes the < 0 test but equals
// 0, so the last line turns it into plain 0.0.
std::optional<double> kept_price(std::optional<double> price) {
    if (!price || !std::isfinite(*price) || *price < 0) return std::nullopt;
    return *price == 0 ? 0.0 : *price;
}

// Stricter than std::stoi, which would accept leading blanks, a sign or trailing text.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Turns a year-month-day text into the Unix time at which that day starts in UTC: "1970-01-02" is
// one day after the epoch and gives 86400. A time after the day, as in "2024-01-02T10:00", fails
// the digit check and gives nullopt.
std::optional<std::uint64_t> day_start_seconds(std::string_view text) {
    const auto first = text.find('-');
    // When the first hyphen is missing, npos is carried into second, so one test covers both.
    const auto second = first == std::string_view::npos ? first : text.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view y = text.substr(0, first), m = text.substr(first + 1, second - first - 1),
                           d = text.substr(second + 1);
    // The length limits keep std::stoi within the range of int, so it cannot throw on a long run
    // of digits.
    if (!all_digits(y) || !all_digits(m) || !all_digits(d) || y.size() > 4 || m.size() > 2 || d.size() > 2)
        return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year(std::stoi(std::string(y))),
                                          std::chrono::month(static_cast<unsigned>(std::stoi(std::string(m)))),
                                          std::chrono::day(static_cast<unsigned>(std::stoi(std::string(d))))};
    // ok() refuses dates the calendar lacks, such as 2023-02-29 or month 13.
    if (!day.ok()) return std::nullopt;
    const auto seconds = std::chrono::sys_days(day).time_since_epoch() / std::chrono::seconds(1);
    // Days before 1970 come out negative and would wrap to a huge unsigned value.
    if (seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
}

Result<net::ClientResponse> anonrouter_error_message(net::ClientResponse answer, std::string_view context) {
    if (answer.ok()) return answer;
    const std::string message = provider_message(answer.body);
    return std::unexpected(failed_answer(kName, answer.status, context, message));
}

Result<void> check_anonrouter_key(const net::HttpClient& client, std::string_view api_key) {
    const std::string base = QV_TRY(provider_api_base("anonrouter"));
    auto answer = QV_TRY(
        provider_request::get(client, kName, base + "/models", {{"Authorization", "Bearer " + std::string(api_key)}}));
    // Only the status decides; the body of a good answer is dropped.
    QV_TRY(anonrouter_error_message(std::move(answer), "key check"));
    return {};
}

Result<std::vector<AnonRouterRawModel>> read_anonrouter_catalog(std::string_view body) {
    auto response =
        QV_TRY(base::form::read_record_object<CatalogResponse>(QV_TRY(base::parse_ordered_json_strict(body))));
    // A member of a local is not moved on return by itself, so without std::move the whole list
    // would be copied.
    return std::move(response.models);
}

// The second parameter has no name because it is not used: the catalog request is made with an
// empty header list.
Result<std::vector<CatalogModel>> fetch_anonrouter_models(const net::HttpClient& client, std::string_view) {
    auto host = provider_catalog_host("anonrouter", kCatalogHost);
    if (!host) return std::unexpected(provider_unreachable(kName, host.error().message));
    auto answer = QV_TRY(provider_request::get(client, kName, *host + "/v1/catalog/models", {}));
    answer = QV_TRY(anonrouter_error_message(std::move(answer), "models list"));
    auto raw = read_anonrouter_catalog(answer.body);
    if (!raw) return std::unexpected(unexpected_shape(kName, "models", raw.error().message));
    return catalog_models(*raw, anonrouter_catalog_model);
}

std::optional<CatalogModel> anonrouter_catalog_model(const AnonRouterRawModel& raw) {
    // A model with no primary modality is refused too, since an empty optional never equals
    // "text".
    if (raw.primary_modality != std::optional<std::string>("text") || !raw.callable) return std::nullopt;
    CatalogModel model;
    model.id = raw.id;
    model.name = raw.display_name.value_or(raw.id);
    if (raw.short_description) {
        model.description = catalog_description(*raw.short_description);
    } else if (raw.description) {
        model.description = catalog_description(*raw.description);
    }
    model.context_length = raw.context_tokens;
    model.input_cost_per_mtok = kept_price(raw.input_price);
    model.output_cost_per_mtok = kept_price(raw.output_price);
    model.input_modalities = raw.modalities;
    model.supports_tools = contains(raw.features, "tool-calling");
    model.supports_reasoning = (raw.reasoning && raw.reasoning->supported) || contains(raw.features, "reasoning");
    // Support can come from the feature word alone; then there is no reasoning record to read and
    // model.reasoning stays empty.
    if (model.supports_reasoning && raw.reasoning) {
        ReasoningControls controls;
        // Known levels come first in kKnownEfforts order, then unknown ones in the catalog's
        // order, without "none". Supported efforts "high", "turbo", "none", "low" give low, high,
        // turbo.
        for (std::string_view known : kKnownEfforts) {
            if (contains(raw.reasoning->supported_efforts, known)) controls.levels.emplace_back(known);
        }
        for (const auto& effort : raw.reasoning->supported_efforts) {
            const bool known = std::find(kKnownEfforts.begin(), kKnownEfforts.end(), effort) != kKnownEfforts.end();
            if (!known && effort != "none") controls.levels.push_back(effort);
        }
        // always_on overrides can_disable: with both set, toggle is false.
        controls.toggle = raw.reasoning->can_disable && !raw.reasoning->always_on;
        // Controls with neither a toggle nor a level offer nothing to choose, so they are left out
        // while supports_reasoning stays true.
        if (controls.toggle || !controls.levels.empty()) model.reasoning = std::move(controls);
    }
    if (raw.released_at) model.created = day_start_seconds(*raw.released_at);
    return model;
}

}  // namespace quorvane::server
