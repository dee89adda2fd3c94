#pragma once
// Reading the media editor's JSON records member by member: required keys,
// keys with a default (null refused), optional keys (absent or null is none),
// and the array form of a record.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/json_members.hpp"
#include "quorvane/server/media_editor/tab_document.hpp"

namespace quorvane::server::media_records {

using Members = std::span<const std::string_view>;

// The media editor's records are read with base's member readers, so their
// failures carry the value's path and position like every other record's.

// The record as an object: an object as it is, an array as the object of its
// elements named in declaration order.
inline Result<MediaJson> as_record(const MediaJson& value, Members members, std::string_view record) {
    if (value.is_array()) return base::json_record_from_array(value, record, members);
    if (!value.is_object()) return std::unexpected(base::invalid_type(value, record));
    MediaJson copy = value;
    base::json_place_copy(value, copy);
    return copy;
}

inline const MediaJson* find(const MediaJson& object, std::string_view name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

inline Result<std::string> text_of(const MediaJson& v, std::string_view name) {
    if (!v.is_string()) return std::unexpected(base::member_type_error(v, "a string", name));
    return v.get<std::string>();
}

inline Result<bool> flag_of(const MediaJson& v, std::string_view name) {
    if (!v.is_boolean()) return std::unexpected(base::member_type_error(v, "a boolean", name));
    return v.get<bool>();
}

inline Result<std::int64_t> integer_of(const MediaJson& v, std::string_view name) {
    return base::integer_value<std::int64_t>(v, name);
}

inline Result<double> number_of(const MediaJson& v, std::string_view name) {
    if (!v.is_number()) return std::unexpected(base::member_type_error(v, "f64", name));
    return v.get<double>();
}

template <typename F>
auto required(const MediaJson& o, std::string_view name, F read) -> decltype(read(o, name)) {
    const MediaJson* v = QV_TRY(base::find_member_as(o, name, base::Presence::Required));
    return read(*v, base::json_member_path(o, name));
}

// Absent gives `fallback`; null is refused like any other wrong type.
template <typename T, typename F>
Result<T> defaulted(const MediaJson& o, std::string_view name, T fallback, F read) {
    const MediaJson* v = QV_TRY(base::find_member_as(o, name, base::Presence::Defaulted));
    if (!v) return fallback;
    return read(*v, base::json_member_path(o, name));
}

// Absent or null gives none.
template <typename F>
auto optional(const MediaJson& o, std::string_view name, F read)
    -> Result<std::optional<typename decltype(read(o, name))::value_type>> {
    using T = typename decltype(read(o, name))::value_type;
    const MediaJson* v = QV_TRY(base::find_member_as(o, name, base::Presence::Optional));
    if (!v) return std::optional<T>();
    return std::optional<T>(QV_TRY(read(*v, base::json_member_path(o, name))));
}

inline Result<MediaJson> any_of(const MediaJson& v, std::string_view) { return v; }

inline Result<std::vector<std::string>> texts_of(const MediaJson& v, std::string_view name) {
    if (!v.is_array()) return std::unexpected(base::member_type_error(v, "a sequence", name));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        out.push_back(QV_TRY(text_of(v[i], std::string(name) + "[" + std::to_string(i) + "]")));
    return out;
}

template <typename T>
Result<std::vector<T>> list_of(const MediaJson& v, std::string_view name) {
    if (!v.is_array()) return std::unexpected(base::member_type_error(v, "a sequence", name));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) out.push_back(QV_TRY(T::from_json(element)));
    return out;
}

}  // namespace quorvane::server::media_records
