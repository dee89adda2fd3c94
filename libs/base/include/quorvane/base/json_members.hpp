#pragma once
// Reading records from JSON: the text of one record through base's reader
// (json.hpp), and typed readers of an object's members.
//
// Errors follow one rule so that a caller can answer them without knowing the
// record: a text that is not JSON (or nests deeper than kJsonNestingLimit) is
// Error::Kind::Parse; well-formed JSON of the wrong shape (a missing member, a
// member of the wrong type, a repeated member) is Error::Kind::InvalidInput.
// Sentences name the failing value's path first and end with its position
// while a JsonDecodeSession is open (json_document.hpp):
// "images[0].mime_type: invalid type: integer `5`, expected a string at line 1 column 40".
//
// A member is required (absent: "missing field"), optional (absent or null:
// no value) or defaulted (absent: its default; null is the wrong type).
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_document.hpp"

namespace quorvane::base {

using OrderedJson = nlohmann::ordered_json;

// Parses `text` as one JSON value (json_document.hpp's reader). When the value is an object, a
// member whose name is in `checked` and that appears twice is refused with
// "duplicate field `{}`"; other repeated members keep their last value.
Result<OrderedJson> parse_json_checked(std::string_view text, std::span<const std::string_view> checked = {});

// The JSON form of a request record whose members are `members`, in
// declaration order: an object in which none of them repeats, or an array of
// them in that order (an array longer than the record is "trailing
// characters"); anything else is refused as "invalid type: …, expected
// {record}". `record` reads like "struct OpenRequest".
//
//   static constexpr std::string_view kMembers[] = {"path", "label"};
//   auto json = QV_TRY(read_record(text, kMembers, "struct RenameRequest"));
Result<OrderedJson> read_record(std::string_view text, std::span<const std::string_view> members,
                                std::string_view record);

// Describes a value the way shape errors show it: "integer `5`", "string \"x\"",
// "null", "boolean `true`", "floating point `1.5`", "map", "sequence".
std::string describe_json(const OrderedJson& value);

// The shape error "invalid type: {describe_json(value)}, expected {expected}".
Error invalid_type(const OrderedJson& value, std::string_view expected);

// The shape error "missing field `{name}`"; with the object, placed at its end.
Error missing_field(std::string_view name);
Error missing_field(const OrderedJson& object, std::string_view name);

// Refuses anything but an object, naming what was expected (e.g. "struct SaveBody").
Status expect_object(const OrderedJson& value, std::string_view expected);

// Member readers over an object. A required member that is absent is a
// missing-field error; an optional member that is absent or null gives none.
Result<std::string> required_string(const OrderedJson& object, std::string_view name);
Result<std::string> defaulted_string(const OrderedJson& object, std::string_view name, std::string fallback = {});
Result<std::optional<std::string>> optional_string(const OrderedJson& object, std::string_view name);
Result<bool> required_bool(const OrderedJson& object, std::string_view name);
Result<std::optional<bool>> optional_bool(const OrderedJson& object, std::string_view name);
Result<bool> defaulted_bool(const OrderedJson& object, std::string_view name, bool fallback = false);
Result<std::uint64_t> required_unsigned(const OrderedJson& object, std::string_view name,
                                        std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
Result<OrderedJson> required_value(const OrderedJson& object, std::string_view name);
Result<std::optional<OrderedJson>> optional_value(const OrderedJson& object, std::string_view name);
Result<OrderedJson> required_array(const OrderedJson& object, std::string_view name);

enum class Presence { Required, Optional, Defaulted };

// The member `name` of `object` by the presence rules: null for "no value"
// (absent and not required; null and optional); a member named twice, an
// absent required one or an unfilled place of the array form is refused.
Result<const OrderedJson*> find_member_as(const OrderedJson& object, std::string_view name, Presence presence);

// The member `name` of `object`, or null when it is absent or JSON null
// (no checks: for readers with rules of their own).
const OrderedJson* present_member(const OrderedJson& object, std::string_view name);

// The shape error of a value: "{path}: invalid type: …, expected {expected}",
// `name` standing for the path when the value has no place.
Error member_type_error(const OrderedJson& value, std::string_view expected, std::string_view name);

// An integer that does not fit `width` ("u16", "u32", "u64", "i64"): "invalid
// value: integer `N`, expected u16"; any other value: "invalid type: …".
Error integer_error(const OrderedJson& value, std::string_view path, std::string_view width);

template <typename T>
constexpr std::string_view integer_width() {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool> && (sizeof(T) >= 2));
    if constexpr (std::is_signed_v<T>) {
        static_assert(sizeof(T) == 8, "signed members are i64");
        return "i64";
    } else {
        return sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
    }
}

// An integer value of T's width, worded as integer_error.
template <typename T>
Result<T> integer_value(const OrderedJson& value, std::string_view path) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    } else if (value.is_number_integer()) {
        const auto s = value.get<std::int64_t>();
        if (std::is_signed_v<T> || s >= 0) return static_cast<T>(s);
    }
    return std::unexpected(integer_error(value, path, integer_width<T>()));
}

template <typename T>
Result<std::optional<T>> integer_member(const OrderedJson& object, std::string_view name, Presence presence) {
    const OrderedJson* member = QV_TRY(find_member_as(object, name, presence));
    if (!member) return std::optional<T>();
    const std::string path = json_member_path(object, name);
    return std::optional<T>(QV_TRY(integer_value<T>(*member, path)));
}

template <typename T>
Result<T> required_integer(const OrderedJson& object, std::string_view name) {
    return *QV_TRY(integer_member<T>(object, name, Presence::Required));
}
template <typename T>
Result<std::optional<T>> optional_integer(const OrderedJson& object, std::string_view name) {
    return integer_member<T>(object, name, Presence::Optional);
}
template <typename T>
Result<T> defaulted_integer(const OrderedJson& object, std::string_view name, T fallback = 0) {
    return QV_TRY(integer_member<T>(object, name, Presence::Defaulted)).value_or(fallback);
}
// The optional u32/u64 members of the provider records.
template <typename T>
Result<std::optional<T>> optional_unsigned(const OrderedJson& object, std::string_view name) {
    return optional_integer<T>(object, name);
}

// A whole number that fits a signed 64-bit integer ("i64").
Result<std::optional<std::int64_t>> optional_signed(const OrderedJson& object, std::string_view name);

// Any JSON number, as a double ("f64").
Result<std::optional<double>> optional_number(const OrderedJson& object, std::string_view name);

// The expectation of a word enum, its variants in declared order: "`a`",
// "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_words(std::span<const std::string_view> words);

// "{path}: unknown variant `{word}`, expected {expected_words(words)}",
// placed at the value.
Error unknown_variant(const OrderedJson& value, std::string_view path, std::span<const std::string_view> words);

// A word enum value (an array's element): the index of its word in `words`;
// `path` names it when it has no place. A value that is not a string is a
// wrong-kind failure expecting `kind` ("enum Scope"); another word is
// unknown_variant.
Result<std::size_t> word_value(const OrderedJson& value, std::string_view path, std::span<const std::string_view> words,
                               std::string_view kind);

// A word enum member by the presence rules, read as word_value; none when
// not given (absent, or null when optional).
Result<std::optional<std::size_t>> word_member(const OrderedJson& object, std::string_view name, Presence presence,
                                               std::span<const std::string_view> words, std::string_view kind);

// A map from string keys to strings by the presence rules; its failures
// name the key ("headers.a: invalid type: …").
Result<std::optional<std::vector<std::pair<std::string, std::string>>>> string_map(const OrderedJson& object,
                                                                                   std::string_view name,
                                                                                   Presence presence);

// An array of strings; absent or null gives the empty list.
Result<std::vector<std::string>> string_list(const OrderedJson& object, std::string_view name);
// The same by the presence rules (Required: absent is "missing field").
Result<std::vector<std::string>> string_list(const OrderedJson& object, std::string_view name, Presence presence);

}  // namespace quorvane::base
