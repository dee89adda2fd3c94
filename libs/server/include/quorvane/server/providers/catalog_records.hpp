#pragma once
// A provider's model list in the one common form: every provider client maps
// its own answer into CatalogModel values, the kept catalogs store them, and
// the web interface reads them. The JSON forms are those of the kept files
// and of the route answers alike.
//
// Catalog:           kind, fetched_at, format, models, stale (only when true)
// CatalogModel:      id, name, description?, context_length?,
//                    input_cost_per_mtok?, output_cost_per_mtok?,
//                    input_modalities, supports_tools, supports_reasoning,
//                    reasoning?, created?           (? = left out when absent)
// ReasoningControls: toggle, levels
//
// Reading ignores unknown keys and refuses a key given twice in one object
// (the text must come through parse_catalog_json / parse_catalog_model_json,
// which see repeated keys).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// The current version of the catalog form.
inline constexpr std::uint32_t kCatalogFormat = 4;

struct ReasoningControls {
    bool toggle = false;              // reasoning can be switched on and off
    std::vector<std::string> levels;  // effort levels, in the order to offer them

    bool operator==(const ReasoningControls&) const = default;
};

struct CatalogModel {
    std::string id;    // sent to the provider
    std::string name;  // shown
    std::optional<std::string> description;
    std::optional<std::uint32_t> context_length;
    std::optional<double> input_cost_per_mtok;  // US dollars per million tokens
    std::optional<double> output_cost_per_mtok;
    std::vector<std::string> input_modalities;
    bool supports_tools = false;
    bool supports_reasoning = false;
    std::optional<ReasoningControls> reasoning;
    std::optional<std::uint64_t> created;  // seconds since the Unix epoch

    bool operator==(const CatalogModel&) const = default;
};

struct Catalog {
    std::string kind;
    std::uint64_t fetched_at = 0;  // seconds since the Unix epoch
    std::uint32_t format = 0;
    std::vector<CatalogModel> models;
    bool stale = false;  // only in an answer that serves a kept list after a failed refresh

    bool operator==(const Catalog&) const = default;
};

// Each entry of a provider's list of model records read by `read`, in order;
// the first entry that fails stops the read with its error.
template <typename Read>
auto read_model_records(const nlohmann::ordered_json& list, const Read& read)
    -> Result<std::vector<typename std::invoke_result_t<const Read&, const nlohmann::ordered_json&>::value_type>> {
    std::vector<typename std::invoke_result_t<const Read&, const nlohmann::ordered_json&>::value_type> out;
    out.reserve(list.size());
    for (const auto& entry : list) out.push_back(QV_TRY(read(entry)));
    return out;
}

// The catalog entries `convert` makes of a provider's own model records, in
// their order; a record it makes none of (not a text model, not offered) is
// left out.
template <typename Raw, typename Convert>
std::vector<CatalogModel> catalog_models(const std::vector<Raw>& raw, const Convert& convert) {
    std::vector<CatalogModel> models;
    for (const auto& record : raw) {
        if (auto converted = convert(record)) models.push_back(std::move(*converted));
    }
    return models;
}

// JSON forms in the key order above. A cost that is not finite is written as null.
nlohmann::ordered_json to_json(const ReasoningControls& controls);
nlohmann::ordered_json to_json(const CatalogModel& model);
nlohmann::ordered_json to_json(const Catalog& catalog);

// Decoders of already parsed values (Error::Kind::InvalidInput for a wrong shape).
Result<ReasoningControls> reasoning_controls_from_json(const nlohmann::ordered_json& value);
Result<CatalogModel> catalog_model_from_json(const nlohmann::ordered_json& value);
Result<Catalog> catalog_from_json(const nlohmann::ordered_json& value);

// Text readers: the strict JSON reader (a repeated key is refused), then the
// decoder. Error::Kind::Parse for text that is not JSON.
Result<Catalog> parse_catalog_json(std::string_view text);
Result<CatalogModel> parse_catalog_model_json(std::string_view text);

}  // namespace quorvane::server
