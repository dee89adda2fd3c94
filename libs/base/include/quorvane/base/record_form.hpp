#pragma once
// The record mapper: a cursor over the events of one JSON value (from text,
// with places, or from a parsed value), the readers and writers of each kind
// of value, and the field tables that describe a record. A library declares
// its records by specialising RecordForm, TaggedForm and EnumForm (in this
// namespace) in a private header, and reads and writes them through
// read_text, read_parsed, write_text and write_json_value below. The task
// model's tables are the fullest example (libs/tasks/src/record_forms.hpp).
//
// Besides this strict reading there is a lenient mode, for records that come
// as already parsed values written by hand or by older editors (the flow
// documents and payloads of libs/agents, libs/agents/src/flow_forms.hpp): a
// field may answer to a second key (its alias), a positional array may stop
// early only where the fields left off take defaults, and strings in
// refusals are shown as JSON text. See read_lenient below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_events.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/time.hpp"

namespace quorvane::base::form {

using EventKind = JsonEvent::Kind;
using Json = nlohmann::json;

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// ---- Reading ----

// Walks the events of one value. Refusals carry " at line L column C" when the
// events came from text; inside a tagged record every refusal is placed at
// the end of that record's object (the record is looked at whole, to find its
// tag, before its fields are read).
class Cursor {
public:
    Cursor(std::span<JsonEvent> events, std::string_view text, bool located)
        : events_(events), text_(text), located_(located) {}

    JsonEvent& peek() { return events_[pos_]; }
    JsonEvent& at(std::size_t index) { return events_[index]; }
    std::size_t position() const { return pos_; }
    void advance() { ++pos_; }
    void seek(std::size_t index) { pos_ = index; }

    // Index just past the value that starts at `index`.
    std::size_t after(std::size_t index) const {
        const JsonEvent& e = events_[index];
        return e.kind == EventKind::BeginObject || e.kind == EventKind::BeginArray ? e.close + 1 : index + 1;
    }
    void skip_value() { pos_ = after(pos_); }

    std::unexpected<Error> refuse(std::size_t end, std::string message) const;

    std::optional<std::size_t> pinned() const { return pinned_; }
    void set_pinned(std::optional<std::size_t> end) { pinned_ = end; }

    // With it, refusals start with the path of the member being read.
    void set_naming_member(bool on) { naming_member_ = on; }
    bool naming_member() const { return naming_member_; }
    // The lenient mode (read_lenient).
    void set_lenient(bool on) { lenient_ = on; }
    bool lenient() const { return lenient_; }
    void enter(std::string segment) { path_.push_back(std::move(segment)); }
    void leave() { path_.pop_back(); }

private:
    std::span<JsonEvent> events_;
    std::string_view text_;
    bool located_;
    std::size_t pos_ = 0;
    std::optional<std::size_t> pinned_;
    bool naming_member_ = false;
    bool lenient_ = false;
    std::vector<std::string> path_;  // member names, and "[i]" for elements
};

// One step down the member path while a member or element is read.
class PathStep {
public:
    PathStep(Cursor& cursor, std::string segment) : cursor_(cursor.naming_member() ? &cursor : nullptr) {
        if (cursor_) cursor_->enter(std::move(segment));
    }
    ~PathStep() {
        if (cursor_) cursor_->leave();
    }
    PathStep(const PathStep&) = delete;
    PathStep& operator=(const PathStep&) = delete;

private:
    Cursor* cursor_;
};

// Places every refusal inside a tagged record at its end; an outer pin wins.
class Pin {
public:
    Pin(Cursor& cursor, std::size_t end) : cursor_(cursor), old_(cursor.pinned()) {
        if (!old_) cursor_.set_pinned(end);
    }
    ~Pin() { cursor_.set_pinned(old_); }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

private:
    Cursor& cursor_;
    std::optional<std::size_t> old_;
};

// "integer `5`", "string \"x\"", "null", "boolean `true`", "floating point `1.5`", "map", "sequence".
// A string is quoted as Rust's `{:?}` does (base::debug_quoted), or in the
// lenient mode as JSON text ("string \"a\\u0001\"").
std::string describe(const Cursor& c, const JsonEvent& event);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_spellings(std::span<const std::string_view> spellings);

std::unexpected<Error> invalid_type(Cursor& c, const JsonEvent& found, std::string_view expected);
std::unexpected<Error> invalid_value(Cursor& c, const JsonEvent& found, std::string_view expected);
std::unexpected<Error> unknown_variant(Cursor& c, const JsonEvent& found, std::span<const std::string_view> spellings);
std::unexpected<Error> missing_field(Cursor& c, std::size_t end, std::string_view key);
std::unexpected<Error> duplicate_field(Cursor& c, std::size_t end, std::string_view key);
std::unexpected<Error> invalid_length(Cursor& c, std::size_t end, std::size_t length, std::string_view record,
                                      std::size_t fields);

Status read_value(Cursor& c, std::string& out);
Status read_value(Cursor& c, bool& out);
Status read_value(Cursor& c, std::uint32_t& out);
Status read_value(Cursor& c, std::uint64_t& out);
Status read_value(Cursor& c, std::int32_t& out);
// Any number ("f64").
Status read_value(Cursor& c, double& out);
// RFC 3339 text with any offset.
Status read_value(Cursor& c, NanoTime& out);
// Any value; objects keep the last of two equal keys.
Status read_value(Cursor& c, Json& out);
// An object only.
Status read_value(Cursor& c, Json::object_t& out);
// An object of strings; the last of two equal names wins.
Status read_value(Cursor& c, std::map<std::string, std::string>& out);

// The events of a parsed value, nested at most `max_depth` levels.
template <typename J>
Result<std::vector<JsonEvent>> events_of(const J& value, std::size_t max_depth);

// ---- Writing ----

// Receives a record as it is written: to text or to a JSON value.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void begin_object() = 0;
    virtual void key(std::string_view key) = 0;
    virtual void end_object() = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    virtual void string(std::string_view value) = 0;
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void unsigned_number(std::uint64_t value) = 0;
    virtual void signed_number(std::int64_t value) = 0;
    virtual void value(const Json& value) = 0;  // a free value, objects in byte order of their keys
};

// Compact text, or the pretty layout of two spaces a level.
class TextSink final : public Sink {
public:
    explicit TextSink(bool pretty) : pretty_(pretty) { out_.reserve(1024); }
    void begin_object() override;
    void key(std::string_view key) override;
    void end_object() override;
    void begin_array() override;
    void end_array() override;
    void string(std::string_view value) override;
    void null() override;
    void boolean(bool value) override;
    void unsigned_number(std::uint64_t value) override;
    void signed_number(std::int64_t value) override;
    void value(const Json& value) override;
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void open(char bracket);
    void shut(char bracket);
    void newline(std::size_t depth);

    bool pretty_;
    bool after_key_ = false;
    std::vector<bool> has_items_;  // one per open container
    std::string out_;
};

// A JSON value (objects in byte order of their keys).
class ValueSink final : public Sink {
public:
    void begin_object() override { stack_.push_back(place(Json::object())); }
    void key(std::string_view key) override { key_.assign(key); }
    void end_object() override { stack_.pop_back(); }
    void begin_array() override { stack_.push_back(place(Json::array())); }
    void end_array() override { stack_.pop_back(); }
    void string(std::string_view value) override { place(Json(std::string(value))); }
    void null() override { place(Json()); }
    void boolean(bool value) override { place(Json(value)); }
    void unsigned_number(std::uint64_t value) override { place(Json(value)); }
    void signed_number(std::int64_t value) override { place(Json(value)); }
    void value(const Json& value) override { place(Json(value)); }
    Json take() { return std::move(root_); }

private:
    Json* place(Json value);

    Json root_;
    std::vector<Json*> stack_;
    std::string key_;
};

void write_value(Sink& s, const std::string& value);
void write_value(Sink& s, bool value);
void write_value(Sink& s, std::uint32_t value);
void write_value(Sink& s, std::uint64_t value);
void write_value(Sink& s, std::int32_t value);
void write_value(Sink& s, double value);
// RFC 3339 in UTC with `Z`.
void write_value(Sink& s, const NanoTime& value);
void write_value(Sink& s, const Json& value);
void write_value(Sink& s, const Json::object_t& value);
void write_value(Sink& s, const std::map<std::string, std::string>& value);

// ---- Field tables ----

// Reading: Required refuses a missing key; Optional gives none (or the
// default) for a missing key and none for null (the member is a
// std::optional); Defaulted gives the default for a missing key and refuses
// null as a value of the wrong type (unless the member is a std::optional).
// In the lenient mode a positional array may leave off only Defaulted fields.
// (The same rules as the member readers of json_members.hpp.)
using Presence = ::quorvane::base::Presence;
// Writing: Always (an optional without value as null), or left out when the
// member is none, empty, false or its enumeration's first value.
enum class Output : std::uint8_t { Always, OmitWhenAbsent };

// Short names for the tables.
inline constexpr Presence Req = Presence::Required;
inline constexpr Presence Opt = Presence::Optional;
inline constexpr Presence Def = Presence::Defaulted;
inline constexpr Output Omit = Output::OmitWhenAbsent;

// One field of a record's table. `read` and `write` are the way of events
// (read_text, read_parsed, read_lenient, write_text, write_json_value);
// `read_member` and `write_member` the way of a parsed object in the
// table's order (read_members, to_ordered_json). A pointer is empty when the
// member's type has no reader that way; an entry point of that way does not
// compile for the record then.
template <typename R>
struct Field {
    std::string_view key;
    Presence presence;
    Output output;
    Status (*read)(Cursor&, R&);
    void (*write)(Sink&, const R&);
    bool (*absent)(const R&);
    // A second key read as this field (never written); giving both fails
    // with "duplicate field" naming `key`. (The way of events only.)
    std::string_view alias = {};
    Status (*read_member)(const OrderedJson& object, std::string_view key, Presence presence, R& out) = nullptr;
    void (*write_member)(OrderedJson& object, std::string_view key, const R& record) = nullptr;
    // Which ways the pointers above are set for (kept beside them, as a
    // constant expression cannot always compare a function's address).
    bool reads_events = false;
    bool reads_members = false;

    constexpr Field also_named(std::string_view other) const {
        Field out = *this;
        out.alias = other;
        return out;
    }
};

template <typename>
struct MemberTraits;
template <typename R, typename T>
struct MemberTraits<T R::*> {
    using Record = R;
    using Value = T;
};

template <typename T>
bool is_absent(const std::optional<T>& v) {
    return !v.has_value();
}
template <typename T>
bool is_absent(const std::vector<T>& v) {
    return v.empty();
}
template <typename K, typename V>
bool is_absent(const std::map<K, V>& v) {
    return v.empty();
}
inline bool is_absent(bool v) { return !v; }
template <typename E>
requires std::is_enum_v<E>
bool is_absent(const E& v) { return v == E{}; }
template <typename T>
bool is_absent(const T&) {
    return false;
}

// Specialised in record_forms.hpp:
//   RecordForm<R>: `expecting` ("struct Origin"), `array_minimum` (the
//     shortest positional array; all fields when left out, and not used in
//     the lenient mode), `fields`;
//   TaggedForm<V>: `expecting`, `tag`, `spellings` (one per alternative, in order);
//   EnumForm<E>: `expecting` ("enum OverlapPolicy"), `spellings` (one per value, in order).
template <typename R>
struct RecordForm;
template <typename V>
struct TaggedForm;
template <typename E>
struct EnumForm;

template <typename R>
concept PlainRecord = requires {
    RecordForm<R>::fields;
};
template <typename V>
concept TaggedRecord = requires {
    TaggedForm<V>::tag;
};
template <typename E>
concept Enumeration = requires {
    EnumForm<E>::spellings;
};

template <typename F>
std::size_t find_spelling(const F& spellings, std::string_view text) {
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        if (spellings[i] == text) return i;
    }
    return kNone;
}

// -- which way a member's type can be read --

template <typename T>
struct OptionalOf : std::false_type {};
template <typename T>
struct OptionalOf<std::optional<T>> : std::true_type {};
template <typename T>
struct VectorOf : std::false_type {};
template <typename T, typename A>
struct VectorOf<std::vector<T, A>> : std::true_type {};

// An object of strings read in its own order (json_members.hpp's string_map).
using StringPairs = std::vector<std::pair<std::string, std::string>>;

template <PlainRecord R>
constexpr bool all_event_readable() {
    for (const auto& f : RecordForm<R>::fields) {
        if (!f.reads_events) return false;
    }
    return true;
}

template <PlainRecord R>
constexpr bool all_member_readable() {
    for (const auto& f : RecordForm<R>::fields) {
        if (!f.reads_members) return false;
    }
    return true;
}

template <typename T>
constexpr bool event_readable() {
    if constexpr (OptionalOf<T>::value || VectorOf<T>::value)
        return event_readable<typename T::value_type>();
    else if constexpr (PlainRecord<T>)
        return all_event_readable<T>();
    else if constexpr (TaggedRecord<T> || Enumeration<T>)
        return true;
    else
        return requires(Cursor & c, T & t) { read_value(c, t); };
}

template <typename T>
constexpr bool member_readable() {
    if constexpr (std::is_same_v<T, StringPairs>)
        return true;
    else if constexpr (OptionalOf<T>::value || VectorOf<T>::value)
        return member_readable<typename T::value_type>();
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                       std::is_same_v<T, OrderedJson>)
        return true;
    else if constexpr (std::is_integral_v<T>)
        return sizeof(T) >= 2 && (std::is_unsigned_v<T> || sizeof(T) == 8);
    else if constexpr (Enumeration<T>)
        return true;
    else if constexpr (PlainRecord<T>)
        return all_member_readable<T>();
    else
        return false;
}

// ---- A parsed object, in the table's order ----
//
// The second way through a table: over an object parsed already (by
// read_record, net::json_record or parse_json_checked, its values placed
// while a JsonDecodeSession is open), one field after another in the order
// of the table, each by the member readers of json_members.hpp. So the first
// fault in the table's order is the one refused, in their words and places
// ("images[0].mime_type: invalid type: integer `5`, expected a string at
// line 1 column 40"), and a nested record that is not an object is
// "invalid type: …, expected struct X". A member absent (or null, when the
// field is Optional) keeps the record's default; a std::optional becomes
// none. Writing gives an OrderedJson with the keys in the table's order.
//
// A field may bring its own reader, `Result<T>(const OrderedJson& object,
// std::string_view key)` (it applies the presence itself), and its own
// writer, `OrderedJson(const T& value)`:
//   field<&ImageRecord::seed, read_seed>("seed", Opt, Omit)
// The readers several records share are below (member_field,
// unsigned_member, listed_strings).

Status read_member_value(const OrderedJson& value, const std::string& path, std::string& out);
Status read_member_value(const OrderedJson& value, const std::string& path, bool& out);
// Any number ("f64").
Status read_member_value(const OrderedJson& value, const std::string& path, double& out);
// Any value, its places kept.
Status read_member_value(const OrderedJson& value, const std::string& path, OrderedJson& out);
Status read_member_value(const OrderedJson& value, const std::string& path, StringPairs& out);

// u16, u32, u64 or i64, worded as integer_value.
template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Status
    read_member_value(const OrderedJson& value, const std::string& path, T& out) {
    out = QV_TRY(integer_value<T>(value, path));
    return {};
}

template <Enumeration E>
Status read_member_value(const OrderedJson& value, const std::string& path, E& out) {
    const auto& spellings = EnumForm<E>::spellings;
    const std::size_t index =
        QV_TRY(word_value(value, path, std::span<const std::string_view>(spellings), EnumForm<E>::expecting));
    out = static_cast<E>(index);
    return {};
}

template <PlainRecord R>
Status read_members_into(const OrderedJson& object, R& out);

template <PlainRecord R>
Status read_member_value(const OrderedJson& value, const std::string&, R& out) {
    if (!value.is_object()) return std::unexpected(::quorvane::base::invalid_type(value, RecordForm<R>::expecting));
    return read_members_into(value, out);
}

template <typename T>
Status read_member_value(const OrderedJson& value, const std::string& path, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    return read_member_value(value, path, out.emplace());
}

template <typename T>
Status read_member_value(const OrderedJson& value, const std::string& path, std::vector<T>& out) {
    if (!value.is_array()) return std::unexpected(member_type_error(value, "a sequence", path));
    out.clear();
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
        QV_TRY(read_member_value(value[i], path + "[" + std::to_string(i) + "]", out.emplace_back()));
    return {};
}

// The member `key` of `object` by the presence rules, into `out`.
template <typename T>
Status read_member_field(const OrderedJson& object, std::string_view key, Presence presence, T& out) {
    const OrderedJson* member = QV_TRY(find_member_as(object, key, presence));
    if (!member) {
        if constexpr (OptionalOf<T>::value) out.reset();
        return {};
    }
    return read_member_value(*member, json_member_path(object, key), out);
}

// The member `key` of `object` as a field of type T reads it, for a field's
// own reader that goes on from there (a word of its own, a record read from
// the copy): a member not given (absent, or null when optional) is T's
// default.
template <typename T>
Result<T> member_field(const OrderedJson& object, std::string_view key, Presence presence) {
    T out{};
    QV_TRY(read_member_field(object, key, presence, out));
    return out;
}

// A required list of strings whose element of another kind is refused by
// its value alone: placed, but without the list's path ("invalid type:
// integer `5`, expected a string at line 1 column 12"), as the records
// that read their lists so always answered.
inline Result<std::vector<std::string>> listed_strings(const OrderedJson& object, std::string_view key) {
    const OrderedJson* list = QV_TRY(find_member_as(object, key, Presence::Required));
    if (!list->is_array())
        return std::unexpected(member_type_error(*list, "a sequence", json_member_path(object, key)));
    std::vector<std::string> out;
    out.reserve(list->size());
    for (const OrderedJson& item : *list) {
        if (!item.is_string()) return std::unexpected(::quorvane::base::invalid_type(item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A whole number from 0 in the unsigned reader's words rather than by its
// width ("invalid type: integer `-1`, expected an unsigned integer"; past
// T's range "invalid value: integer `N`, expected an integer up to M"), for
// the records that always refused their counts and times so. As a field's
// own reader: required; `_or_zero`, absent is 0 (null refused); optional,
// absent or null is none.
template <typename T = std::uint64_t>
requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>) Result<T> unsigned_member(const OrderedJson& object,
                                                                                      std::string_view key) {
    return static_cast<T>(QV_TRY(required_unsigned(object, key, std::numeric_limits<T>::max())));
}

template <typename T>
Result<T> unsigned_member_or_zero(const OrderedJson& object, std::string_view key) {
    if (!object.contains(key)) return T{0};
    return unsigned_member<T>(object, key);
}

template <typename T>
Result<std::optional<T>> optional_unsigned_member(const OrderedJson& object, std::string_view key) {
    if (!present_member(object, key)) return std::nullopt;
    return std::optional<T>(QV_TRY(unsigned_member<T>(object, key)));
}

inline OrderedJson write_member_value(const std::string& value) { return OrderedJson(value); }
inline OrderedJson write_member_value(bool value) { return OrderedJson(value); }
inline OrderedJson write_member_value(double value) { return OrderedJson(value); }
inline OrderedJson write_member_value(const OrderedJson& value) { return value; }
OrderedJson write_member_value(const StringPairs& value);

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) OrderedJson write_member_value(T value) {
    return OrderedJson(value);
}

template <Enumeration E>
OrderedJson write_member_value(E value) {
    return OrderedJson(std::string(EnumForm<E>::spellings[static_cast<std::size_t>(value)]));
}

template <PlainRecord R>
OrderedJson to_ordered_json(const R& record);

template <PlainRecord R>
OrderedJson write_member_value(const R& record) {
    return to_ordered_json(record);
}

template <typename T>
OrderedJson write_member_value(const std::optional<T>& value) {
    return value ? write_member_value(*value) : OrderedJson(nullptr);
}

template <typename T>
OrderedJson write_member_value(const std::vector<T>& values) {
    OrderedJson out = OrderedJson::array();
    for (const T& value : values) out.push_back(write_member_value(value));
    return out;
}

// -- a table's fields --

// The field of `Member`: read and written both ways by the readers and
// writers of its type, or by `Read` when one is given — of events
// (`Status(Cursor&, T&)`, a value of a form of its own) or of a parsed
// object (`Result<T>(const OrderedJson&, std::string_view key)`) — and in
// the way of a parsed object by `Write` (`OrderedJson(const T&)`) when one
// is given.
template <auto Member, auto Read = nullptr, auto Write = nullptr>
constexpr Field<typename MemberTraits<decltype(Member)>::Record> field(std::string_view key, Presence presence,
                                                                       Output output = Output::Always) {
    using R = typename MemberTraits<decltype(Member)>::Record;
    using T = typename MemberTraits<decltype(Member)>::Value;
    constexpr bool own_reader = !std::is_null_pointer_v<decltype(Read)>;
    constexpr bool reads_events = [] {
        if constexpr (own_reader)
            return std::is_invocable_v<decltype(Read), Cursor&, T&>;
        else
            return event_readable<T>();
    }();
    constexpr bool reads_members = [] {
        if constexpr (own_reader)
            return std::is_invocable_v<decltype(Read), const OrderedJson&, std::string_view>;
        else
            return member_readable<T>();
    }();
    static_assert(!own_reader || reads_events || reads_members,
                  "a field's reader reads events or a member of a parsed object");
    Field<R> f{key, presence, output, nullptr, nullptr, [](const R& r) { return is_absent(r.*Member); }};
    if constexpr (reads_events) {
        f.read = [](Cursor& c, R& r) -> Status {
            if constexpr (own_reader)
                return Read(c, r.*Member);
            else
                return read_value(c, r.*Member);
        };
        f.write = [](Sink& s, const R& r) { write_value(s, r.*Member); };
        f.reads_events = true;
    }
    if constexpr (reads_members) {
        f.read_member = [](const OrderedJson& object, std::string_view name, Presence p, R& r) -> Status {
            if constexpr (own_reader) {
                auto value = Read(object, name);
                if (!value) return std::unexpected(std::move(value).error());
                r.*Member = std::move(*value);
                return {};
            } else {
                return read_member_field(object, name, p, r.*Member);
            }
        };
    }
    if constexpr (!std::is_null_pointer_v<decltype(Write)>) {
        f.write_member = [](OrderedJson& object, std::string_view name, const R& r) {
            object[std::string(name)] = Write(r.*Member);
        };
    } else if constexpr (member_readable<T>()) {
        f.write_member = [](OrderedJson& object, std::string_view name, const R& r) {
            object[std::string(name)] = write_member_value(r.*Member);
        };
    }
    f.reads_members = reads_members && (!std::is_null_pointer_v<decltype(Write)> || member_readable<T>());
    return f;
}

// The fields of R from `object` in the table's order (`object` is not
// checked to be one: a caller that has not, reads with read_record_object).
template <PlainRecord R>
Status read_members_into(const OrderedJson& object, R& out) {
    static_assert(all_member_readable<R>(), "every field of the record reads from a parsed object");
    for (const auto& f : RecordForm<R>::fields) QV_TRY(f.read_member(object, f.key, f.presence, out));
    return {};
}

template <PlainRecord R>
Result<R> read_members(const OrderedJson& object) {
    R record{};
    QV_TRY(read_members_into(object, record));
    return record;
}

// A record from a parsed value that must be an object ("invalid type: …,
// expected struct X" otherwise).
template <PlainRecord R>
Result<R> read_record_object(const OrderedJson& value) {
    if (!value.is_object()) return std::unexpected(::quorvane::base::invalid_type(value, RecordForm<R>::expecting));
    return read_members<R>(value);
}

// The fields of R into `object`, in the table's order; an OmitWhenAbsent
// field without a value is left out, an optional without one is null.
template <PlainRecord R>
void write_members(OrderedJson& object, const R& record) {
    static_assert(all_member_readable<R>(), "every field of the record writes to a parsed object");
    for (const auto& f : RecordForm<R>::fields) {
        if (f.output == Output::OmitWhenAbsent && f.absent(record)) continue;
        f.write_member(object, f.key, record);
    }
}

template <PlainRecord R>
OrderedJson to_ordered_json(const R& record) {
    OrderedJson object = OrderedJson::object();
    write_members(object, record);
    return object;
}

// -- generic readers --

template <typename T>
Status read_value(Cursor& c, std::optional<T>& out) {
    if (c.peek().kind == EventKind::Null) {
        out.reset();
        c.advance();
        return {};
    }
    return read_value(c, out.emplace());
}

template <typename T>
Status read_value(Cursor& c, std::vector<T>& out) {
    JsonEvent& open = c.peek();
    if (open.kind != EventKind::BeginArray) return invalid_type(c, open, "a sequence");
    out.clear();
    c.advance();
    while (c.peek().kind != EventKind::EndArray) {
        const PathStep step(c, c.naming_member() ? "[" + std::to_string(out.size()) + "]" : std::string());
        QV_TRY(read_value(c, out.emplace_back()));
    }
    c.advance();
    return {};
}

template <Enumeration E>
Status read_value(Cursor& c, E& out) {
    constexpr const auto& spellings = EnumForm<E>::spellings;
    JsonEvent& e = c.peek();
    const JsonEvent* name = nullptr;
    if (e.kind == EventKind::String) {
        name = &e;
    } else if (e.kind == EventKind::BeginObject && e.close == c.position() + 3) {
        // {"allow": null}: a value named by the one key of an object.
        JsonEvent& unit = c.at(c.position() + 2);
        if (unit.kind != EventKind::Null) return invalid_type(c, unit, "unit variant");
        name = &c.at(c.position() + 1);
    } else {
        return invalid_type(c, e, EnumForm<E>::expecting);
    }
    const std::size_t index = find_spelling(spellings, name->text);
    if (index == kNone) return unknown_variant(c, *name, spellings);
    out = static_cast<E>(index);
    c.skip_value();
    return {};
}

template <typename R>
std::size_t find_field(std::string_view key) {
    constexpr const auto& fields = RecordForm<R>::fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key || (!fields[i].alias.empty() && fields[i].alias == key)) return i;
    }
    return kNone;
}

// The members of an object, by the table of R; `skip` names a key that is
// not R's (a tag).
template <PlainRecord R>
Status read_object(Cursor& c, R& out, std::string_view skip) {
    constexpr const auto& fields = RecordForm<R>::fields;
    static_assert(fields.size() <= 32);
    static_assert(all_event_readable<R>(), "every field of the record reads from events");
    c.advance();  // {
    std::uint32_t seen = 0;
    while (c.peek().kind == EventKind::Key) {
        JsonEvent& key = c.peek();
        c.advance();
        const std::size_t index = key.text == skip ? kNone : find_field<R>(key.text);
        if (index == kNone) {
            c.skip_value();
            continue;
        }
        if (seen & (1u << index)) return duplicate_field(c, key.end, fields[index].key);
        seen |= 1u << index;
        const PathStep step(c, c.naming_member() ? std::string(fields[index].key) : std::string());
        QV_TRY(fields[index].read(c, out));
    }
    const std::size_t end = c.peek().end;
    c.advance();  // }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!(seen & (1u << i)) && fields[i].presence == Presence::Required)
            return missing_field(c, end, fields[i].key);
    }
    return {};
}

template <PlainRecord R>
constexpr std::size_t array_minimum() {
    if constexpr (requires { RecordForm<R>::array_minimum; })
        return RecordForm<R>::array_minimum;
    else
        return RecordForm<R>::fields.size();
}

// The lenient positional form: the elements are read in table order; when
// they run out, the first field left off that takes no default is refused by
// its index ("invalid length 2, expected struct X with 9 elements"); elements
// beyond the fields are not looked at ("invalid length 7, expected fewer
// elements in array").
template <PlainRecord R>
Status read_positional_lenient(Cursor& c, R& out) {
    constexpr const auto& fields = RecordForm<R>::fields;
    c.advance();  // [
    std::size_t count = 0;
    for (; count < fields.size() && c.peek().kind != EventKind::EndArray; ++count) QV_TRY(fields[count].read(c, out));
    std::size_t length = count;
    while (c.peek().kind != EventKind::EndArray) {
        c.skip_value();
        ++length;
    }
    const std::size_t end = c.peek().end;
    c.advance();  // ]
    for (std::size_t i = count; i < fields.size(); ++i) {
        if (fields[i].presence != Presence::Defaulted)
            return invalid_length(c, end, i, RecordForm<R>::expecting, fields.size());
    }
    if (length > fields.size())
        return c.refuse(end, "invalid length " + std::to_string(length) + ", expected fewer elements in array");
    return {};
}

// The values of R's fields in table order, as an array.
template <PlainRecord R>
Status read_positional(Cursor& c, R& out) {
    if (c.lenient()) return read_positional_lenient(c, out);
    constexpr const auto& fields = RecordForm<R>::fields;
    c.advance();  // [
    std::size_t count = 0;
    while (c.peek().kind != EventKind::EndArray) {
        if (count < fields.size())
            QV_TRY(fields[count].read(c, out));
        else
            c.skip_value();
        ++count;
    }
    const std::size_t end = c.peek().end;
    c.advance();  // ]
    if (count < array_minimum<R>() || count > fields.size())
        return invalid_length(c, end, count, RecordForm<R>::expecting, fields.size());
    return {};
}

template <PlainRecord R>
Status read_value(Cursor& c, R& out) {
    JsonEvent& e = c.peek();
    if (e.kind == EventKind::BeginObject) return read_object(c, out, {});
    if (e.kind == EventKind::BeginArray) return read_positional(c, out);
    return invalid_type(c, e, RecordForm<R>::expecting);
}

template <TaggedRecord V, std::size_t... I>
Status read_alternative(Cursor& c, V& out, std::size_t index, std::index_sequence<I...>) {
    Status result;
    (void)((index == I ? (result = read_object(c, out.template emplace<I>(), TaggedForm<V>::tag), true) : false) ||
           ...);
    return result;
}

template <TaggedRecord V>
Status read_value(Cursor& c, V& out) {
    using Form = TaggedForm<V>;
    const std::size_t begin = c.position();
    JsonEvent& open = c.peek();
    if (open.kind != EventKind::BeginObject) return invalid_type(c, open, Form::expecting);
    const std::size_t close = open.close;
    std::size_t tag_value = kNone;
    for (std::size_t i = begin + 1; i < close; i = c.after(i + 1)) {
        JsonEvent& key = c.at(i);
        if (key.text != Form::tag) continue;
        if (tag_value != kNone) return duplicate_field(c, key.end, Form::tag);
        tag_value = i + 1;
    }
    Pin pin(c, c.at(close).end);
    if (tag_value == kNone) return missing_field(c, c.at(close).end, Form::tag);
    JsonEvent& tag = c.at(tag_value);
    if (tag.kind != EventKind::String) return invalid_type(c, tag, "variant identifier");
    const std::size_t index = find_spelling(Form::spellings, tag.text);
    if (index == kNone) return unknown_variant(c, tag, Form::spellings);
    return read_alternative(c, out, index, std::make_index_sequence<std::variant_size_v<V>>{});
}

// -- generic writers --

template <typename T>
void write_value(Sink& s, const std::optional<T>& value) {
    if (value)
        write_value(s, *value);
    else
        s.null();
}

template <typename T>
void write_value(Sink& s, const std::vector<T>& values) {
    s.begin_array();
    for (const T& v : values) write_value(s, v);
    s.end_array();
}

template <Enumeration E>
void write_value(Sink& s, E value) {
    s.string(EnumForm<E>::spellings[static_cast<std::size_t>(value)]);
}

template <PlainRecord R>
void write_fields(Sink& s, const R& record) {
    static_assert(all_event_readable<R>(), "every field of the record writes to a sink");
    for (const auto& f : RecordForm<R>::fields) {
        if (f.output == Output::OmitWhenAbsent && f.absent(record)) continue;
        s.key(f.key);
        f.write(s, record);
    }
}

template <PlainRecord R>
void write_value(Sink& s, const R& record) {
    s.begin_object();
    write_fields(s, record);
    s.end_object();
}

template <TaggedRecord V>
void write_value(Sink& s, const V& value) {
    s.begin_object();
    s.key(TaggedForm<V>::tag);
    s.string(TaggedForm<V>::spellings[value.index()]);
    std::visit([&s](const auto& alternative) { write_fields(s, alternative); }, value);
    s.end_object();
}

// ---- Entry points ----

// Reads a record from text nested at most `max_depth` levels; refusals end
// with " at line L column C", and with `naming_member` start with the path of
// the member they are about ("execution.timeout_secs: ...", "triggers[0]").
template <typename R>
Result<R> read_text(std::string_view text, std::size_t max_depth, bool naming_member = false) {
    auto events = QV_TRY(parse_json_events(text, max_depth));
    Cursor cursor(events, text, true);
    cursor.set_naming_member(naming_member);
    R record{};
    QV_TRY(read_value(cursor, record));
    return record;
}

// Reads a record from a parsed value (no places in the refusals).
template <typename R, typename J>
Result<R> read_parsed(const J& value, std::size_t max_depth) {
    auto events = QV_TRY(events_of(value, max_depth));
    Cursor cursor(events, {}, false);
    R record{};
    QV_TRY(read_value(cursor, record));
    return record;
}

// Reads a record leniently from a parsed value (no places in the refusals):
// keys in the value's own order (ascending byte order for nlohmann::json),
// keys naming no field skipped, aliases, the lenient positional form, and
// strings in refusals as JSON text. The value is not limited in depth; the
// readers walk free values without recursion.
template <typename R, typename J>
Result<R> read_lenient(const J& value) {
    auto events = QV_TRY(events_of(value, kNone));
    Cursor cursor(events, {}, false);
    cursor.set_lenient(true);
    R record{};
    QV_TRY(read_value(cursor, record));
    return record;
}

template <typename R>
std::string write_text(const R& record, bool pretty) {
    TextSink sink(pretty);
    write_value(sink, record);
    return sink.take();
}

template <typename R>
Json write_json_value(const R& record) {
    ValueSink sink;
    write_value(sink, record);
    return sink.take();
}

}  // namespace quorvane::base::form
