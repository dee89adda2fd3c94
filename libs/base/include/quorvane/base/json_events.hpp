#pragma once
// A JSON text as the flat list of events the parser met, for typed readers
// that must see what a value loses: every key in input order, a key given
// twice, and where each piece ended in the text (so a refusal can say
// " at line L column C"). The nesting limit holds while parsing, so no text
// can build a value too deep to walk. The grammar is RFC 8259's, as strict as
// json.hpp's readers (valid UTF-8, paired surrogate escapes, nothing after the
// value); it is read by a scanner of its own, several times as fast.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

struct JsonEvent {
    enum class Kind : std::uint8_t {
        BeginObject,
        EndObject,
        BeginArray,
        EndArray,
        Key,
        String,
        Null,
        Boolean,
        Integer,   // a negative whole number (`integer`)
        Unsigned,  // a whole number of 0 or more (`unsigned_integer`)
        Float,     // any other number (`floating`)
    };

    Kind kind = Kind::Null;
    bool boolean = false;
    union {
        std::int64_t integer = 0;
        std::uint64_t unsigned_integer;
        double floating;
    };
    std::string text;       // Key and String
    std::size_t end = 0;    // bytes of the text read when the event was complete
    std::size_t close = 0;  // BeginObject and BeginArray: index of the matching end event
};

// The events of `text`, which must hold exactly one JSON value. Arrays and
// objects may nest `max_depth` levels (the outermost counting as the first);
// a deeper one is refused as soon as it opens. Refusals are Error::Kind::Parse:
// a short sentence and its place, "expected `,` or `}` at line 1 column 9",
// "EOF while parsing a string at line 3 column 0", "recursion limit exceeded:
// more than 127 nested arrays or objects at line 1 column 128".
Result<std::vector<JsonEvent>> parse_json_events(std::string_view text, std::size_t max_depth);

// " at line L column C" for the place `offset` bytes into `text`, counted as
// json.hpp's readers count it (line 1-based; column = bytes read on that line).
std::string json_location_suffix(std::string_view text, std::size_t offset);

// Appends `text` as a JSON string literal: quotes around it, '"' and '\\'
// escaped, \b \f \n \r \t and the other control characters as \u00XX
// (lower-case hex), every other byte as it is. Bytes that are not UTF-8 (a
// text that was never read from JSON may hold them) become U+FFFD, one for
// each ill-formed sequence, so the output is always JSON.
void append_json_string(std::string& out, std::string_view text);

// The same text as append_json_string for `utf8`, which must be UTF-8
// (is_valid_utf8): looked at sixteen bytes at a time and written straight
// into `out`'s storage, sized once for the escapes it needs. For large texts
// already known to be UTF-8 (a file's content).
void append_json_utf8_string(std::string& out, std::string_view utf8);

// Appends `value` as compact JSON text, the same text as its dump() with the
// replacing error handler (strings go through append_json_string, numbers
// through dump itself); several times quicker on answers made mostly of text.
void append_json_value(std::string& out, const nlohmann::json& value);

}  // namespace quorvane::base
