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
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// The current version of the catalog form.
inline constexpr std::uint32_t kCatalogFormat = 4;

struct ReasoningControls {
    bool toggle = false;               // reasoning can be switched on and off
    std::vector<std::string> levels;   // effort levels, in the order to offer them

    bool operator==(const ReasoningControls&) const = default;
};

struct CatalogModel {
    std::string id;    // sent to the provider
    std::string name;  // shown
    std::optional<std::string> description;
    std::optional<std::uint32_t> context_length;
    std::optional<double> input_cost_per_mtok;   // US dollars per million tokens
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
