#pragma once
// The lenient record reader of flow documents and payloads, over an already
// parsed value. Keys are visited in the value's own order, which for
// nlohmann::json is ascending byte order; that decides which fault is
// reported when several keys are faulty. A key that names no field is skipped
// with whatever value it holds; a field set twice (an alias beside its main
// key) fails before its second value is looked at; required fields are checked
// at the end in declaration order. An array is read positionally.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::agents::lenient {

using Json = nlohmann::json;

std::unexpected<Error> reader_error(std::string message);

// What a value is, in the reader's words: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string unexpected_text(const Json& value);
// "invalid type: <what>, expected <expected>".
std::unexpected<Error> invalid_type(const Json& value, std::string_view expected);
// "invalid length <length>, expected <expected>".
std::unexpected<Error> invalid_length(std::size_t length, std::string_view expected);

struct Field {
    std::string_view key;
    std::string_view alias = {};
    // Object form: "missing field `key`" when never seen.
    bool required = false;
    // Positional form: the element may be left off (the field keeps its default).
    bool positional_default = true;
};

// Reads the object or array `value` of the record named `record` ("FlowNode")
// whose fields are `fields`, calling `set(index, element)` for every field
// given. Any other JSON type fails with "expected struct <record>".
template <typename Set>
Status read_record(const Json& value, std::string_view record, std::span<const Field> fields, Set&& set) {
    const std::string struct_name = "struct " + std::string(record);
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            std::size_t index = 0;
            while (index < fields.size() && fields[index].key != key &&
                   (fields[index].alias.empty() || fields[index].alias != key))
                ++index;
            if (index == fields.size()) continue;
            if (seen[index]) return reader_error("duplicate field `" + std::string(fields[index].key) + "`");
            seen[index] = true;
            QV_TRY(set(index, *it));
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !seen[i])
                return reader_error("missing field `" + std::string(fields[i].key) + "`");
        return ok();
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < value.size()) {
                QV_TRY(set(i, value[i]));
            } else if (!fields[i].positional_default) {
                return invalid_length(i, struct_name + " with " + std::to_string(fields.size()) + " elements");
            }
        }
        if (value.size() > fields.size()) return invalid_length(value.size(), "fewer elements in array");
        return ok();
    }
    return invalid_type(value, struct_name);
}

// Plain values. Optional readers take null as absent.
Result<std::string> read_string(const Json& value);
Result<std::optional<std::string>> read_optional_string(const Json& value);
Result<bool> read_bool(const Json& value);
Result<double> read_f64(const Json& value);
Result<std::optional<double>> read_optional_f64(const Json& value);
Result<std::vector<std::string>> read_string_list(const Json& value);

// Number-or-string fields: a non-negative integer up to 4294967295 or a
// decimal text ("+12" allowed), and for temperatures any number or a float
// text. Null is "expected number or string" for the required form.
Result<std::uint32_t> read_u32_number_or_string(const Json& value);
Result<std::optional<std::uint32_t>> read_optional_u32_number_or_string(const Json& value);
Result<std::optional<float>> read_optional_f32_number_or_string(const Json& value);

// The texts of the number parser, exactly as written (no trimming).
Result<std::uint32_t> parse_u32_text(std::string_view text);
Result<float> parse_f32_text(std::string_view text);

// Reads every element of an array with `read`; other types fail with
// "expected a sequence".
template <typename T, typename Read>
Result<std::vector<T>> read_list(const Json& value, Read&& read) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (const Json& element : value) out.push_back(QV_TRY(read(element)));
    return out;
}

}  // namespace quorvane::agents::lenient
