/*
 * Converts the records of a memory ingest to and from JSON and fills in the members of a job
 * object. Each from_json checks for an object, then reads its members one by one and returns at
 * the first error. The put_ helpers work on a job the caller owns, each setting one member and
 * replacing an earlier value under that name.
 */
#include "quorvane/server/records/memory_ingest.hpp"

namespace quorvane::server {

void to_json(OrderedJson& out, const AgentRef& record) {
    out = OrderedJson::object();
    out["id"] = record.id;
    out["name"] = record.name;
}

Result<AgentRef> AgentRef::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct AgentRef"));
    AgentRef record;
    record.id = QV_TRY(required_string(value, "id"));
    record.name = QV_TRY(required_string(value, "name"));
    return record;
}

void to_json(OrderedJson& out, const NameAndDescription& record) {
    out = OrderedJson::object();
    out["name"] = record.name;
    out["description"] = record.description;
}

Result<NameAndDescription> NameAndDescription::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct NameAndDescription"));
    NameAndDescription record;
    record.name = QV_TRY(required_string(value, "name"));
    record.description = QV_TRY(required_string(value, "description"));
    return record;
}

void to_json(OrderedJson& out, const MemoryTurn& record) {
    out = OrderedJson::object();
    out["role"] = record.role;
    out["text"] = record.text;
    // The optional members are left out when unset, not written as null. A false context is left
    // out as well, and from_json restores it as false, so a round trip keeps the value.
    if (record.context) out["context"] = true;
    if (record.at) out["at"] = *record.at;
    if (record.model) out["model"] = *record.model;
}

Result<MemoryTurn> MemoryTurn::from_json(const OrderedJson& value) {
    QV_TRY(expect_object(value, "struct MemoryTurn"));
    MemoryTurn record;
    record.role = QV_TRY(required_string(value, "role"));
    record.text = QV_TRY(required_string(value, "text"));
    // Absent and null both become false, but a non-boolean such as "yes" is still an error.
    record.context = QV_TRY(optional_bool(value, "context")).value_or(false);
    record.at = QV_TRY(optional_string(value, "at"));
    record.model = QV_TRY(optional_string(value, "model"));
    return record;
}

std::string_view to_string(IngestOrder order) {
    return order == IngestOrder::Newest ? "newest" : "oldest";
}

// The match is exact and case-sensitive: "newest" is accepted, "Newest" and an empty text are
// refused. The accepted words are those that to_string writes.
Result<IngestOrder> parse_ingest_order(std::string_view text) {
    if (text == "oldest") return IngestOrder::Oldest;
    if (text == "newest") return IngestOrder::Newest;
    return fail(Error::Kind::InvalidInput,
                "unknown variant `" + std::string(text) + "`, expected `oldest` or `newest`");
}

void put_ingest_recent(OrderedJson& job, const std::vector<OrderedJson>& recent) {
    // Starting from an explicit array makes an empty list appear as [] and not as null.
    OrderedJson list = OrderedJson::array();
    for (const auto& outcome : recent) list.push_back(outcome);
    job["recent"] = std::move(list);
}

void put_ingest_current(OrderedJson& job, const std::optional<OrderedJson>& current) {
    // No current item is written as null, so the member is present either way.
    job["current"] = current ? *current : OrderedJson(nullptr);
}

void put_ingest_rate(OrderedJson& job, const std::optional<OrderedJson>& rate) {
    job["rate"] = rate ? *rate : OrderedJson(nullptr);
}

void put_ingest_order(OrderedJson& job, IngestOrder order) {
    job["order"] = to_string(order);
}

void put_ingest_live(OrderedJson& job, const OrderedJson& live) {
    job["live"] = live;
}

}  // namespace quorvane::server
