/*
 * Converts the small memory-ingest records to and from JSON. Each record's fields are listed once
 * in a RecordForm table, and both directions run off that table: to_json writes through it and
 * from_json reads through it, returning an error instead of throwing a value away. The put_ingest
 * functions work differently: each sets one member on a job object that the caller has already
 * begun, overwriting a member of the same name.
 */
#include "quorvane/server/memory_ingest/records.hpp"

#include <array>

#include "quorvane/base/record_form.hpp"

namespace quorvane::base::form {

template <>
struct RecordForm<server::AgentRef> {
    static constexpr std::string_view expecting = "struct AgentRef";
    static constexpr std::array fields{
        field<&server::AgentRef::id>("id", Req),
        field<&server::AgentRef::name>("name", Req),
    };
};

template <>
struct RecordForm<server::NameAndDescription> {
    static constexpr std::string_view expecting = "struct NameAndDescription";
    static constexpr std::array fields{
        field<&server::NameAndDescription::name>("name", Req),
        field<&server::NameAndDescription::description>("description", Req),
    };
};

// `context` is written only when true.
template <>
struct RecordForm<server::MemoryTurn> {
    static constexpr std::string_view expecting = "struct MemoryTurn";
    static constexpr std::array fields{
        field<&server::MemoryTurn::role>("role", Req),
        field<&server::MemoryTurn::text>("text", Req),
        field<&server::MemoryTurn::context>("context", Opt, Omit),
        field<&server::MemoryTurn::at>("at", Opt, Omit),
        field<&server::MemoryTurn::model>("model", Opt, Omit),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

void to_json(base::OrderedJson& out, const AgentRef& record) { out = base::form::to_ordered_json(record); }

Result<AgentRef> AgentRef::from_json(const base::OrderedJson& value) {
    return base::form::read_record_object<AgentRef>(value);
}

void to_json(base::OrderedJson& out, const NameAndDescription& record) { out = base::form::to_ordered_json(record); }

Result<NameAndDescription> NameAndDescription::from_json(const base::OrderedJson& value) {
    return base::form::read_record_object<NameAndDescription>(value);
}

void to_json(base::OrderedJson& out, const MemoryTurn& record) { out = base::form::to_ordered_json(record); }

Result<MemoryTurn> MemoryTurn::from_json(const base::OrderedJson& value) {
    return base::form::read_record_object<MemoryTurn>(value);
}

// Anything other than Newest reads as "oldest", so there is no failure case. The two words must
// stay the ones parse_ingest_order accepts, or a written order could not be read back.
std::string_view to_string(IngestOrder order) { return order == IngestOrder::Newest ? "newest" : "oldest"; }

// The match is exact and case-sensitive: "Newest" or an empty text is refused as InvalidInput,
// with the given text quoted in the message.
Result<IngestOrder> parse_ingest_order(std::string_view text) {
    if (text == "oldest") return IngestOrder::Oldest;
    if (text == "newest") return IngestOrder::Newest;
    return fail(Error::Kind::InvalidInput,
                "unknown variant `" + std::string(text) + "`, expected `oldest` or `newest`");
}

// Keeps the order of the outcomes. With none, the member is an empty array rather than missing.
void put_ingest_recent(base::OrderedJson& job, const std::vector<base::OrderedJson>& recent) {
    base::OrderedJson list = base::OrderedJson::array();
    for (const auto& outcome : recent) list.push_back(outcome);
    job["recent"] = std::move(list);
}

// With no conversation in hand the member is still written, as an explicit null, so a reader finds
// the key either way. put_ingest_rate does the same.
void put_ingest_current(base::OrderedJson& job, const std::optional<base::OrderedJson>& current) {
    job["current"] = current ? *current : base::OrderedJson(nullptr);
}

void put_ingest_rate(base::OrderedJson& job, const std::optional<base::OrderedJson>& rate) {
    job["rate"] = rate ? *rate : base::OrderedJson(nullptr);
}

void put_ingest_order(base::OrderedJson& job, IngestOrder order) { job["order"] = to_string(order); }

void put_ingest_live(base::OrderedJson& job, const base::OrderedJson& live) { job["live"] = live; }

}  // namespace quorvane::server
