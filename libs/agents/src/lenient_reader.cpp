/*
 * Converts single values of a parsed JSON document into typed results, or into an InvalidInput
 * error that says what was wrong. Types are matched strictly: only the number-or-string readers
 * cross from text to number, through parse_u32_text and parse_f32_text. The optional readers
 * handle null themselves and treat other values as strictly as the plain ones. The functions share
 * no state, so they can be called in any order.
 */
#include "lenient_reader.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace quorvane::agents::lenient {

namespace {

constexpr std::string_view kNumberOrString = "expected number or string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only a is lowered, so b must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// The float grammar the number parser accepts: an optional sign, then "inf",
// "infinity" or "nan" in any case, or digits with an optional fraction (at
// least one digit overall) and an optional exponent.
bool is_float_literal(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    if (iequals(text, "inf") || iequals(text, "infinity") || iequals(text, "nan")) return true;
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    // Digits before and after the point share one count, so "5." and ".5" pass while a lone point
    // fails.
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
        // An exponent mark needs digits after it: "1e" and "1e+" are refused.
        if (exponent_digits == 0) return false;
    }
    // Anything left over, such as the space in "1.5 ", makes the text invalid.
    return i == text.size();
}

}  // namespace

std::unexpected<Error> reader_error(std::string message) {
    return std::unexpected(Error(Error::Kind::InvalidInput, std::move(message)));
}

std::string unexpected_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::unexpected<Error> invalid_type(const Json& value, std::string_view expected) {
    return reader_error("invalid type: " + unexpected_text(value) + ", expected " + std::string(expected));
}

std::unexpected<Error> invalid_length(std::size_t length, std::string_view expected) {
    return reader_error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Result<std::string> read_string(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const Json& value) {
    if (value.is_null()) return std::optional<std::string>{};
    return std::optional<std::string>(QV_TRY(read_string(value)));
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<double> read_f64(const Json& value) {
    // Integers count as numbers, so 5 reads as 5.0, but the text "5" is refused, unlike in the f32
    // reader below.
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>();
}

Result<std::optional<double>> read_optional_f64(const Json& value) {
    if (value.is_null()) return std::optional<double>{};
    return std::optional<double>(QV_TRY(read_f64(value)));
}

Result<std::vector<std::string>> read_string_list(const Json& value) {
    return read_list<std::string>(value, read_string);
}

Result<std::uint32_t> parse_u32_text(std::string_view text) {
    if (text.empty()) return reader_error("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits[0] == '+') {
        // A lone plus must fail here; with the sign removed it would leave no digits and read as
        // 0. A minus has no such branch and fails as a non-digit, even in "-0".
        if (digits.size() == 1) return reader_error("invalid digit found in string");
        digits.remove_prefix(1);
    }
    std::uint64_t result = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return reader_error("invalid digit found in string");
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after every digit keeps result at or below 4294967295 before the next step, so
        // times ten plus nine fits in 64 bits however long the text is. "4294967296" fails on its
        // last digit; leading zeros do no harm.
        if (result > std::numeric_limits<std::uint32_t>::max())
            return reader_error("number too large to fit in target type");
    }
    return static_cast<std::uint32_t>(result);
}

Result<float> parse_f32_text(std::string_view text) {
    if (text.empty()) return reader_error("cannot parse float from empty string");
    // from_chars alone would stop at trailing characters and also take forms such as "nan(x)".
    // With the grammar checked first, a failure further down can only mean that the number is out
    // of range.
    if (!is_float_literal(text)) return reader_error("invalid float literal");
    const bool negative = text[0] == '-';
    // from_chars accepts a leading minus but not a plus.
    if (text[0] == '+') text.remove_prefix(1);
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) return value;
    // Out of the float range: overflow gives infinity, underflow zero.
    double wide = 0;
    // A double reaches further: 1e39 and 1e-60 both fit, and narrowing then gives infinity and
    // zero.
    const auto [wide_end, wide_ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (wide_ec == std::errc() && wide_end == text.data() + text.size()) return static_cast<float>(wide);
    const auto exponent = text.find_first_of("eE");
    const bool tiny = (exponent != std::string_view::npos && exponent + 1 < text.size() && text[exponent + 1] == '-') ||
                      text.starts_with("0.") || text.starts_with("-0.") || text.starts_with(".") ||
                      text.starts_with("-.");
    const float magnitude = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    // The sign is kept in both cases: "-1e400" gives minus infinity and "-1e-400" minus zero.
    return negative ? -magnitude : magnitude;
}

Result<std::uint32_t> read_u32_number_or_string(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_unsigned: {
            // Fetched at 64 bits and compared before narrowing, since 4294967296 cast straight to
            // 32 bits would become 0.
            const auto n = value.get<std::uint64_t>();
            if (n > std::numeric_limits<std::uint32_t>::max()) return reader_error("invalid u32");
            return static_cast<std::uint32_t>(n);
        }
        // nlohmann's parser stores non-negative integers as unsigned, so from parsed text this
        // case holds negatives; a value built in code from a signed int can arrive here as
        // positive.
        case Json::value_t::number_integer: {
            const auto n = value.get<std::int64_t>();
            if (n < 0 || n > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
                return reader_error("invalid u32");
            return static_cast<std::uint32_t>(n);
        }
        // Even a whole value is refused when written as a float, as in 5.0.
        case Json::value_t::number_float: return reader_error("invalid u32");
        case Json::value_t::string: return parse_u32_text(value.get_ref<const std::string&>());
        default: return reader_error(std::string(kNumberOrString));
    }
}

Result<std::optional<std::uint32_t>> read_optional_u32_number_or_string(const Json& value) {
    if (value.is_null()) return std::optional<std::uint32_t>{};
    return std::optional<std::uint32_t>(QV_TRY(read_u32_number_or_string(value)));
}

Result<std::optional<float>> read_optional_f32_number_or_string(const Json& value) {
    if (value.is_null()) return std::optional<float>{};
    if (value.is_number()) return std::optional<float>(static_cast<float>(value.get<double>()));
    if (value.is_string()) return std::optional<float>(QV_TRY(parse_f32_text(value.get_ref<const std::string&>())));
    return reader_error(std::string(kNumberOrString));
}

}  // namespace quorvane::agents::lenient
