#pragma once
// The reader of JSON texts that arrive as request bodies and records, and the
// wording of their failures.
//
// Every failure sentence ends with where it was noticed, " at line L column C"
// (L 1-based; C counts the bytes consumed on that line, so it names the last
// byte read, 0 before the first). A text that is not JSON (Error::Kind::Parse)
// is worded "EOF while parsing a value", "expected value", "trailing
// characters", "trailing comma", "recursion limit exceeded" (arrays and
// objects nest at most 127 deep), ... . A value of the wrong shape
// (Error::Kind::InvalidInput) names the path of the failing value first,
// "images[0].mime_type: invalid type: integer `5`, expected a string at line 1
// column 40"; a failure of the top-level record has no path.
//
// Paths and positions are kept while a JsonDecodeSession is open on the
// thread: the readers here register where each value of a text lies, and the
// member readers (json_members.hpp) find it again from the value itself. A
// value made or copied in code has no place: its failures name the member
// alone and no position.
//
//   base::JsonDecodeSession session;
//   auto json = QV_TRY(base::read_record(text, kMembers, "struct OpenRequest"));
//   auto open = QV_TRY(base::form::read_members<OpenRequest>(json));  // "missing field `path` at line 1 column 2"
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

// Arrays and objects nest at most this deep, counting the outermost; the next
// level is "recursion limit exceeded".
inline constexpr std::size_t kJsonNestingLimit = 127;

struct JsonTextOptions {
    // Members of the top-level object that must not repeat ("duplicate field
    // `{}`", InvalidInput). Other repeated members keep their last value.
    std::span<const std::string_view> unique_top_members{};
};

// Reads one JSON value; only whitespace may follow it. Errors: Parse for a
// text that is not JSON, InvalidInput for a repeated unique top member.
Result<nlohmann::ordered_json> read_json_text(std::string_view text, const JsonTextOptions& options = {});

// Where a value read from a text lies.
struct JsonPlace {
    std::string path;          // "" for the top-level value
    std::size_t line = 1;      // of the value's first byte
    std::size_t column = 0;    // bytes on that line before the value
    std::size_t end_line = 1;  // of its last byte
    std::size_t end_column = 0;
};

// Where an array or object read from a text lies, beyond its own place.
struct JsonContainerPlace {
    std::string path;
    std::size_t close_line = 1;  // after its closing bracket
    std::size_t close_column = 0;
    // Members named again in the same object, at the end of the repeated key.
    struct Repeat {
        std::string key;
        std::size_t line = 1;
        std::size_t column = 0;
    };
    std::vector<Repeat> repeats;
    // Where each key ends (its last appearance), for refusals of the key itself.
    std::vector<Repeat> keys;
    // Set on the object read_record made of a record's array form.
    struct ArrayForm {
        std::string record;                // "struct OpenRequest"
        std::vector<std::string> members;  // the record's members in order
        std::size_t given = 0;             // elements the array had
    };
    std::optional<ArrayForm> array_form;
};

// Keeps the places of the values read on this thread while it is open.
// Sessions nest; the outermost one forgets the places when it closes.
class JsonDecodeSession {
public:
    JsonDecodeSession();
    ~JsonDecodeSession();
    JsonDecodeSession(const JsonDecodeSession&) = delete;
    JsonDecodeSession& operator=(const JsonDecodeSession&) = delete;
};

// The place of a value (an element of an array or object read from a text
// in the open session), or null.
const JsonPlace* json_place(const nlohmann::ordered_json& value);
// The place of an array or object read in the open session, or null.
const JsonContainerPlace* json_container_place(const nlohmann::ordered_json& value);

// Records that `copy` (made from `original` in code) lies where the original
// does, with every value inside it, so that failures found in the copy are
// placed too.
void json_place_copy(const nlohmann::ordered_json& original, const nlohmann::ordered_json& copy);

// The object of a record given in its array form (the members in the order
// of `members`), its members placed where the elements were. More elements
// than members is "trailing characters" (Parse) where the first extra one
// starts.
Result<nlohmann::ordered_json> json_record_from_array(nlohmann::ordered_json array, std::string_view record,
                                                      std::span<const std::string_view> members);

// The path of member `name` of `object`: the object's path joined with the
// name by ".", or the name alone when the object has no place.
std::string json_member_path(const nlohmann::ordered_json& object, std::string_view name);

// "{path}: {sentence} at line L column C" for a failing value: its place when
// it has one (after its last byte; before an array or object), else
// `fallback_path` and no position. InvalidInput.
Error json_value_error(const nlohmann::ordered_json& value, std::string_view fallback_path, std::string sentence);

// "{path}: {sentence} at line L column C" for a failure of a record as a
// whole (missing field, invalid length): at its closing bracket. InvalidInput.
Error json_record_error(const nlohmann::ordered_json& object, std::string sentence);

// "{path}: {sentence} at line L column C" for a refusal of one key of an
// object (an unknown field): the object's path, at the end of the key; at
// the closing bracket when the key's end is not known. InvalidInput.
Error json_key_error(const nlohmann::ordered_json& object, std::string_view key, std::string sentence);

}  // namespace quorvane::base
