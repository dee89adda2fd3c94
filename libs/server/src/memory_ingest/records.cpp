#include "quorvane/server/memory_ingest/records.hpp"

namespace quorvane::server {

void to_json(base::OrderedJson& out, const AgentRef& record) {
    out = base::OrderedJson::object();
    out["id"] = record.id;
    out["name"] = record.name;
}

Result<AgentRef> AgentRef::from_json(const base::OrderedJson& value) {
    QV_TRY(base::expect_object(value, "struct AgentRef"));
    AgentRef record;
    record.id = QV_TRY(base::required_string(value, "id"));
    record.name = QV_TRY(base::required_string(value, "name"));
    return record;
}

void to_json(base::OrderedJson& out, const NameAndDescription& record) {
    out = base::OrderedJson::object();
    out["name"] = record.name;
    out["description"] = record.description;
}

Result<NameAndDescription> NameAndDescription::from_json(const base::OrderedJson& value) {
    QV_TRY(base::expect_object(value, "struct NameAndDescription"));
    NameAndDescription record;
    record.name = QV_TRY(base::required_string(value, "name"));
    record.description = QV_TRY(base::required_string(value, "description"));
    return record;
}

void to_json(base::OrderedJson& out, const MemoryTurn& record) {
    out = base::OrderedJson::object();
    out["role"] = record.role;
    out["text"] = record.text;
    if (record.context) out["context"] = true;
    if (record.at) out["at"] = *record.at;
    if (record.model) out["model"] = *record.model;
}

Result<MemoryTurn> MemoryTurn::from_json(const base::OrderedJson& value) {
    QV_TRY(base::expect_object(value, "struct MemoryTurn"));
    MemoryTurn record;
    record.role = QV_TRY(base::required_string(value, "role"));
    record.text = QV_TRY(base::required_string(value, "text"));
    record.context = QV_TRY(base::optional_bool(value, "context")).value_or(false);
    record.at = QV_TRY(base::optional_string(value, "at"));
    record.model = QV_TRY(base::optional_string(value, "model"));
    return record;
}

std::string_view to_string(IngestOrder order) { return order == IngestOrder::Newest ? "newest" : "oldest"; }

Result<IngestOrder> parse_ingest_order(std::string_view text) {
    if (text == "oldest") return IngestOrder::Oldest;
    if (text == "newest") return IngestOrder::Newest;
    return fail(Error::Kind::InvalidInput,
                "unknown variant `" + std::string(text) + "`, expected `oldest` or `newest`");
}

void put_ingest_recent(base::OrderedJson& job, const std::vector<base::OrderedJson>& recent) {
    base::OrderedJson list = base::OrderedJson::array();
    for (const auto& outcome : recent) list.push_back(outcome);
    job["recent"] = std::move(list);
}

void put_ingest_current(base::OrderedJson& job, const std::optional<base::OrderedJson>& current) {
    job["current"] = current ? *current : base::OrderedJson(nullptr);
}

void put_ingest_rate(base::OrderedJson& job, const std::optional<base::OrderedJson>& rate) {
    job["rate"] = rate ? *rate : base::OrderedJson(nullptr);
}

void put_ingest_order(base::OrderedJson& job, IngestOrder order) { job["order"] = to_string(order); }

void put_ingest_live(base::OrderedJson& job, const base::OrderedJson& live) { job["live"] = live; }

}  // namespace quorvane::server
