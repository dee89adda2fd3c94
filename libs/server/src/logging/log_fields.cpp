/*
 * Collects the fields of one log event as text. Each typed recorder formats its value and hands it
 * to record_debug, which alone writes to the members: the field called message is kept apart, and
 * the others are appended to one line of name=value pairs.
 */
#include "quorvane/server/logging/log_fields.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quorvane::server {
namespace {

// std::to_string has no 128-bit overload, so the digits are peeled off from the right. Zero needs
// its own return, as the loop would leave the text empty.
std::string u128_text(unsigned __int128 value) {
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return digits;
}

// Shortest text that reads back as the same number; whole numbers keep ".0"
// so that a float reads as a float ("1.0", "2.5", "1e20", "NaN", "inf").
std::string f64_text(double value) {
    if (std::isnan(value)) return "NaN";
    // NaN and infinity must leave before the suffix step below, which would turn "inf" into
    // "inf.0".
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // to_chars writes 1e+20, and dropping the plus gives 1e20. Negative exponents such as 1e-07
    // stay as they are.
    if (auto plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

void LogFieldCollector::record_f64(std::string_view name, double value) {
    record_debug(name, f64_text(value));
}

void LogFieldCollector::record_i64(std::string_view name, std::int64_t value) {
    record_debug(name, std::to_string(value));
}

void LogFieldCollector::record_u64(std::string_view name, std::uint64_t value) {
    record_debug(name, std::to_string(value));
}

void LogFieldCollector::record_i128(std::string_view name, __int128 value) {
    if (value >= 0) {
        record_debug(name, u128_text(static_cast<unsigned __int128>(value)));
        return;
    }
    // Negate in unsigned arithmetic so that the smallest value does not overflow.
    record_debug(name, "-" + u128_text(-static_cast<unsigned __int128>(value)));
}

void LogFieldCollector::record_u128(std::string_view name, unsigned __int128 value) {
    record_debug(name, u128_text(value));
}

void LogFieldCollector::record_bool(std::string_view name, bool value) {
    record_debug(name, value ? "true" : "false");
}

void LogFieldCollector::record_str(std::string_view name, std::string_view value) {
    // Strings are quoted, unlike the error text further down, so a space inside a value does not
    // look like the start of another field.
    record_debug(name, debug_quoted(value));
}

// Bytes are written as decimal numbers: 01 FF gives [1, 255], and an empty span gives [].
void LogFieldCollector::record_bytes(std::string_view name, std::span<const std::uint8_t> value) {
    std::string text = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i != 0) text += ", ";
        text += std::to_string(value[i]);
    }
    text += "]";
    record_debug(name, text);
}

void LogFieldCollector::record_error(std::string_view name, std::string_view error_text) {
    record_debug(name, error_text);
}

// A second message replaces the first, while a repeated field name is appended again. Fields a=1
// and b=2 give " a=1 b=2", with a leading space so the text can directly follow the message.
void LogFieldCollector::record_debug(std::string_view name, std::string_view debug_text) {
    if (name == "message") {
        message_.assign(debug_text);
        return;
    }
    fields_ += ' ';
    fields_ += name;
    fields_ += '=';
    fields_ += debug_text;
}

}  // namespace quorvane::server
