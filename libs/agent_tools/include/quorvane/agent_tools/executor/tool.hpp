#pragma once
// What every agent tool is: a named operation that an agent calls with a JSON
// object of arguments and that answers a JSON value or a ToolError. A tool
// describes itself (ToolDefinition) so the tool list can show it to a model.
#include <quorvane/base/error.hpp>

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::agent_tools {

class ToolContext;

// The error of a tool, shown to the caller through `display()`.
struct ToolError {
    enum class Kind {
        Io,               // "IO error: {}" (the system error's own text)
        InvalidArgument,  // "Invalid argument: {}"
        NotFound,         // "Not found: {}"
        AlreadyExists,    // "Already exists: {}"
        Internal,         // "Internal error: {}"
    };

    Kind kind = Kind::Internal;
    std::string message;

    ToolError() = default;
    ToolError(Kind k, std::string msg) : kind(k), message(std::move(msg)) {}

    std::string display() const;

    static ToolError io(std::string msg) { return {Kind::Io, std::move(msg)}; }
    static ToolError invalid_argument(std::string msg) { return {Kind::InvalidArgument, std::move(msg)}; }
    static ToolError not_found(std::string msg) { return {Kind::NotFound, std::move(msg)}; }
    static ToolError already_exists(std::string msg) { return {Kind::AlreadyExists, std::move(msg)}; }
    static ToolError internal(std::string msg) { return {Kind::Internal, std::move(msg)}; }
    // Arguments that do not decode into a tool's parameter record.
    static ToolError invalid_parameters(std::string_view decoder_message) {
        return invalid_argument("Invalid parameters: " + std::string(decoder_message));
    }
    // An answer that cannot be turned into JSON.
    static ToolError serialization(std::string_view what) {
        return internal("Serialization error: " + std::string(what));
    }
};

template <typename T>
using ToolResult = std::expected<T, ToolError>;

// The JSON type word of a parameter.
enum class ParamType { String, Number, Integer, Boolean, Array, Object };
std::string_view param_type_word(ParamType type);

// One parameter of a tool. JSON keys in this order: name, description,
// param_type, required, default (left out when there is none).
struct ToolParamSpec {
    std::string name;
    std::string description;
    ParamType param_type = ParamType::String;
    bool required = false;
    std::optional<nlohmann::json> default_value;

    nlohmann::ordered_json to_json() const;
};

// What a tool says about itself. JSON keys in this order: name, description,
// category (the library word: "filesystem", "shell", ...), parameters.
struct ToolDefinition {
    std::string name;
    std::string description;
    std::string category;
    std::vector<ToolParamSpec> parameters;

    nlohmann::ordered_json to_json() const;
};

// The interface of an agent tool. Tools are shared between threads and hold
// no per-call state; most are empty objects, door-based ones hold their door.
class LibraryTool {
public:
    virtual ~LibraryTool() = default;

    // Built anew on every call from the tool's constants.
    virtual ToolDefinition definition() const = 0;
    // Decodes `args` into the tool's own parameter record and runs.
    virtual ToolResult<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const = 0;
    // Asked before `execute`; an error is answered without executing.
    virtual std::optional<ToolError> precheck(const nlohmann::json& args) const;
};

using SharedTool = std::shared_ptr<const LibraryTool>;

// A tool made of its definition and a function that runs it against a door
// (the host's side of a family of tools), for families that describe their
// tools in a table rather than one class each.
template <typename Door>
class DoorTool final : public LibraryTool {
public:
    using Run = std::function<ToolResult<nlohmann::json>(Door&, const nlohmann::json&, const ToolContext&)>;

    DoorTool(ToolDefinition definition, Run run, std::shared_ptr<Door> door)
        : definition_(std::move(definition)), run_(std::move(run)), door_(std::move(door)) {}
    ToolDefinition definition() const override { return definition_; }
    ToolResult<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        return run_(*door_, args, context);
    }

private:
    ToolDefinition definition_;
    Run run_;
    std::shared_ptr<Door> door_;
};

}  // namespace quorvane::agent_tools
