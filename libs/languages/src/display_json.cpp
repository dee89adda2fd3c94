// The stored JSON form of SymbolDisplay. Written compactly with empty lists and
// absent values left out; read strictly (repeated fields and trailing text fail).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/base/json_events.hpp"
#include "quorvane/languages/display.hpp"

namespace quorvane::languages {
namespace {

using Json = nlohmann::ordered_json;

// A field that does not read: thrown inside the reader, answered at its end.
Error read_error(std::string message) { return Error(Error::Kind::Parse, std::move(message)); }

// Gives the fields of an object, or of an array read in field order.
const Json* member(const Json& value, std::string_view key, std::size_t position) {
    // Takes an object or an array; callers run expect_container first, since indexing a plain
    // scalar would make the library throw. nullptr means the field is absent. Otherwise the
    // pointer leads into value and is good only while that document lives.
    if (value.is_object()) {
        const auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    }
    if (position < value.size()) return &value[position];
    return nullptr;
}

// Limits only the array form. Extra keys of an object are ignored, and an array that is too short
// shows up later as a nullptr from member.
void expect_container(const Json& value, std::string_view what, std::size_t max_fields) {
    if (value.is_object()) return;
    if (value.is_array()) {
        if (value.size() > max_fields) throw read_error(std::string(what) + " has too many elements");
        return;
    }
    throw read_error(std::string(what) + " must be an object or an array");
}

std::string read_string(const Json* value, std::string_view field) {
    if (value == nullptr) throw read_error("missing field `" + std::string(field) + "`");
    // An explicit null is not a string, so it fails here with a different message from a field
    // that is missing.
    if (!value->is_string()) throw read_error("field `" + std::string(field) + "` must be a string");
    return value->get<std::string>();
}

std::uint32_t read_u32(const Json* value, std::string_view field) {
    if (value == nullptr) throw read_error("missing field `" + std::string(field) + "`");
    // Negative numbers and fractions are refused, and so is 1.0, which the library holds as a
    // floating-point number.
    if (!value->is_number_unsigned()) {
        throw read_error("field `" + std::string(field) + "` must be an unsigned integer");
    }
    const auto n = value->get<std::uint64_t>();
    // Read as 64 bits first so that 4294967296 is reported as out of range; a direct cast would
    // turn it into 0.
    if (n > UINT32_MAX) throw read_error("field `" + std::string(field) + "` is out of range");
    return static_cast<std::uint32_t>(n);
}

DetailRow read_row(const Json& value) {
    expect_container(value, "detail row", 4);
    DetailRow row;
    row.key = read_string(member(value, "key", 0), "key");
    // Absent and null both leave the value unset. The array form needs the null to keep the later
    // positions in place, as in ["id", null, "param"].
    if (const Json* v = member(value, "value", 1); v != nullptr && !v->is_null()) {
        row.value = read_string(v, "value");
    }
    row.style = read_string(member(value, "style", 2), "style");
    // Follows the same rule as value: absent or null means no source. Once present, both line and
    // column are required.
    if (const Json* s = member(value, "source", 3); s != nullptr && !s->is_null()) {
        expect_container(*s, "source", 2);
        row.source = SourceRange{read_u32(member(*s, "line", 0), "line"), read_u32(member(*s, "column", 1), "column")};
    }
    return row;
}

}  // namespace

// Written straight as text, in the order and form `Json::dump` gave it
// (the stored rows compare as text): one is made for each symbol an index
// build stores.
std::string display_to_json(const SymbolDisplay& display) {
    std::string out;
    // The text around a bare label, {"label":""}, takes 12 bytes, so a label with nothing to
    // escape and no lists fits without growing the string.
    out.reserve(display.label.size() + 16);
    out += "{\"label\":";
    // Labels come from source text; bytes that are not UTF-8 become U+FFFD.
    base::append_json_string(out, display.label);
    // An empty list is left out entirely; the reader takes a missing key as an empty list, so the
    // round trip gives the same display.
    if (!display.badges.empty()) {
        out += ",\"badges\":[";
        for (std::size_t i = 0; i < display.badges.size(); ++i) {
            if (i > 0) out += ',';
            base::append_json_string(out, display.badges[i]);
        }
        out += ']';
    }
    if (!display.details.empty()) {
        out += ",\"details\":[";
        for (std::size_t i = 0; i < display.details.size(); ++i) {
            const DetailRow& row = display.details[i];
            if (i > 0) out += ',';
            out += "{\"key\":";
            base::append_json_string(out, row.key);
            // Only an unset value is left out. An empty string is still written as "value":"", so
            // the two stay distinct when read back.
            if (row.value) {
                out += ",\"value\":";
                base::append_json_string(out, *row.value);
            }
            out += ",\"style\":";
            base::append_json_string(out, row.style);
            if (row.source) {
                out += ",\"source\":{\"line\":";
                out += std::to_string(row.source->line);
                out += ",\"column\":";
                out += std::to_string(row.source->column);
                out += '}';
            }
            out += '}';
        }
        out += ']';
    }
    out += '}';
    return out;
}

Result<SymbolDisplay> display_from_json(std::string_view text) {
    base::JsonReadOptions options;
    // Turns the parser's report into a message: a repeated key is named, and other problems use
    // info.what, or info.detail when that is empty.
    options.formatter = [](const base::JsonErrorInfo& info) {
        if (info.problem == base::JsonProblem::DuplicateKey)
            return "duplicate field `" + info.key + "` in symbol display";
        return "invalid symbol display JSON: " + (info.what.empty() ? info.detail : info.what);
    };
    auto parsed = base::parse_ordered_json_strict(text, options);
    // Parse failures leave here with the formatter's message and do not get the prefix added in
    // the handlers below.
    if (!parsed) return std::unexpected(std::move(parsed).error());
    try {
        // Refers into parsed. Each string is copied into display, so the result does not depend on
        // the document after the return.
        const Json& value = *parsed;
        expect_container(value, "display", 3);
        if (value.is_array() && value.empty()) throw read_error("missing field `label`");
        SymbolDisplay display;
        display.label = read_string(member(value, "label", 0), "label");
        if (const Json* badges = member(value, "badges", 1); badges != nullptr) {
            // Unlike the value of a row, null does not count as absent here; badges and details
            // have to be arrays whenever the key is present.
            if (!badges->is_array()) throw read_error("field `badges` must be an array");
            for (const Json& badge : *badges) display.badges.push_back(read_string(&badge, "badges"));
        }
        if (const Json* details = member(value, "details", 2); details != nullptr) {
            if (!details->is_array()) throw read_error("field `details` must be an array");
            for (const Json& row : *details) display.details.push_back(read_row(row));
        }
        return display;
    } catch (const Error& e) {
        // Errors thrown by the read helpers end here and become a failed Result, so callers do not
        // need to catch them.
        return fail(Error::Kind::Parse, "invalid symbol display: " + e.message);
    } catch (const nlohmann::json::exception& e) {
        // Covers exceptions raised by the JSON library itself while the document is being read.
        return fail(Error::Kind::Parse, std::string("invalid symbol display JSON: ") + e.what());
    }
}

}  // namespace quorvane::languages
