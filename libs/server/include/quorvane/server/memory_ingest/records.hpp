#pragma once
// The memory ingest job's records: the agents it names, the names with
// descriptions and the conversation turns it sends to the memory server, the
// order in which it walks conversations and the members of its job record.
//
// Written compactly with its members in declaration order; an optional member
// without a value is left out (never written as null). `to_json` is found by
// nlohmann through ADL; `from_json` reads the same form back (unknown members
// ignored, a missing required member is "missing field `{}`").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// An agent as named by the memory ingest job and the project agent routes.
struct AgentRef {
    std::string id;
    std::string name;
    static Result<AgentRef> from_json(const base::OrderedJson& value);
    bool operator==(const AgentRef&) const = default;
};

// A name with a description, part of the memory ingest's request to the memory server.
struct NameAndDescription {
    std::string name;
    std::string description;
    static Result<NameAndDescription> from_json(const base::OrderedJson& value);
    bool operator==(const NameAndDescription&) const = default;
};

// One conversation turn sent to the memory server; `context` is written only when true.
struct MemoryTurn {
    std::string role;
    std::string text;
    bool context = false;
    std::optional<std::string> at;
    std::optional<std::string> model;
    static Result<MemoryTurn> from_json(const base::OrderedJson& value);
    bool operator==(const MemoryTurn&) const = default;
};

void to_json(base::OrderedJson& out, const AgentRef& record);
void to_json(base::OrderedJson& out, const NameAndDescription& record);
void to_json(base::OrderedJson& out, const MemoryTurn& record);

// The order in which a memory ingest job walks conversations.
enum class IngestOrder { Oldest, Newest };
std::string_view to_string(IngestOrder order);
Result<IngestOrder> parse_ingest_order(std::string_view text);

// Writers of five members of the memory ingest job record. The job record
// calls them in its own member order; the nested records arrive already in
// their JSON form, since their shapes belong to the job record.
void put_ingest_recent(base::OrderedJson& job, const std::vector<base::OrderedJson>& recent);
void put_ingest_current(base::OrderedJson& job, const std::optional<base::OrderedJson>& current);  // null when none
void put_ingest_rate(base::OrderedJson& job, const std::optional<base::OrderedJson>& rate);        // null when none
void put_ingest_order(base::OrderedJson& job, IngestOrder order);
void put_ingest_live(base::OrderedJson& job, const base::OrderedJson& live);

}  // namespace quorvane::server
