/*
 * Turns single JSON values into C++ values, or into parse errors that say what was found and what
 * was expected. A caller looks a key up with member, passes the value to one of the readers, and
 * wraps a failure with in_field so that the sentence names the key. The readers hold no state and
 * convert no type silently: a quoted number is not a number here.
 */
#include "json_fields.hpp"

#include <limits>

namespace quorvane::sdk::detail {

std::string json_kind(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null: return "null";
        case T::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case T::number_integer:
        case T::number_unsigned: return "integer `" + value.dump() + "`";
        case T::number_float: return "floating point `" + value.dump() + "`";
        case T::string: return "string " + value.dump();
        case T::array: return "sequence";
        case T::object: return "map";
        // Reached by the library's remaining kinds, binary and discarded values.
        default: return "value";
    }
}

// Null means absent (or not an object at all); a key holding JSON null gives a valid pointer,
// which lets callers treat the two differently. The pointer refers into `object` and must not
// outlive it.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Result<std::string> read_string(const nlohmann::json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<bool> read_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::uint32_t> read_u32(const nlohmann::json& value) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    // Tested first because is_number_integer is also true for unsigned values. Parsed non-negative
    // numbers are stored unsigned, so 4294967296 is refused here, while -1 goes to the signed
    // branch below. 5.0 is a float and fails both tests.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > kMax) return parse_error("invalid value: integer `" + value.dump() + "`, expected u32");
        return static_cast<std::uint32_t>(n);
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > kMax)
            return parse_error("invalid value: integer `" + value.dump() + "`, expected u32");
        return static_cast<std::uint32_t>(n);
    }
    return invalid_type(value, "u32");
}

Result<float> read_f32(const nlohmann::json& value) {
    if (!value.is_number()) return invalid_type(value, "f32");
    // Integers are accepted too; the value passes through double and is rounded to the nearest
    // float.
    return static_cast<float>(value.get<double>());
}

// The index follows the order of `words`, so a caller that maps it to an enum must keep both in
// the same order. Matching is exact, including case.
Result<std::size_t> read_variant(const nlohmann::json& value, std::initializer_list<std::string_view> words) {
    std::string expected;
    for (auto w : words) {
        if (!expected.empty()) expected += ", ";
        expected += "`" + std::string(w) + "`";
    }
    if (!value.is_string()) return invalid_type(value, "one of " + expected);
    const auto& text = value.get_ref<const std::string&>();
    std::size_t i = 0;
    for (auto w : words) {
        if (text == w) return i;
        ++i;
    }
    return parse_error("unknown variant `" + text + "`, expected one of " + expected);
}

Error in_field(std::string_view key, const Error& error) { return error.with_context(key); }

}  // namespace quorvane::sdk::detail
