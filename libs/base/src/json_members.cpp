/*
 * Looks up members of a parsed JSON object by name, checks their kind and words the errors for
 * what does not fit. The typed readers rest on `member_of`, which settles absence, null and
 * repeats before a kind is looked at; each reader then adds its own type check and takes the value
 * out. `read_record` and `parse_json_checked` come a step earlier and turn text into the value
 * that the readers are given. Failures come back as `Error` values that carry the path of the
 * member, built by the small error makers in the middle.
 */
#include "quorvane/base/json_members.hpp"

#include <algorithm>
#include <vector>

#include "quorvane/base/json_document.hpp"
#include "quorvane/base/json_events.hpp"

namespace quorvane::base {
namespace {

// The member `name` by the presence rules: an absent member is "missing
// field" when required (in a record's array form, an unfilled place that is
// not defaulted is "invalid length"); a null one stands for absence only when
// optional. Null comes back for "no value"; a member named twice is refused.
Result<const OrderedJson*> member_of(const OrderedJson& object, std::string_view name, Presence presence) {
    const JsonContainerPlace* place = json_container_place(object);
    if (place) {
        for (const auto& repeat : place->repeats) {
            if (repeat.key != name) continue;
            std::string sentence = "duplicate field `" + std::string(name) + "`";
            std::string text = place->path.empty() ? sentence : place->path + ": " + sentence;
            text += " at line " + std::to_string(repeat.line) + " column " + std::to_string(repeat.column);
            return fail(Error::Kind::InvalidInput, std::move(text));
        }
    }
    // A value that is not an object is treated like an object without members, so a required
    // lookup on it answers "missing field" and not "invalid type". Callers that want the type
    // error call `expect_object` first.
    auto it = object.is_object() ? object.find(std::string(name)) : object.end();
    if (!object.is_object() || it == object.end()) {
        if (presence != Presence::Defaulted && place && place->array_form) {
            const auto& form = *place->array_form;
            // The index of the member in the array form is reported as the length. With members a,
            // b, c and no place filled for c, the text says "invalid length 2, expected ... with 3
            // elements". A name that the form does not list falls through to the ordinary rules
            // below.
            auto at = std::find(form.members.begin(), form.members.end(), name);
            if (at != form.members.end()) {
                const std::size_t count = form.members.size();
                return std::unexpected(
                    json_record_error(object, "invalid length " + std::to_string(at - form.members.begin()) +
                                                  ", expected " + form.record + " with " + std::to_string(count) +
                                                  (count == 1 ? " element" : " elements")));
            }
        }
        if (presence == Presence::Required) return std::unexpected(missing_field(object, name));
        return static_cast<const OrderedJson*>(nullptr);
    }
    // A null under Required or Defaulted is handed back as a value, so the type check of the
    // caller refuses it. The pointer returned below points into `object` and holds only while that
    // object lives and is not changed.
    if (presence == Presence::Optional && it->is_null()) return static_cast<const OrderedJson*>(nullptr);
    return &*it;
}

// The shared path of the string, boolean and number readers: an empty optional means "no value", a
// wrong kind is an error. `check` must run before `get`, since `get<std::string>()` and
// `get<bool>()` throw on a value of another kind.
template <typename T, typename Check, typename Get>
Result<std::optional<T>> typed_member(const OrderedJson& object, std::string_view name, Presence presence,
                                      std::string_view expected, Check check, Get get) {
    const OrderedJson* member = QV_TRY(member_of(object, name, presence));
    if (!member) return std::optional<T>();
    if (!check(*member)) return std::unexpected(member_type_error(*member, expected, json_member_path(object, name)));
    return std::optional<T>(get(*member));
}

Result<std::optional<std::string>> string_member(const OrderedJson& object, std::string_view name, Presence presence) {
    return typed_member<std::string>(
        object, name, presence, "a string", [](const OrderedJson& v) { return v.is_string(); },
        [](const OrderedJson& v) { return v.get<std::string>(); });
}

Result<std::optional<bool>> bool_member(const OrderedJson& object, std::string_view name, Presence presence) {
    return typed_member<bool>(
        object, name, presence, "a boolean", [](const OrderedJson& v) { return v.is_boolean(); },
        [](const OrderedJson& v) { return v.get<bool>(); });
}

}  // namespace

Error member_type_error(const OrderedJson& value, std::string_view expected, std::string_view name) {
    return json_value_error(value, name,
                            "invalid type: " + describe_json(value) + ", expected " + std::string(expected));
}

// Tells an integer that does not fit from a value that is no integer at all. For a width of "u8",
// 300 gives "invalid value: integer `300`, expected u8", while 1.5 gives "invalid type: floating
// point `1.5`, expected u8". Mind the argument order: `member_type_error` takes the expected words
// before the path.
Error integer_error(const OrderedJson& value, std::string_view path, std::string_view width) {
    if (value.is_number_integer())
        return json_value_error(value, path,
                                "invalid value: integer `" + value.dump() + "`, expected " + std::string(width));
    return member_type_error(value, width, path);
}

Result<const OrderedJson*> find_member_as(const OrderedJson& object, std::string_view name, Presence presence) {
    return member_of(object, name, presence);
}

// The lenient lookup, which has no error to report: a value that is not an object, an absent
// member and a null one all give nullptr. It does not consult the recorded repeats, unlike
// `member_of`. The result points into `object`.
const OrderedJson* present_member(const OrderedJson& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(name));
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The kind of the top value is not checked here, so an array or a scalar comes back as it was
// read; `read_record` is the one that insists on a record.
Result<OrderedJson> parse_json_checked(std::string_view text, std::span<const std::string_view> checked) {
    JsonTextOptions options;
    options.unique_top_members = checked;
    return read_json_text(text, options);
}

// A record may be written as an object or as an array of its values. The order of `members`
// therefore matters: it goes to `json_record_from_array` along with the array, besides naming the
// members to be checked for repeats.
Result<OrderedJson> read_record(std::string_view text, std::span<const std::string_view> members,
                                std::string_view record) {
    JsonTextOptions options;
    options.unique_top_members = members;
    auto value = QV_TRY(read_json_text(text, options));
    // Arrays must leave here, ahead of the object test, which would turn them down.
    if (value.is_array()) return json_record_from_array(std::move(value), record, members);
    if (!value.is_object()) {
        // A value of another kind is turned down once it is read: at its last byte.
        const auto end = text.find_last_not_of(" \t\r\n");
        // `end` is the index of the last byte that is not whitespace, and the offset passed on
        // lies one past it. For the text "42 \n" the last such byte is at 1, so the offset is 2. A
        // text of nothing but whitespace gives npos, which is replaced by 0 instead of being
        // counted up.
        Error error = invalid_type(value, record);
        error.message += json_location_suffix(text, end == std::string_view::npos ? 0 : end + 1);
        return std::unexpected(std::move(error));
    }
    return value;
}

// Names the kind of a value for error messages, with the value itself for scalars. `text` is a
// lambda so that the dump runs only in the cases that use it: an array or object is described by
// one word, however large it is.
std::string describe_json(const OrderedJson& value) {
    // A text built in code may hold bytes that are not UTF-8; describe it anyway.
    auto text = [&] { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); };
    switch (value.type()) {
        case OrderedJson::value_t::null: return "null";
        case OrderedJson::value_t::boolean: return "boolean `" + text() + "`";
        case OrderedJson::value_t::number_integer:
        case OrderedJson::value_t::number_unsigned: return "integer `" + text() + "`";
        case OrderedJson::value_t::number_float: return "floating point `" + text() + "`";
        // The dump of a string already brings its own double quotes, so this case adds no
        // backticks: `string "abc"` beside `integer `5``.
        case OrderedJson::value_t::string: return "string " + text();
        case OrderedJson::value_t::array: return "sequence";
        case OrderedJson::value_t::object: return "map";
        case OrderedJson::value_t::binary: return "byte array";
        case OrderedJson::value_t::discarded: break;
    }
    return "unknown value";
}

Error invalid_type(const OrderedJson& value, std::string_view expected) {
    return json_value_error(value, "", "invalid type: " + describe_json(value) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) {
    return Error(Error::Kind::InvalidInput, "missing field `" + std::string(name) + "`");
}

// Prefer this overload where the object is at hand: `json_record_error` receives it, while the
// overload above has only the name to work with.
Error missing_field(const OrderedJson& object, std::string_view name) {
    return json_record_error(object, "missing field `" + std::string(name) + "`");
}

Status expect_object(const OrderedJson& value, std::string_view expected) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, expected));
    return ok();
}

// The dereference relies on Required: `member_of` then never answers "no value", so the optional
// is filled whenever there was no error. `required_bool` leans on the same rule.
Result<std::string> required_string(const OrderedJson& object, std::string_view name) {
    return std::move(*QV_TRY(string_member(object, name, Presence::Required)));
}

Result<std::optional<std::string>> optional_string(const OrderedJson& object, std::string_view name) {
    return string_member(object, name, Presence::Optional);
}

// The fallback covers an absent member only. An explicit null reaches the string check and is
// refused with "invalid type: null, expected a string"; `defaulted_bool` does the same for its
// kind.
Result<std::string> defaulted_string(const OrderedJson& object, std::string_view name, std::string fallback) {
    auto value = QV_TRY(string_member(object, name, Presence::Defaulted));
    return value ? std::move(*value) : std::move(fallback);
}

Result<bool> required_bool(const OrderedJson& object, std::string_view name) {
    return *QV_TRY(bool_member(object, name, Presence::Required));
}

Result<std::optional<bool>> optional_bool(const OrderedJson& object, std::string_view name) {
    return bool_member(object, name, Presence::Optional);
}

Result<bool> defaulted_bool(const OrderedJson& object, std::string_view name, bool fallback) {
    return QV_TRY(bool_member(object, name, Presence::Defaulted)).value_or(fallback);
}

Result<std::uint64_t> required_unsigned(const OrderedJson& object, std::string_view name, std::uint64_t max) {
    const OrderedJson* member = QV_TRY(member_of(object, name, Presence::Required));
    const std::string path = json_member_path(object, name);
    // A non-negative integer arrives as number_unsigned; negatives and fractions are refused.
    if (!member->is_number_unsigned()) return std::unexpected(member_type_error(*member, "an unsigned integer", path));
    auto value = member->get<std::uint64_t>();
    // `max` itself is allowed. With a max of 100, the value 100 passes and 250 gives "invalid
    // value: integer `250`, expected an integer up to 100".
    if (value > max)
        return std::unexpected(json_value_error(*member, path,
                                                "invalid value: integer `" + std::to_string(value) +
                                                    "`, expected an integer up to " + std::to_string(max)));
    return value;
}

// An explicit null counts as present here and is returned as a null value, whereas
// `optional_value` turns it into an empty optional. The copy is followed by `json_place_copy` on
// the same pair, as in the two readers below; keep the two steps together.
Result<OrderedJson> required_value(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = QV_TRY(member_of(object, name, Presence::Required));
    OrderedJson copy = *member;
    json_place_copy(*member, copy);
    return copy;
}

Result<std::optional<OrderedJson>> optional_value(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = QV_TRY(member_of(object, name, Presence::Optional));
    if (!member) return std::optional<OrderedJson>();
    std::optional<OrderedJson> copy(*member);
    json_place_copy(*member, *copy);
    return copy;
}

// The kind is checked before the copy is made, so a value of another kind is not copied first. The
// elements are not looked at; checking them is left to the caller.
Result<OrderedJson> required_array(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = QV_TRY(member_of(object, name, Presence::Required));
    if (!member->is_array())
        return std::unexpected(member_type_error(*member, "a sequence", json_member_path(object, name)));
    OrderedJson copy = *member;
    json_place_copy(*member, copy);
    return copy;
}

Result<std::optional<std::int64_t>> optional_signed(const OrderedJson& object, std::string_view name) {
    return optional_integer<std::int64_t>(object, name);
}

// Integers are accepted too and converted, so 3 reads as 3.0; beyond 2^53 the conversion may
// round. "f64" is only the wording of the error.
Result<std::optional<double>> optional_number(const OrderedJson& object, std::string_view name) {
    return typed_member<double>(
        object, name, Presence::Optional, "f64", [](const OrderedJson& v) { return v.is_number(); },
        [](const OrderedJson& v) { return v.get<double>(); });
}

Result<std::vector<std::string>> string_list(const OrderedJson& object, std::string_view name) {
    return string_list(object, name, Presence::Optional);
}

// No value gives an empty list, which the caller cannot tell from an empty array in the text.
// Whether a null counts as no value depends on `presence`: it does under Optional, as the overload
// above asks, and is a type error under Defaulted.
Result<std::vector<std::string>> string_list(const OrderedJson& object, std::string_view name, Presence presence) {
    std::vector<std::string> out;
    const OrderedJson* member = QV_TRY(member_of(object, name, presence));
    if (!member) return out;
    const std::string path = json_member_path(object, name);
    if (!member->is_array()) return std::unexpected(member_type_error(*member, "a sequence", path));
    out.reserve(member->size());
    for (std::size_t i = 0; i < member->size(); ++i) {
        // The first item of a wrong kind ends the reading, and its index from zero joins the path:
        // the third item of `tags` is reported at `tags[2]`.
        const OrderedJson& item = (*member)[i];
        if (!item.is_string())
            return std::unexpected(member_type_error(item, "a string", path + "[" + std::to_string(i) + "]"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The wording follows the count: `a` alone, then `a` or `b`, then one of `a`, `b`, `c`.
std::string expected_words(std::span<const std::string_view> words) {
    auto quoted = [](std::string_view word) { return "`" + std::string(word) + "`"; };
    if (words.size() == 1) return quoted(words[0]);
    if (words.size() == 2) return quoted(words[0]) + " or " + quoted(words[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) out += (i ? ", " : "") + quoted(words[i]);
    return out;
}

Error unknown_variant(const OrderedJson& value, std::string_view path, std::span<const std::string_view> words) {
    // `get` yields the bare word, where `dump` would put JSON quotes inside the backticks; other
    // kinds have only their dump.
    const std::string word = value.is_string() ? value.get<std::string>() : value.dump();
    return json_value_error(value, path, "unknown variant `" + word + "`, expected " + expected_words(words));
}

// The result is a position in `words`, not the word, so a caller that maps it to its own values
// must keep both in the same order.
Result<std::optional<std::size_t>> word_member(const OrderedJson& object, std::string_view name, Presence presence,
                                               std::span<const std::string_view> words, std::string_view kind) {
    const OrderedJson* member = QV_TRY(member_of(object, name, presence));
    if (!member) return std::optional<std::size_t>();
    return std::optional<std::size_t>(QV_TRY(word_value(*member, json_member_path(object, name), words, kind)));
}

Result<std::size_t> word_value(const OrderedJson& value, std::string_view path, std::span<const std::string_view> words,
                               std::string_view kind) {
    // This check has to come first, because `get_ref` throws on a value that is not a string. The
    // comparison is exact, including case. `kind` appears only in the type error; a string that
    // matches nothing gets the list of words instead.
    if (!value.is_string()) return std::unexpected(member_type_error(value, kind, path));
    const auto at = std::find(words.begin(), words.end(), value.get_ref<const std::string&>());
    if (at == words.end()) return std::unexpected(unknown_variant(value, path, words));
    return static_cast<std::size_t>(at - words.begin());
}

// The outer optional keeps "no such member" apart from a map that is there but empty. Pairs keep
// the order in which `items()` visits them, and the first value that is not a string ends the
// reading, reported under its key, as in `env.HOME`.
Result<std::optional<std::vector<std::pair<std::string, std::string>>>> string_map(const OrderedJson& object,
                                                                                   std::string_view name,
                                                                                   Presence presence) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const OrderedJson* member = QV_TRY(member_of(object, name, presence));
    if (!member) return std::optional<Pairs>();
    const std::string path = json_member_path(object, name);
    if (!member->is_object()) return std::unexpected(member_type_error(*member, "a map", path));
    Pairs out;
    for (const auto& [key, value] : member->items()) {
        if (!value.is_string()) return std::unexpected(member_type_error(value, "a string", path + "." + key));
        out.emplace_back(key, value.get<std::string>());
    }
    return std::optional<Pairs>(std::move(out));
}

}  // namespace quorvane::base
