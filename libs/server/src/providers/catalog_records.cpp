/*
 * Turns model catalogs into ordered JSON and back by way of member tables. Each RecordForm lists a
 * record's members with their rules, and the generic reader and writer in base::form do the
 * walking, so the functions at the end only pick a record type. Text takes two steps, strict JSON
 * parsing and then reading by the form, and the first failure ends it. A form has to stand above
 * the first code that reads or writes its record, hence the alternating namespaces.
 */
#include "quorvane/server/providers/catalog_records.hpp"

#include <array>
#include <cmath>

#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

// JSON has no NaN or infinity, so a non-finite cost becomes null, as does an absent one; 2.5 stays
// 2.5.
Json cost_json(const std::optional<double>& cost) { return cost && std::isfinite(*cost) ? Json(*cost) : Json(nullptr); }

}  // namespace

}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::ReasoningControls> {
    static constexpr std::string_view expecting = "struct ReasoningControls";
    static constexpr std::array fields{
        field<&server::ReasoningControls::toggle>("toggle", Opt),
        field<&server::ReasoningControls::levels>("levels", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

// The member is read from a copy of it, which keeps the places of what lies
// inside but not its own: a `reasoning` that is not an object is refused
// without a path or position.
Result<std::optional<ReasoningControls>> read_reasoning(const Json& model, std::string_view key) {
    auto value = QV_TRY(base::form::member_field<std::optional<Json>>(model, key, base::Presence::Optional));
    // An absent `reasoning` is no error: the model then simply has none.
    if (!value) return std::optional<ReasoningControls>();
    return std::optional(QV_TRY(base::form::read_record_object<ReasoningControls>(*value)));
}

}  // namespace

}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::CatalogModel> {
    using M = server::CatalogModel;
    static constexpr std::string_view expecting = "struct CatalogModel";
    // The second argument of `field` replaces the reader and the third the writer. The costs keep
    // the default reader (nullptr) and are written by cost_json; `reasoning` is read by
    // read_reasoning and written the default way.
    static constexpr std::array fields{
        field<&M::id>("id", Req),
        field<&M::name>("name", Req),
        field<&M::description>("description", Opt, Omit),
        field<&M::context_length>("context_length", Opt, Omit),
        field<&M::input_cost_per_mtok, nullptr, server::cost_json>("input_cost_per_mtok", Opt, Omit),
        field<&M::output_cost_per_mtok, nullptr, server::cost_json>("output_cost_per_mtok", Opt, Omit),
        field<&M::input_modalities>("input_modalities", Opt),
        field<&M::supports_tools>("supports_tools", Opt),
        field<&M::supports_reasoning>("supports_reasoning", Opt),
        field<&M::reasoning, server::read_reasoning>("reasoning", Opt, Omit),
        field<&M::created>("created", Opt, Omit),
    };
};

template <>
struct RecordForm<server::Catalog> {
    using C = server::Catalog;
    static constexpr std::string_view expecting = "struct Catalog";
    // `stale` stands last because stale_answer in catalogs.cpp appends that member to finished
    // text; a new member placed after it would make the two ways of writing a stale catalog differ
    // in order.
    static constexpr std::array fields{
        field<&C::kind>("kind", Req),         field<&C::fetched_at, unsigned_member<std::uint64_t>>("fetched_at", Req),
        field<&C::format>("format", Opt),     field<&C::models>("models", Req),
        field<&C::stale>("stale", Opt, Omit),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

Json to_json(const ReasoningControls& controls) { return base::form::to_ordered_json(controls); }

Json to_json(const CatalogModel& model) { return base::form::to_ordered_json(model); }

Json to_json(const Catalog& catalog) { return base::form::to_ordered_json(catalog); }

Result<ReasoningControls> reasoning_controls_from_json(const Json& value) {
    return base::form::read_record_object<ReasoningControls>(value);
}

Result<CatalogModel> catalog_model_from_json(const Json& value) {
    return base::form::read_record_object<CatalogModel>(value);
}

Result<Catalog> catalog_from_json(const Json& value) { return base::form::read_record_object<Catalog>(value); }

Result<Catalog> parse_catalog_json(std::string_view text) {
    return catalog_from_json(QV_TRY(base::parse_ordered_json_strict(text)));
}

Result<CatalogModel> parse_catalog_model_json(std::string_view text) {
    return catalog_model_from_json(QV_TRY(base::parse_ordered_json_strict(text)));
}

}  // namespace quorvane::server
