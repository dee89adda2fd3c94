#pragma once
// The one reader of tool arguments. Every tool decodes its JSON arguments
// into its own parameter record through it, so all tools refuse bad
// arguments with the same sentences:
//   missing field `command`
//   duplicate field `command`                 (only text can repeat a member)
//   invalid type: null, expected a string
//   invalid value: integer `-1`, expected u64
//   invalid type: string "x", expected struct RunParams
// A record is read from an object (members by exact name; others ignored) or
// from an array holding the members in the record's order (missing trailing
// members count as absent).
#include <quorvane/agent_tools/executor/tool.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::agent_tools {

// Reads argument text (a route body's member, a command line) with the
// strict JSON reader: a repeated member anywhere is refused as
// InvalidArgument "Invalid parameters: duplicate field `{}`", text that is
// not JSON as InvalidArgument "Invalid parameters: {}" with the reader's message.
Result<nlohmann::json> parse_tool_args(std::string_view text);

// How serde-like readers name a JSON value in "invalid type" messages:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string unexpected_json_text(const nlohmann::json& value);

// The failure of a decoder: an InvalidInput error whose sentence is the
// decoder message alone ("invalid type: null, expected a string").
inline Error decode_error(std::string message) { return Error(Error::Kind::InvalidInput, std::move(message)); }

// Decoders of one member's value; each answers a decode_error on failure.
Result<std::string> decode_string(const nlohmann::json& value);
Result<std::uint64_t> decode_u64(const nlohmann::json& value);
Result<bool> decode_bool(const nlohmann::json& value);
Result<std::vector<std::string>> decode_string_list(const nlohmann::json& value);

template <typename T>
using Decoder = std::function<Result<T>(const nlohmann::json&)>;

// A decoder of a JSON array whose elements `element` decodes; the first
// element that fails fails the list with its message.
template <typename T>
Decoder<std::vector<T>> decode_list(Decoder<T> element) {
    return [element = std::move(element)](const nlohmann::json& value) -> Result<std::vector<T>> {
        if (!value.is_array()) {
            return fail(decode_error("invalid type: " + unexpected_json_text(value) + ", expected a sequence"));
        }
        std::vector<T> out;
        out.reserve(value.size());
        for (const auto& item : value) {
            auto decoded = element(item);
            if (!decoded) return std::unexpected(std::move(decoded.error()));
            out.push_back(std::move(*decoded));
        }
        return out;
    };
}

class ParamReader {
public:
    // `record` names the record in the message for a value that is neither an
    // object nor an array ("struct RunParams"); `members` are its member
    // names in order. With `null_is_empty`, JSON null reads as an empty object.
    static Result<ParamReader> open(const nlohmann::json& args, std::string_view record,
                                    std::vector<std::string_view> members, bool null_is_empty = false);
    // The same reading for a record nested in another (an element of an
    // array member), for that member's decoder: a failure is a decode_error.
    // `expected` names the record whole ("struct FileSpec").
    static Result<ParamReader> read(const nlohmann::json& value, std::string_view expected,
                                    std::vector<std::string_view> members, bool null_is_empty = false);

    // The member's value, or nullptr when it is absent.
    const nlohmann::json* find(std::string_view member) const;

    // A member that must be there.
    template <typename T>
    Result<T> required(std::string_view member, const Decoder<T>& decode) const {
        const nlohmann::json* value = find(member);
        if (value == nullptr) return std::unexpected(invalid_parameters(missing_field(member)));
        return wrap(decode(*value));
    }
    // A member that takes `fallback` when absent; JSON null is a type error.
    template <typename T>
    Result<T> or_default(std::string_view member, const Decoder<T>& decode, T fallback) const {
        const nlohmann::json* value = find(member);
        if (value == nullptr) return fallback;
        return wrap(decode(*value));
    }
    // An optional member: absent and JSON null both read as none.
    template <typename T>
    Result<std::optional<T>> optional(std::string_view member, const Decoder<T>& decode) const {
        const nlohmann::json* value = find(member);
        if (value == nullptr || value->is_null()) return std::optional<T>();
        auto decoded = wrap(decode(*value));
        if (!decoded) return std::unexpected(decoded.error());
        return std::optional<T>(std::move(*decoded));
    }

    // A member of a nested record that must be there; a failure is a
    // decode_error.
    template <typename T>
    Result<T> field(std::string_view member, const Decoder<T>& decode) const {
        const nlohmann::json* value = find(member);
        if (value == nullptr) return fail(decode_error(missing_field(member)));
        return decode(*value);
    }

    static std::string missing_field(std::string_view member);

private:
    template <typename T>
    static Result<T> wrap(Result<T> decoded) {
        if (!decoded) return std::unexpected(invalid_parameters(decoded.error().message));
        return std::move(*decoded);
    }

    std::vector<std::string_view> members_;
    std::vector<const nlohmann::json*> values_;  // by member position
};

}  // namespace quorvane::agent_tools
