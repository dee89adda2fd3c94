#pragma once
// The program's one JSON scanner, and the flat list of events it meets, for
// typed readers that must see what a value loses: every key in input order, a
// key given twice, and where each piece began and ended in the text (so a
// refusal can say " at line L column C"). The nesting limit holds while
// scanning, so no text can build a value too deep to walk. The grammar is RFC
// 8259's: valid UTF-8, paired surrogate escapes, nothing after the value.
//
// The program's JSON readers read through scan_json: the request-body reader
// (json_document.hpp), the value readers (json.hpp), the typed record readers
// (parse_json_events), the project registry's top level, the streamed chunk
// reader and the desktop's call arguments. Its refusals are worded
// once, here, in the words of the request-body reader:
//   "EOF while parsing a value", "EOF while parsing a string", "EOF while
//   parsing a list", "EOF while parsing an object", "expected value",
//   "expected ident", "expected `,` or `]`", "expected `,` or `}`",
//   "expected `:`", "key must be a string", "trailing comma", "trailing
//   characters", "invalid number", "number out of range", "invalid escape",
//   "control character (\u0000-\u001F) found while parsing a string",
//   "invalid unicode code point", "unexpected end of hex escape",
//   "lone leading surrogate in hex escape" (a \u escape of either half of a
//   surrogate pair that is not followed by its other half),
//   "recursion limit exceeded" (the caller may word this one itself),
// each followed by " at line L column C".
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
    std::size_t start = 0;  // offset of the piece's first byte (its quote, bracket, sign or digit)
    std::size_t end = 0;    // bytes of the text read when the event was complete
    std::size_t close = 0;  // parse_json_events only: BeginObject/BeginArray's matching end event
};

// Receives the events of a text as the scanner meets them, left to right.
// A sink may refuse an event (a key given twice, a value of the wrong shape):
// the scan stops there and the sink's error is its answer.
class JsonEventSink {
public:
    virtual ~JsonEventSink() = default;
    // `event.text` may be moved from. The scanner scans on while this is empty.
    virtual Status on_event(JsonEvent& event) = 0;

    // While false, String events come without their text (the string is
    // still checked): a sink that keeps a few members of a large text sets
    // it before the values it does not keep. Keys always have their text.
    bool wants_string_text = true;
};

struct JsonScanOptions {
    // Arrays and objects may nest this many levels, the outermost counting as
    // the first; a deeper one is refused as soon as it opens.
    std::size_t max_depth = 127;
    // Skip one UTF-8 byte order mark before the value.
    bool skip_bom = false;
    // The sentence for a container past max_depth; empty: "recursion limit exceeded".
    std::string too_deep;
};

// What the scanner itself refused (not the sink), for readers that word
// failures through their own templates.
struct JsonScanFault {
    std::string sentence;    // without its place
    std::size_t offset = 0;  // bytes read when the fault was noticed
    bool too_deep = false;
    std::string token;  // the number as written, when it was out of range
};

// Scans `text`, which must hold exactly one JSON value, handing each event to
// `sink`. "-0" is an Integer event of 0 (so that readers that keep it as a
// negative zero can). Refusals are Error::Kind::Parse, "sentence at line L
// column C"; `fault`, when given, is filled when the scanner refused.
Status scan_json(std::string_view text, const JsonScanOptions& options, JsonEventSink& sink,
                 JsonScanFault* fault = nullptr);

// The events of `text`, which must hold exactly one JSON value (a byte order
// mark before it is skipped), as scan_json meets them, with `close` set and
// "-0" as an Unsigned 0. Arrays and objects may nest `max_depth` levels; a
// deeper one is "recursion limit exceeded: more than 127 nested arrays or
// objects at line 1 column 128". The other refusals are scan_json's.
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
