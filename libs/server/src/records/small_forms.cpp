/*
 * Gathers small JSON forms: preference choices, pages of a change feed, picks with a strength,
 * compiler details and the members of an ingest job. Readers check the shape first and then each
 * member, passing the first error up through QV_TRY. LoraPick has one more entry point, which
 * starts from text so that repeated members can be caught during parsing.
 */
#include "quorvane/server/records/small_forms.hpp"

#include <array>

namespace quorvane::server {

void to_json(OrderedJson& out, const PreferenceChoice& record) {
    out = OrderedJson::object();
    out["value"] = record.value;
    out["label"] = record.label;
}

Result<PreferenceChoice> PreferenceChoice::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct PreferenceChoice"));
    PreferenceChoice record;
    record.value = QV_TRY(required_string(value, "value"));
    record.label = QV_TRY(required_string(value, "label"));
    return record;
}

void to_json(OrderedJson& out, const ChangeFeedPage& record) {
    out = OrderedJson::object();
    // Created before the loop so that a page without events still carries an empty array, which
    // from_json requires.
    out["events"] = OrderedJson::array();
    for (const auto& event : record.events) out["events"].push_back(event);
    out["last"] = record.last;
    out["more"] = record.more;
    out["missed"] = record.missed;
}

Result<ChangeFeedPage> ChangeFeedPage::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct ChangeFeedPage"));
    ChangeFeedPage record;
    auto events = QV_TRY(required_array(value, "events"));
    // Events are copied as raw JSON; their contents are not checked here.
    record.events.assign(events.begin(), events.end());
    record.last = QV_TRY(required_unsigned(value, "last"));
    record.more = QV_TRY(required_bool(value, "more"));
    record.missed = QV_TRY(required_bool(value, "missed"));
    return record;
}

namespace {

// Used in the length error, which reads for three elements "invalid length 3, expected struct
// LoraPick with 2 elements".
constexpr std::string_view kLoraPick = "struct LoraPick with 2 elements";

Result<std::string> lora_id(const OrderedJson& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<float> lora_strength(const OrderedJson& value) {
    // Integers are accepted as well as fractions, so 1 and 0.8 both pass, while "0.8" as a string
    // is refused.
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f32"));
    return static_cast<float>(value.get<double>());
}

}  // namespace

Result<LoraPick> LoraPick::from_json(const OrderedJson& value) {
    // Two shapes are accepted: ["abc", 0.8] by position and {"id": "abc", "strength": 0.8} by
    // name. Both go through lora_id and lora_strength, so the type rules are the same.
    if (value.is_array()) {
        // The size is checked before indexing, because reading past the end of a const JSON array
        // is undefined.
        if (value.size() != 2)
            return fail(Error::Kind::InvalidInput,
                        "invalid length " + std::to_string(value.size()) + ", expected " + std::string(kLoraPick));
        return LoraPick{QV_TRY(lora_id(value[0])), QV_TRY(lora_strength(value[1]))};
    }
    QV_TRY(expect_object(value, "struct LoraPick"));
    // Looks the members up directly, so a type error from the shared helpers does not name the
    // field, unlike one from required_string.
    auto id = value.find("id");
    if (id == value.end()) return std::unexpected(missing_field("id"));
    auto strength = value.find("strength");
    if (strength == value.end()) return std::unexpected(missing_field("strength"));
    return LoraPick{QV_TRY(lora_id(*id)), QV_TRY(lora_strength(*strength))};
}

Result<LoraPick> LoraPick::read(std::string_view text) {
    static constexpr std::array<std::string_view, 2> kMembers{"id", "strength"};
    // Repeats must be refused here: once the tree is built, {"id":"a","id":"b","strength":1} would
    // look like a single "id". Other repeated names are let through.
    auto value = QV_TRY(parse_json_checked(text, kMembers));
    return from_json(value);
}

void to_json(OrderedJson& out, const CompilerInfo& record) {
    out = OrderedJson::object();
    out["source"] = record.source;
    // Null stands for an unknown version, so readers find the member in either case.
    out["version"] = record.version ? OrderedJson(*record.version) : OrderedJson(nullptr);
}

std::string_view to_string(IngestOrder order) {
    // Whatever is not Newest is written as "oldest".
    return order == IngestOrder::Newest ? "newest" : "oldest";
}

Result<IngestOrder> parse_ingest_order(std::string_view text) {
    if (text == "oldest") return IngestOrder::Oldest;
    if (text == "newest") return IngestOrder::Newest;
    // Unknown text is refused and not mapped to a default order; the error repeats the text given.
    return fail(Error::Kind::InvalidInput,
                "unknown variant `" + std::string(text) + "`, expected `oldest` or `newest`");
}

void put_ingest_recent(OrderedJson& job, const std::vector<OrderedJson>& recent) {
    // Built apart and then moved in, so an old list under "recent" is replaced, not extended.
    OrderedJson list = OrderedJson::array();
    for (const auto& outcome : recent) list.push_back(outcome);
    job["recent"] = std::move(list);
}

void put_ingest_current(OrderedJson& job, const std::optional<OrderedJson>& current) {
    job["current"] = current ? *current : OrderedJson(nullptr);
}

void put_ingest_rate(OrderedJson& job, const std::optional<OrderedJson>& rate) {
    // Writing null also clears a rate left from an earlier call on the same job.
    job["rate"] = rate ? *rate : OrderedJson(nullptr);
}

void put_ingest_order(OrderedJson& job, IngestOrder order) {
    job["order"] = to_string(order);
}

void put_ingest_live(OrderedJson& job, const OrderedJson& live) {
    job["live"] = live;
}

}  // namespace quorvane::server
