#pragma once
// Reading records from JSON: the text of one record through the strict
// reader, and typed readers of an object's members.
//
// Errors follow one rule so that a caller can answer them without knowing the
// record: a text that is not JSON (or nests deeper than kJsonNestingLimit) is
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

// Deepest nesting of arrays and objects that read_record_json accepts.
inline constexpr std::size_t kJsonNestingLimit = 128;

// Parses `text` as one JSON value with the strict reader (json.hpp). When the
// value is an object, a member whose name is in `unique_members` and that
// appears twice is refused with "duplicate field `{}`"; other repeated keys
// keep their last value. A syntax error is Parse with nlohmann's sentence
// ("parse error at line 1, column 2: ...").
Result<OrderedJson> read_record_json(std::string_view text, std::span<const std::string_view> unique_members = {});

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
