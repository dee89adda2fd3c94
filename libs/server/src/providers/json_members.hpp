#pragma once
// Member readers the provider records need beyond records/json_reading.hpp.
// An optional member that is absent or null gives none (or the empty list);
// a value of another type is an Error::Kind::InvalidInput naming the member.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/records/json_reading.hpp"

namespace quorvane::server::members {

using Json = nlohmann::ordered_json;

inline const Json* find(const Json& object, std::string_view name) {
    auto it = object.find(std::string(name));
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

inline Error wrong_type(const Json& value, std::string_view expected, std::string_view name) {
    Error error = invalid_type(value, expected);
    error.message += " for field `" + std::string(name) + "`";
    return error;
}

inline Result<std::optional<bool>> optional_bool(const Json& object, std::string_view name) {
    return server::optional_bool(object, name);
}

// A whole number in 0..max (a negative, fractional or larger number is refused).
template <typename T>
Result<std::optional<T>> optional_unsigned(const Json& object, std::string_view name) {
    const Json* member = find(object, name);
    if (!member) return std::optional<T>();
    const std::string expected = sizeof(T) == 4 ? "u32" : "u64";
    if (!member->is_number_unsigned()) return std::unexpected(wrong_type(*member, expected, name));
    const auto value = member->get<std::uint64_t>();
    if (value > std::numeric_limits<T>::max())
        return fail(Error::Kind::InvalidInput, "invalid value: integer `" + std::to_string(value) + "`, expected " +
                                                   expected + " for field `" + std::string(name) + "`");
    return std::optional<T>(static_cast<T>(value));
}

// A whole number that fits a signed 64-bit integer.
inline Result<std::optional<std::int64_t>> optional_signed(const Json& object, std::string_view name) {
    const Json* member = find(object, name);
    if (!member) return std::optional<std::int64_t>();
    if (member->is_number_integer() && !member->is_number_unsigned()) return std::optional(member->get<std::int64_t>());
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::optional(static_cast<std::int64_t>(value));
        return fail(Error::Kind::InvalidInput, "invalid value: integer `" + std::to_string(value) +
                                                   "`, expected i64 for field `" + std::string(name) + "`");
    }
    return std::unexpected(wrong_type(*member, "i64", name));
}

// Any JSON number, as a double.
inline Result<std::optional<double>> optional_number(const Json& object, std::string_view name) {
    const Json* member = find(object, name);
    if (!member) return std::optional<double>();
    if (!member->is_number()) return std::unexpected(wrong_type(*member, "f64", name));
    return std::optional(member->get<double>());
}

// An array of strings; absent or null gives the empty list.
inline Result<std::vector<std::string>> string_list(const Json& object, std::string_view name) {
    std::vector<std::string> out;
    const Json* member = find(object, name);
    if (!member) return out;
    if (!member->is_array()) return std::unexpected(wrong_type(*member, "a sequence", name));
    out.reserve(member->size());
    for (const auto& item : *member) {
        if (!item.is_string()) return std::unexpected(wrong_type(item, "a string", name));
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace quorvane::server::members
