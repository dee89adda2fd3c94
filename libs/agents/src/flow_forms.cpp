/*
 * Reads the flow document values that may take more than one shape: counts and temperatures as
 * numbers or text, and tool entries as a string or an object. The cursor readers look at the
 * current event, convert it and move on only when that worked; otherwise they return a refusal
 * placed at the end of the value. Number texts go through the two parse functions, whose messages
 * become the refusal's wording.
 */
#include "flow_forms.hpp"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace quorvane::agents {

namespace {

using EventKind = base::JsonEvent::Kind;

constexpr std::string_view kNumberOrString = "expected number or string";

std::unexpected<Error> number_error(std::string message) {
    return std::unexpected(Error(Error::Kind::InvalidInput, std::move(message)));
}

// A plain range test: the locale has no say, and negative char values are simply not digits.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is folded, so `b` must be given in lower case: ("NaN", "nan") matches, ("nan", "NaN")
// does not.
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
    // Counted on both sides of the point, so "1." and ".5" pass while "." fails.
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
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
    // Anything left over, such as the "f" of "1.5f" or a trailing space, fails the whole text.
    return i == text.size();
}

// The end of the value at the cursor, where a refusal about it is placed.
std::size_t end_of_value(form::Cursor& c) { return c.at(c.after(c.position()) - 1).end; }

}  // namespace

Result<std::uint32_t> parse_u32_text(std::string_view text) {
    if (text.empty()) return number_error("cannot parse integer from empty string");
    std::string_view digits = text;
    // One leading plus is allowed. A minus is an invalid digit, so even "-0" is refused.
    if (digits[0] == '+') {
        if (digits.size() == 1) return number_error("invalid digit found in string");
        digits.remove_prefix(1);
    }
    std::uint64_t result = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return number_error("invalid digit found in string");
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after every digit, which keeps the 64-bit sum from overflowing: before a step it
        // is at most 4294967295, so after it at most 42949672959.
        if (result > std::numeric_limits<std::uint32_t>::max())
            return number_error("number too large to fit in target type");
    }
    return static_cast<std::uint32_t>(result);
}

Result<float> parse_f32_text(std::string_view text) {
    if (text.empty()) return number_error("cannot parse float from empty string");
    // The grammar is checked first because from_chars is content with a valid prefix. It also
    // takes no leading plus, which is why that is removed below.
    if (!is_float_literal(text)) return number_error("invalid float literal");
    const bool negative = text[0] == '-';
    if (text[0] == '+') text.remove_prefix(1);
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) return value;
    // Out of the float range: overflow gives infinity, underflow zero.
    double wide = 0;
    // Retried as a double, which has the wider range: "1e-50" is too small for a float but parses
    // here and becomes zero in the cast.
    const auto [wide_end, wide_ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (wide_ec == std::errc() && wide_end == text.data() + text.size()) return static_cast<float>(wide);
    const auto exponent = text.find_first_of("eE");
    // Beyond the range of double too, the text itself decides: "1e-400" has a negative exponent
    // and gives 0, while "-1e400" gives minus infinity.
    const bool tiny = (exponent != std::string_view::npos && exponent + 1 < text.size() && text[exponent + 1] == '-') ||
                      text.starts_with("0.") || text.starts_with("-0.") || text.starts_with(".") ||
                      text.starts_with("-.");
    const float magnitude = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    return negative ? -magnitude : magnitude;
}

Status read_count(form::Cursor& c, std::uint32_t& out) {
    base::JsonEvent& e = c.peek();
    switch (e.kind) {
        case EventKind::Unsigned:
            if (e.unsigned_integer > std::numeric_limits<std::uint32_t>::max()) return c.refuse(e.end, "invalid u32");
            out = static_cast<std::uint32_t>(e.unsigned_integer);
            break;
        case EventKind::Integer:  // negative
        // A Float event is refused whatever its value, even one without a fraction.
        case EventKind::Float: return c.refuse(e.end, "invalid u32");
        case EventKind::String: {
            auto parsed = parse_u32_text(e.text);
            if (!parsed) return c.refuse(e.end, std::move(parsed.error().message));
            out = *parsed;
            break;
        }
        default: return c.refuse(end_of_value(c), std::string(kNumberOrString));
    }
    c.advance();
    return {};
}

Status read_optional_count(form::Cursor& c, std::optional<std::uint32_t>& out) {
    if (c.peek().kind == EventKind::Null) {
        out.reset();
        c.advance();
        return {};
    }
    // emplace() puts a 0 in place before reading, so after a refusal `out` holds 0 and not none.
    // Use it only when the status is good.
    return read_count(c, out.emplace());
}

Status read_temperature(form::Cursor& c, std::optional<float>& out) {
    base::JsonEvent& e = c.peek();
    switch (e.kind) {
        case EventKind::Null: out.reset(); break;
        case EventKind::Unsigned: out = static_cast<float>(static_cast<double>(e.unsigned_integer)); break;
        case EventKind::Integer: out = static_cast<float>(static_cast<double>(e.integer)); break;
        case EventKind::Float: out = static_cast<float>(e.floating); break;
        // Text follows parse_f32_text, so "inf" and "nan" are taken as well.
        case EventKind::String: {
            auto parsed = parse_f32_text(e.text);
            if (!parsed) return c.refuse(e.end, std::move(parsed.error().message));
            out = *parsed;
            break;
        }
        default: return c.refuse(end_of_value(c), std::string(kNumberOrString));
    }
    c.advance();
    return {};
}

Status read_value(form::Cursor& c, ToolEntry& out) {
    base::JsonEvent& e = c.peek();
    if (e.kind == EventKind::String) {
        // Moves the text out of the event, so this event cannot be read a second time.
        out = ToolEntry{std::move(e.text), std::nullopt};
        c.advance();
        return {};
    }
    if (e.kind != EventKind::BeginObject) return c.refuse(end_of_value(c), "ToolEntry must be a string or object");
    const std::size_t close = e.close;
    std::size_t id = form::kNone;
    std::size_t config = form::kNone;
    // Visits the object's own keys only, since after(i + 1) passes over a whole value: an "id"
    // nested inside "config" is not mistaken for the entry's. Other keys are ignored, and of a
    // repeated key the last one counts.
    for (std::size_t i = c.position() + 1; i < close; i = c.after(i + 1)) {
        const std::string& key = c.at(i).text;
        if (key == "id") id = i + 1;
        if (key == "config") config = i + 1;
    }
    if (id == form::kNone || c.at(id).kind != EventKind::String)
        return c.refuse(c.at(close).end, "ToolEntry object must have 'id' string field");
    out = ToolEntry{c.at(id).text, std::nullopt};
    if (config != form::kNone) {
        // Read after the scan, so "id" and "config" may come in either order.
        c.seek(config);
        QV_TRY(form::read_value(c, out.config.emplace()));
    }
    // Puts the cursor behind the object, wherever the scan or the config's reader left it.
    c.seek(close + 1);
    return {};
}

// Without a config the entry is written as a bare string, otherwise as an object with its keys in
// ascending order. The reader above takes both.
void write_value(form::Sink& s, const ToolEntry& entry) {
    if (!entry.config) {
        s.string(entry.id);
        return;
    }
    s.begin_object();
    s.key("config");
    s.value(*entry.config);
    s.key("id");
    s.string(entry.id);
    s.end_object();
}

}  // namespace quorvane::agents
