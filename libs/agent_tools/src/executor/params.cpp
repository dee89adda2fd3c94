/*
 * Turns the JSON arguments of a tool call into checked C++ values, with error texts that name the
 * type found and the type wanted. parse_tool_args reads the raw text, ParamReader lines the values
 * up with a list of member names, and the decode_ functions check and convert one value at a time.
 * A reader holds pointers into the JSON it was given, so that JSON must outlive it and stay
 * unchanged.
 */
#include "quorvane/agent_tools/executor/params.hpp"

#include <quorvane/base/json.hpp>

namespace quorvane::agent_tools {
namespace {

// For true where a string is wanted, the text is "invalid type: boolean `true`, expected a
// string".
std::unexpected<Error> invalid_type(const nlohmann::json& value, std::string_view expected) {
    return fail(decode_error("invalid type: " + unexpected_json_text(value) + ", expected " + std::string(expected)));
}

}  // namespace

Result<nlohmann::json> parse_tool_args(std::string_view text) {
    base::JsonReadOptions options;
    options.formatter = [](const base::JsonErrorInfo& info) {
        // Only a repeated key is worded here; the other problems take the default syntax messages.
        if (info.problem == base::JsonProblem::DuplicateKey) return "duplicate field `" + info.key + "`";
        return base::format_json_message(base::JsonMessages{}.syntax, info);
    };
    auto parsed = base::parse_json_strict(text, options);
    if (!parsed) return std::unexpected(invalid_parameters(parsed.error().message));
    return std::move(*parsed);
}

// Scalars are shown with their value and containers only by kind: 5 gives "integer `5`", while [1,
// 2] gives "sequence".
std::string unexpected_json_text(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_integer: return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + value.dump();
        case nlohmann::json::value_t::array: return "sequence";
        default: break;
    }
    return "map";
}

Result<std::string> decode_string(const nlohmann::json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::uint64_t> decode_u64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Values built in code keep a signed type even when they are not negative.
    if (value.is_number_integer()) {
        const auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
        // A negative number has the right type but the wrong range, hence "invalid value"; 2.0 is
        // a float and ends at "invalid type" below.
        return fail(decode_error("invalid value: integer `" + value.dump() + "`, expected u64"));
    }
    return invalid_type(value, "u64");
}

Result<bool> decode_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::vector<std::string>> decode_string_list(const nlohmann::json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto text = decode_string(item);
        // One item of another type fails the whole list; no partial list is returned.
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

Result<ParamReader> ParamReader::open(const nlohmann::json& args, std::string_view record,
                                      std::vector<std::string_view> members, bool null_is_empty) {
    // A record "CopyParams" appears as "struct CopyParams" in the type error, and any failure of
    // read comes back as an invalid-parameters error.
    auto reader = read(args, "struct " + std::string(record), std::move(members), null_is_empty);
    if (!reader) return std::unexpected(invalid_parameters(reader.error().message));
    return std::move(*reader);
}

// Members come by name or by position, so the order of `members` matters. With path and limit as
// members, {"limit": 5, "path": "a"} and ["a", 5] fill the same two slots; ["a"] leaves limit
// absent, and a third element is an error. Unknown names in an object are ignored. A null value is
// accepted only with `null_is_empty`, and then each member is absent.
Result<ParamReader> ParamReader::read(const nlohmann::json& value, std::string_view expected,
                                      std::vector<std::string_view> members, bool null_is_empty) {
    ParamReader reader;
    // A null pointer marks an absent member; one given as JSON null has a pointer to that null
    // value.
    reader.values_.assign(members.size(), nullptr);
    if (value.is_object()) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            auto it = value.find(members[i]);
            if (it != value.end()) reader.values_[i] = &*it;
        }
    } else if (value.is_array()) {
        if (value.size() > members.size()) {
            return fail(
                decode_error("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"));
        }
        for (std::size_t i = 0; i < value.size(); ++i) reader.values_[i] = &value[i];
    } else if (!(value.is_null() && null_is_empty)) {
        return invalid_type(value, expected);
    }
    reader.members_ = std::move(members);
    return reader;
}

// A name that was not in the list given to read also yields null, just like an absent member.
const nlohmann::json* ParamReader::find(std::string_view member) const {
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (members_[i] == member) return values_[i];
    }
    return nullptr;
}

std::string ParamReader::missing_field(std::string_view member) {
    return "missing field `" + std::string(member) + "`";
}

}  // namespace quorvane::agent_tools
