#pragma once
// Collects the fields of one log event into text, for log shipping.
//
// One operation per kind of field value; each turns the value into its debug
// form and hands it to `record_debug`, which records it: the field named
// "message" becomes the message, every other field is appended to the fields
// text as " name=value". The event's line is the message followed directly by
// the fields text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/base/text.hpp"

namespace quorvane::server {

class LogFieldCollector {
public:
    void record_f64(std::string_view name, double value);
    void record_i64(std::string_view name, std::int64_t value);
    void record_u64(std::string_view name, std::uint64_t value);
    void record_i128(std::string_view name, __int128 value);
    void record_u128(std::string_view name, unsigned __int128 value);
    void record_bool(std::string_view name, bool value);
    // Text is written between double quotes with special characters escaped.
    void record_str(std::string_view name, std::string_view value);
    // Bytes are written as a bracketed list of numbers: [1, 2, 3].
    void record_bytes(std::string_view name, std::span<const std::uint8_t> value);
    // An error is written as its sentence.
    void record_error(std::string_view name, std::string_view error_text);
    // Records a value already in its debug form. A message written by the
    // program is recorded here with its text, which is its debug form.
    void record_debug(std::string_view name, std::string_view debug_text);

    const std::string& message() const { return message_; }
    const std::string& fields() const { return fields_; }
    std::string line() const { return message_ + fields_; }

private:
    std::string message_;
    std::string fields_;
};

// The debug form of a text: quoted, with '"', '\\' and control characters escaped.
using base::debug_quoted;

}  // namespace quorvane::server
