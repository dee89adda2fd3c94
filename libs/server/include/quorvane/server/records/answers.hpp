#pragma once
// Small records that the server writes for routes and modules of several areas.
//
// Each is written compactly with its members in declaration order; an optional
// member without a value is left out (never written as null). `to_json` is
// found by nlohmann through ADL, so the records nest in vectors and objects;
// `from_json` reads the same form back (unknown members ignored, a missing
// required member is "missing field `{}`").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/server/records/json_reading.hpp"

namespace quorvane::server {

// Answer of POST /api/browse/mkdir: the folder that was made.
struct FolderPath {
    std::string path;
    static Result<FolderPath> from_json(const OrderedJson& value);
    bool operator==(const FolderPath&) const = default;
};

// One entry of the `models` list of a speech-to-text vendor; all members always present.
struct HearingModel {
    std::string id;
    std::string name;
    std::string note;
    static Result<HearingModel> from_json(const OrderedJson& value);
    bool operator==(const HearingModel&) const = default;
};

// Whether an instruction is applied by hand or automatically; written "manual" / "auto".
enum class InstructionType { Manual, Auto };
std::string_view to_string(InstructionType type);
Result<InstructionType> parse_instruction_type(std::string_view text);

// One entry of GET /api/instructions/list.
struct InstructionEntry {
    std::string name;
    std::string description;
    std::string body;
    InstructionType type = InstructionType::Manual;
    static Result<InstructionEntry> from_json(const OrderedJson& value);
    bool operator==(const InstructionEntry&) const = default;
};

// The error object inside a message hub envelope.
struct EnvelopeError {
    std::string code;
    std::string message;
    static Result<EnvelopeError> from_json(const OrderedJson& value);
    bool operator==(const EnvelopeError&) const = default;
};

// One entry of `topRefs` in GET /api/symbol-intel.
struct SymbolRef {
    std::string name;
    std::string path;
    std::uint32_t line = 0;
    std::optional<std::string> kind;
    static Result<SymbolRef> from_json(const OrderedJson& value);
    bool operator==(const SymbolRef&) const = default;
};

// Answer of GET /api/tools: the tool definitions in their own JSON form.
struct ToolList {
    std::vector<OrderedJson> tools;
    static Result<ToolList> from_json(const OrderedJson& value);
    bool operator==(const ToolList&) const = default;
};

// Answer of POST /api/tools/execute.
struct ToolRunResult {
    bool success = false;
    std::optional<OrderedJson> data;
    std::optional<std::string> error;
    static Result<ToolRunResult> from_json(const OrderedJson& value);
    bool operator==(const ToolRunResult&) const = default;
};

// An agent as named by the memory ingest job and the project agent routes.
struct AgentRef {
    std::string id;
    std::string name;
    static Result<AgentRef> from_json(const OrderedJson& value);
    bool operator==(const AgentRef&) const = default;
};

// A name with a description, part of the memory ingest's request to the memory server.
struct NameAndDescription {
    std::string name;
    std::string description;
    static Result<NameAndDescription> from_json(const OrderedJson& value);
    bool operator==(const NameAndDescription&) const = default;
};

// One conversation turn sent to the memory server; `context` is written only when true.
struct MemoryTurn {
    std::string role;
    std::string text;
    bool context = false;
    std::optional<std::string> at;
    std::optional<std::string> model;
    static Result<MemoryTurn> from_json(const OrderedJson& value);
    bool operator==(const MemoryTurn&) const = default;
};

// One entry of GET /api/project-api/requests: a request the project API served.
struct ApiRequestLogEntry {
    std::uint64_t seq = 0;
    std::string at;
    std::string method;
    std::string path;
    std::uint16_t status = 0;
    std::uint64_t ms = 0;
    std::optional<std::string> error;
    std::optional<std::string> body;
    std::optional<std::string> log;
    static Result<ApiRequestLogEntry> from_json(const OrderedJson& value);
    bool operator==(const ApiRequestLogEntry&) const = default;
};

void to_json(OrderedJson& out, const FolderPath& record);
void to_json(OrderedJson& out, const HearingModel& record);
void to_json(OrderedJson& out, const InstructionEntry& record);
void to_json(OrderedJson& out, const EnvelopeError& record);
void to_json(OrderedJson& out, const SymbolRef& record);
void to_json(OrderedJson& out, const ToolList& record);
void to_json(OrderedJson& out, const ToolRunResult& record);
void to_json(OrderedJson& out, const AgentRef& record);
void to_json(OrderedJson& out, const NameAndDescription& record);
void to_json(OrderedJson& out, const MemoryTurn& record);
void to_json(OrderedJson& out, const ApiRequestLogEntry& record);

}  // namespace quorvane::server
