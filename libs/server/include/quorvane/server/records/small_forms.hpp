#pragma once
// JSON forms of small records that several areas of the server share: a
// preference choice, a page of a project API's change feed, a chosen LoRA, a
// language server's compiler part, and members of the memory ingest job record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/server/records/json_reading.hpp"

namespace quorvane::server {

// One element of the `options` list of a fixed-choice preference.
struct PreferenceChoice {
    std::string value;
    std::string label;
    static Result<PreferenceChoice> from_json(const OrderedJson& value);
    bool operator==(const PreferenceChoice&) const = default;
};
void to_json(OrderedJson& out, const PreferenceChoice& record);

// One page of a project API's change feed as the agents' door answers it.
// `events` hold the change events in the project API's own form.
struct ChangeFeedPage {
    std::vector<OrderedJson> events;
    std::uint64_t last = 0;
    bool more = false;
    bool missed = false;
    static Result<ChangeFeedPage> from_json(const OrderedJson& value);
    bool operator==(const ChangeFeedPage&) const = default;
};
void to_json(OrderedJson& out, const ChangeFeedPage& record);

// A LoRA chosen in an image-generation request.
struct LoraPick {
    std::string id;
    float strength = 0.0f;
    // Reads an object (members in any order, others skipped) or a two-element
    // array [id, strength].
    static Result<LoraPick> from_json(const OrderedJson& value);
    // Reads the JSON text, also refusing a member given twice.
    static Result<LoraPick> read(std::string_view text);
    bool operator==(const LoraPick&) const = default;
};

// The compiler part of a language server's status; `version` is written as null when unknown.
struct CompilerInfo {
    std::string source;
    std::optional<std::string> version;
    bool operator==(const CompilerInfo&) const = default;
};
void to_json(OrderedJson& out, const CompilerInfo& record);

// The order in which a memory ingest job walks conversations.
enum class IngestOrder { Oldest, Newest };
std::string_view to_string(IngestOrder order);
Result<IngestOrder> parse_ingest_order(std::string_view text);

// Writers of five members of the memory ingest job record. The job record
// calls them in its own member order; the nested records arrive already in
// their JSON form, since their shapes belong to the job record.
void put_ingest_recent(OrderedJson& job, const std::vector<OrderedJson>& recent);
void put_ingest_current(OrderedJson& job, const std::optional<OrderedJson>& current);  // null when none
void put_ingest_rate(OrderedJson& job, const std::optional<OrderedJson>& rate);        // null when none
void put_ingest_order(OrderedJson& job, IngestOrder order);
void put_ingest_live(OrderedJson& job, const OrderedJson& live);

}  // namespace quorvane::server
