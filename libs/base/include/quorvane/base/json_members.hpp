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

}  // namespace quorvane::base
