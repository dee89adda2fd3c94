// The readers of the TypeScript compiler's and cargo's diagnostics.
#include "quorvane/agent_tools/diagnostics/diagnostic.hpp"

#include <quorvane/base/json.hpp>
#include <quorvane/base/text.hpp>

#include <limits>

namespace quorvane::agent_tools {
namespace {

// second_word splits on these ASCII characters only.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// A decimal number as tsc prints it: an optional "+", digits only, at most
// 64 bits; anything else reads as 0.
std::uint64_t read_number(std::string_view text) {
    // Trimming comes before the sign test, so " +7" reads as 7, while "+-7" and "1 2" meet a
    // character that is no digit and read as 0.
    text = base::trim_unicode_whitespace(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, since unsigned overflow would wrap silently: with
        // 1844674407370955161 read so far a digit 5 still fits, as (max - 5) / 10 is that same
        // number, but a 6 lowers the limit by one and the whole text reads as 0.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// The second word of a text whose words are split by runs of white space.
std::optional<std::string> second_word(std::string_view text) {
    // "error TS2322" loses "error" in pass 0 and gives "TS2322" in pass 1; a text with a single
    // word runs out and gives nothing.
    for (int word = 0;; ++word) {
        const auto start = text.find_first_not_of(kWhiteSpace);
        if (start == std::string_view::npos) return std::nullopt;
        text.remove_prefix(start);
        const auto end = std::min(text.find_first_of(kWhiteSpace), text.size());
        if (word == 1) return std::string(text.substr(0, end));
        text.remove_prefix(end);
    }
}

// Gives a shared null for a missing member or a value that is no object, so lookups can be chained
// without a test at each step. A found member is a reference into `value`, which must outlive it.
const nlohmann::json& member(const nlohmann::json& value, std::string_view name) {
    static const nlohmann::json null_value;
    if (!value.is_object()) return null_value;
    const auto it = value.find(name);
    return it == value.end() ? null_value : *it;
}

// 12 gives 12, while -4, 12.0 and "12" in quotes give 0.
std::uint64_t count_or_zero(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return 0;
}

}  // namespace

nlohmann::json Diagnostic::to_json() const {
    nlohmann::json out{{"col", col}, {"line", line}, {"message", message}, {"path", path}, {"severity", severity}};
    // An absent code leaves the key out instead of writing null.
    if (code) out["code"] = *code;
    return out;
}

// Splits at the marker: "src/a.ts(12,5): error TS2322: Bad: type" gives the location
// "src/a.ts(12,5)" and the rest "error TS2322: Bad: type", whose first ": " ends the code, so the
// message is "Bad: type". A line without a marker, or without a ": " after the code, gives
// nothing.
std::optional<Diagnostic> parse_tsc_line(std::string_view raw) {
    const std::string_view line = base::trim_unicode_whitespace_end(raw);
    Diagnostic out;
    if (line.find(": error TS") != std::string_view::npos || line.starts_with("error TS")) {
        out.severity = "error";
    } else if (line.find(": warning TS") != std::string_view::npos || line.starts_with("warning TS")) {
        out.severity = "warning";
    } else {
        return std::nullopt;
    }

    const std::string marker = ": " + out.severity + " TS";
    std::string_view location;
    std::string_view rest = line;
    if (const auto at = line.find(marker); at != std::string_view::npos) {
        location = line.substr(0, at);
        // Skips the ": " of the marker, so `rest` starts with the severity word, just as it does
        // for a line without a location.
        rest = line.substr(at + 2);
    }
    const auto colon = rest.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    out.code = second_word(rest.substr(0, colon));
    out.message = std::string(base::trim_unicode_whitespace(rest.substr(colon + 2)));

    if (const auto paren = location.rfind('('); paren != std::string_view::npos) {
        out.path = std::string(location.substr(0, paren));
        std::string_view numbers = location.substr(paren + 1);
        while (numbers.ends_with(')')) numbers.remove_suffix(1);
        if (const auto comma = numbers.find(','); comma != std::string_view::npos) {
            out.line = read_number(numbers.substr(0, comma));
            out.col = read_number(numbers.substr(comma + 1));
        }
    } else {
        // A message that belongs to no file, such as one starting with "error TS5023", has an
        // empty location and so an empty path.
        out.path = std::string(location);
    }
    return out;
}

std::optional<Diagnostic> parse_cargo_message(std::string_view line) {
    // Through the depth-limited reader: a line nested without end gives nothing.
    const auto parsed = base::parse_json(line);
    if (!parsed) return std::nullopt;
    const nlohmann::json& value = *parsed;
    const nlohmann::json& reason = member(value, "reason");
    // Cargo writes other JSON lines to the same stream, such as those for built artifacts; they
    // are passed over.
    if (!reason.is_string() || reason.get<std::string>() != "compiler-message") return std::nullopt;

    const nlohmann::json& message = member(value, "message");
    const nlohmann::json& level = member(message, "level");
    if (!level.is_string()) return std::nullopt;
    Diagnostic out;
    out.severity = level.get<std::string>();
    if (out.severity != "error" && out.severity != "warning") return std::nullopt;

    const nlohmann::json& spans = member(message, "spans");
    // Messages that point at no source, such as the closing summary, have no spans and are
    // dropped.
    if (!spans.is_array() || spans.empty()) return std::nullopt;
    // The first span stands in when none is marked primary; of several primary ones the first
    // wins.
    const nlohmann::json* span = &spans.front();
    for (const auto& candidate : spans) {
        const nlohmann::json& primary = member(candidate, "is_primary");
        if (primary.is_boolean() && primary.get<bool>()) {
            span = &candidate;
            break;
        }
    }
    const nlohmann::json& file = member(*span, "file_name");
    if (!file.is_string() || file.get<std::string>().empty()) return std::nullopt;
    out.path = file.get<std::string>();
    out.line = count_or_zero(member(*span, "line_start"));
    out.col = count_or_zero(member(*span, "column_start"));
    // The code sits one level down, as in {"code": {"code": "E0308"}}; when the outer one is null,
    // member gives null again and `out.code` stays unset.
    if (const nlohmann::json& code = member(member(message, "code"), "code"); code.is_string()) {
        out.code = code.get<std::string>();
    }
    if (const nlohmann::json& text = member(message, "message"); text.is_string())
        out.message = text.get<std::string>();
    return out;
}

}  // namespace quorvane::agent_tools
