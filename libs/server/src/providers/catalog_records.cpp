#include "quorvane/server/providers/catalog_records.hpp"

#include <cmath>
#include <limits>

#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

Json cost_json(double cost) { return std::isfinite(cost) ? Json(cost) : Json(nullptr); }

}  // namespace

Json to_json(const ReasoningControls& controls) {
    Json out = Json::object();
    out["toggle"] = controls.toggle;
    out["levels"] = controls.levels;
    return out;
}

Json to_json(const CatalogModel& model) {
    Json out = Json::object();
    out["id"] = model.id;
    out["name"] = model.name;
    if (model.description) out["description"] = *model.description;
    if (model.context_length) out["context_length"] = *model.context_length;
    if (model.input_cost_per_mtok) out["input_cost_per_mtok"] = cost_json(*model.input_cost_per_mtok);
    if (model.output_cost_per_mtok) out["output_cost_per_mtok"] = cost_json(*model.output_cost_per_mtok);
    out["input_modalities"] = model.input_modalities;
    out["supports_tools"] = model.supports_tools;
    out["supports_reasoning"] = model.supports_reasoning;
    if (model.reasoning) out["reasoning"] = to_json(*model.reasoning);
    if (model.created) out["created"] = *model.created;
    return out;
}

Json to_json(const Catalog& catalog) {
    Json out = Json::object();
    out["kind"] = catalog.kind;
    out["fetched_at"] = catalog.fetched_at;
    out["format"] = catalog.format;
    Json models = Json::array();
    for (const auto& model : catalog.models) models.push_back(to_json(model));
    out["models"] = std::move(models);
    if (catalog.stale) out["stale"] = true;
    return out;
}

Result<ReasoningControls> reasoning_controls_from_json(const Json& value) {
    QV_TRY(base::expect_object(value, "struct ReasoningControls"));
    ReasoningControls controls;
    controls.toggle = QV_TRY(base::optional_bool(value, "toggle")).value_or(false);
    controls.levels = QV_TRY(base::string_list(value, "levels"));
    return controls;
}

Result<CatalogModel> catalog_model_from_json(const Json& value) {
    QV_TRY(base::expect_object(value, "struct CatalogModel"));
    CatalogModel model;
    model.id = QV_TRY(base::required_string(value, "id"));
    model.name = QV_TRY(base::required_string(value, "name"));
    model.description = QV_TRY(base::optional_string(value, "description"));
    model.context_length = QV_TRY(base::optional_unsigned<std::uint32_t>(value, "context_length"));
    model.input_cost_per_mtok = QV_TRY(base::optional_number(value, "input_cost_per_mtok"));
    model.output_cost_per_mtok = QV_TRY(base::optional_number(value, "output_cost_per_mtok"));
    model.input_modalities = QV_TRY(base::string_list(value, "input_modalities"));
    model.supports_tools = QV_TRY(base::optional_bool(value, "supports_tools")).value_or(false);
    model.supports_reasoning = QV_TRY(base::optional_bool(value, "supports_reasoning")).value_or(false);
    if (auto reasoning = QV_TRY(base::optional_value(value, "reasoning")))
        model.reasoning = QV_TRY(reasoning_controls_from_json(*reasoning));
    model.created = QV_TRY(base::optional_unsigned<std::uint64_t>(value, "created"));
    return model;
}

Result<Catalog> catalog_from_json(const Json& value) {
    QV_TRY(base::expect_object(value, "struct Catalog"));
    Catalog catalog;
    catalog.kind = QV_TRY(base::required_string(value, "kind"));
    catalog.fetched_at = QV_TRY(base::required_unsigned(value, "fetched_at"));
    catalog.format = QV_TRY(base::optional_unsigned<std::uint32_t>(value, "format")).value_or(0);
    Json models = QV_TRY(base::required_array(value, "models"));
    catalog.models.reserve(models.size());
    for (const auto& model : models) catalog.models.push_back(QV_TRY(catalog_model_from_json(model)));
    catalog.stale = QV_TRY(base::optional_bool(value, "stale")).value_or(false);
    return catalog;
}

Result<Catalog> parse_catalog_json(std::string_view text) {
    return catalog_from_json(QV_TRY(base::parse_ordered_json_strict(text)));
}

Result<CatalogModel> parse_catalog_model_json(std::string_view text) {
    return catalog_model_from_json(QV_TRY(base::parse_ordered_json_strict(text)));
}

}  // namespace quorvane::server
