#pragma once
// What every agent tool is: a named operation that an agent calls with a JSON
// object of arguments and that answers a JSON value or an Error. A tool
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

// The errors of a tool: quorvane::Error values shown to the caller through
// `display()`, each with the label below before its sentence.
//
//   io_error              Kind::Io             "IO error: {}" (the system error's own text)
//   invalid_argument      Kind::InvalidInput   "Invalid argument: {}"
//   not_found_error       Kind::NotFound       "Not found: {}"
//   already_exists_error  Kind::AlreadyExists  "Already exists: {}"
//   internal_error        Kind::Internal       "Internal error: {}"
Error io_error(std::string message);
Error invalid_argument(std::string message);
Error not_found_error(std::string message);
Error already_exists_error(std::string message);
Error internal_error(std::string message);
// Arguments that do not decode into a tool's parameter record.
inline Error invalid_parameters(std::string_view decoder_message) {
    return invalid_argument("Invalid parameters: " + std::string(decoder_message));
}
// An answer that cannot be turned into JSON.
inline Error serialization_error(std::string_view what) {
    return internal_error("Serialization error: " + std::string(what));
}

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
    virtual Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const = 0;
    // Asked before `execute`; an error is answered without executing.
    virtual std::optional<Error> precheck(const nlohmann::json& args) const;
};

using SharedTool = std::shared_ptr<const LibraryTool>;

// A tool made of its definition and a function that runs it against a door
// (the host's side of a family of tools), for families that describe their
// tools in a table rather than one class each.
template <typename Door>
class DoorTool final : public LibraryTool {
public:
    using Run = std::function<Result<nlohmann::json>(Door&, const nlohmann::json&, const ToolContext&)>;

    DoorTool(ToolDefinition definition, Run run, std::shared_ptr<Door> door)
        : definition_(std::move(definition)), run_(std::move(run)), door_(std::move(door)) {}
    ToolDefinition definition() const override { return definition_; }
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        return run_(*door_, args, context);
    }

private:
    ToolDefinition definition_;
    Run run_;
    std::shared_ptr<Door> door_;
};

}  // namespace quorvane::agent_tools
