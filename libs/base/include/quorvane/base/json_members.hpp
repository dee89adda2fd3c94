#pragma once
// Reading records from JSON: the text of one record through base's reader
// (json.hpp), and typed readers of an object's members.
//
// Errors follow one rule so that a caller can answer them without knowing the
// record: a text that is not JSON (or nests deeper than kJsonDepthLimit) is
// Error::Kind::Parse; well-formed JSON of the wrong shape (a missing member, a
// member of the wrong type, a repeated member) is Error::Kind::InvalidInput.
// Messages name the member, e.g. "missing field `content`".
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

using OrderedJson = nlohmann::ordered_json;

// Parses `text` as one JSON value (nesting deeper than kJsonDepthLimit is
// refused as Parse). When the value is an object, a
// member whose name is in `checked` and that appears twice is refused with
// "duplicate field `{}`"; other repeated members keep their last value.
Result<OrderedJson> parse_json_checked(std::string_view text, std::span<const std::string_view> checked = {});

// The JSON form of a request record whose members are `members`, in
// declaration order: an object in which none of them repeats, or an array of
// them in that order (parse_json_record); anything else is refused as
// "invalid type: …, expected {record}". `record` reads like "struct OpenRequest".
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

// The shape error "missing field `{name}`".
Error missing_field(std::string_view name);

// Refuses anything but an object, naming what was expected (e.g. "struct SaveBody").
Status expect_object(const OrderedJson& value, std::string_view expected);

// Member readers over an object. A required member that is absent is a
// missing-field error; an optional member that is absent or null gives none.
Result<std::string> required_string(const OrderedJson& object, std::string_view name);
Result<std::optional<std::string>> optional_string(const OrderedJson& object, std::string_view name);
Result<bool> required_bool(const OrderedJson& object, std::string_view name);
Result<std::optional<bool>> optional_bool(const OrderedJson& object, std::string_view name);
Result<std::uint64_t> required_unsigned(const OrderedJson& object, std::string_view name,
                                        std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
Result<OrderedJson> required_value(const OrderedJson& object, std::string_view name);
Result<std::optional<OrderedJson>> optional_value(const OrderedJson& object, std::string_view name);
Result<OrderedJson> required_array(const OrderedJson& object, std::string_view name);

// The member `name` of `object`, or null when it is absent or JSON null.
const OrderedJson* present_member(const OrderedJson& object, std::string_view name);

// The shape error of a member: "invalid type: …, expected {expected} for field `{name}`".
Error member_type_error(const OrderedJson& value, std::string_view expected, std::string_view name);

// A whole number in 0..max of T (T is std::uint32_t or std::uint64_t): a
// negative, fractional or larger number is refused, naming "u32" or "u64".
template <typename T>
Result<std::optional<T>> optional_unsigned(const OrderedJson& object, std::string_view name) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    const OrderedJson* member = present_member(object, name);
    if (!member) return std::optional<T>();
    const std::string expected = sizeof(T) == 4 ? "u32" : "u64";
    if (!member->is_number_unsigned()) return std::unexpected(member_type_error(*member, expected, name));
    const auto value = member->get<std::uint64_t>();
    if (value > std::numeric_limits<T>::max())
        return fail(Error::Kind::InvalidInput, "invalid value: integer `" + std::to_string(value) + "`, expected " +
                                                   expected + " for field `" + std::string(name) + "`");
    return std::optional<T>(static_cast<T>(value));
}

// A whole number that fits a signed 64-bit integer ("i64").
Result<std::optional<std::int64_t>> optional_signed(const OrderedJson& object, std::string_view name);

// Any JSON number, as a double ("f64").
Result<std::optional<double>> optional_number(const OrderedJson& object, std::string_view name);

// An array of strings; absent or null gives the empty list.
Result<std::vector<std::string>> string_list(const OrderedJson& object, std::string_view name);

}  // namespace quorvane::base
