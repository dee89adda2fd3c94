#include "quorvane/base/record_form.hpp"

#include <charconv>
#include <limits>

#include "quorvane/base/json_events.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"

namespace quorvane::base::form {

// ---- Reading ----

std::unexpected<Error> Cursor::refuse(std::size_t end, std::string message) const {
    if (naming_member_ && !path_.empty()) {
        std::string path;
        for (const auto& segment : path_) path += (path.empty() || segment.starts_with('[') ? "" : ".") + segment;
        message = path + ": " + message;
    }
    if (located_) message += json_location_suffix(text_, pinned_.value_or(end));
    return std::unexpected(Error(Error::Kind::InvalidInput, std::move(message)));
}

std::string describe(const Cursor& c, const JsonEvent& event) {
    switch (event.kind) {
        case EventKind::Null: return "null";
        case EventKind::Boolean: return event.boolean ? "boolean `true`" : "boolean `false`";
        case EventKind::Integer: return "integer `" + std::to_string(event.integer) + "`";
        case EventKind::Unsigned: return "integer `" + std::to_string(event.unsigned_integer) + "`";
        case EventKind::Float: return "floating point `" + Json(event.floating).dump() + "`";
        case EventKind::String:
            return "string " + (c.lenient() ? Json(event.text).dump(-1, ' ', false, Json::error_handler_t::replace)
                                            : debug_quoted(event.text));
        case EventKind::BeginObject: return "map";
        case EventKind::BeginArray: return "sequence";
        default: return "unexpected end";
    }
}

std::string expected_spellings(std::span<const std::string_view> spellings) {
    auto quoted = [](std::string_view s) { return "`" + std::string(s) + "`"; };
    switch (spellings.size()) {
        case 0: return "there are no variants";
        case 1: return quoted(spellings[0]);
        case 2: return quoted(spellings[0]) + " or " + quoted(spellings[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < spellings.size(); ++i) {
                if (i) out += ", ";
                out += quoted(spellings[i]);
            }
            return out;
        }
    }
}

std::unexpected<Error> invalid_type(Cursor& c, const JsonEvent& found, std::string_view expected) {
    return c.refuse(found.end, "invalid type: " + describe(c, found) + ", expected " + std::string(expected));
}

std::unexpected<Error> invalid_value(Cursor& c, const JsonEvent& found, std::string_view expected) {
    return c.refuse(found.end, "invalid value: " + describe(c, found) + ", expected " + std::string(expected));
}

std::unexpected<Error> unknown_variant(Cursor& c, const JsonEvent& found, std::span<const std::string_view> spellings) {
    return c.refuse(found.end, "unknown variant `" + found.text + "`, expected " + expected_spellings(spellings));
}

std::unexpected<Error> missing_field(Cursor& c, std::size_t end, std::string_view key) {
    return c.refuse(end, "missing field `" + std::string(key) + "`");
}

std::unexpected<Error> duplicate_field(Cursor& c, std::size_t end, std::string_view key) {
    return c.refuse(end, "duplicate field `" + std::string(key) + "`");
}

std::unexpected<Error> invalid_length(Cursor& c, std::size_t end, std::size_t length, std::string_view record,
                                      std::size_t fields) {
    return c.refuse(end, "invalid length " + std::to_string(length) + ", expected " + std::string(record) + " with " +
                             std::to_string(fields) + (fields == 1 ? " element" : " elements"));
}

Status read_value(Cursor& c, std::string& out) {
    JsonEvent& e = c.peek();
    if (e.kind != EventKind::String) return invalid_type(c, e, "a string");
    out = std::move(e.text);
    c.advance();
    return {};
}

Status read_value(Cursor& c, bool& out) {
    JsonEvent& e = c.peek();
    if (e.kind != EventKind::Boolean) return invalid_type(c, e, "a boolean");
    out = e.boolean;
    c.advance();
    return {};
}

namespace {

// A whole number within [min, max]; `name` is the expectation ("u32").
template <typename T>
Status read_integer(Cursor& c, T& out, std::string_view name) {
    JsonEvent& e = c.peek();
    if (e.kind == EventKind::Unsigned) {
        if (e.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return invalid_value(c, e, name);
        out = static_cast<T>(e.unsigned_integer);
    } else if (e.kind == EventKind::Integer) {
        if constexpr (std::is_unsigned_v<T>) {
            return invalid_value(c, e, name);
        } else {
            if (e.integer < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return invalid_value(c, e, name);
            out = static_cast<T>(e.integer);
        }
    } else {
        return invalid_type(c, e, name);
    }
    c.advance();
    return {};
}

}  // namespace

Status read_value(Cursor& c, std::uint32_t& out) { return read_integer(c, out, "u32"); }
Status read_value(Cursor& c, std::uint64_t& out) { return read_integer(c, out, "u64"); }
Status read_value(Cursor& c, std::int32_t& out) { return read_integer(c, out, "i32"); }

Status read_value(Cursor& c, double& out) {
    JsonEvent& e = c.peek();
    switch (e.kind) {
        case EventKind::Unsigned: out = static_cast<double>(e.unsigned_integer); break;
        case EventKind::Integer: out = static_cast<double>(e.integer); break;
        case EventKind::Float: out = e.floating; break;
        default: return invalid_type(c, e, "f64");
    }
    c.advance();
    return {};
}

Status read_value(Cursor& c, NanoTime& out) {
    JsonEvent& e = c.peek();
    if (e.kind != EventKind::String) return invalid_type(c, e, "an RFC 3339 date-time string");
    auto parsed = parse_rfc3339_nanos(e.text);
    if (!parsed) return c.refuse(e.end, parsed.error().message);
    out = *parsed;
    c.advance();
    return {};
}

Status read_value(Cursor& c, Json& out) {
    // Built without recursion: the events are already limited in depth, but
    // a free value is the one place where they may nest deeply.
    const std::size_t last = c.after(c.position());
    std::vector<Json*> open;
    std::string key;
    auto place = [&](Json value) -> Json* {
        if (open.empty()) {
            out = std::move(value);
            return &out;
        }
        Json& parent = *open.back();
        if (auto* object = parent.get_ptr<Json::object_t*>()) {
            auto [at, inserted] = object->insert_or_assign(std::move(key), std::move(value));
            return &at->second;
        }
        auto& array = *parent.get_ptr<Json::array_t*>();
        array.push_back(std::move(value));
        return &array.back();
    };
    for (std::size_t i = c.position(); i < last; ++i) {
        JsonEvent& e = c.at(i);
        switch (e.kind) {
            case EventKind::BeginObject: open.push_back(place(Json::object())); break;
            case EventKind::BeginArray: open.push_back(place(Json::array())); break;
            case EventKind::EndObject:
            case EventKind::EndArray: open.pop_back(); break;
            case EventKind::Key: key = std::move(e.text); break;
            case EventKind::String: place(Json(std::move(e.text))); break;
            case EventKind::Null: place(Json()); break;
            case EventKind::Boolean: place(Json(e.boolean)); break;
            case EventKind::Integer: place(Json(e.integer)); break;
            case EventKind::Unsigned: place(Json(e.unsigned_integer)); break;
            case EventKind::Float: place(Json(e.floating)); break;
        }
    }
    c.seek(last);
    return {};
}

Status read_value(Cursor& c, Json::object_t& out) {
    JsonEvent& e = c.peek();
    if (e.kind != EventKind::BeginObject) return invalid_type(c, e, "a map");
    Json value;
    QV_TRY(read_value(c, value));
    out = std::move(*value.get_ptr<Json::object_t*>());
    return {};
}

Status read_value(Cursor& c, std::map<std::string, std::string>& out) {
    JsonEvent& e = c.peek();
    if (e.kind != EventKind::BeginObject) return invalid_type(c, e, "a map");
    out.clear();
    c.advance();
    while (c.peek().kind == EventKind::Key) {
        std::string name = std::move(c.peek().text);
        c.advance();
        std::string value;
        QV_TRY(read_value(c, value));
        out.insert_or_assign(std::move(name), std::move(value));
    }
    c.advance();
    return {};
}

template <typename J>
Result<std::vector<JsonEvent>> events_of(const J& value, std::size_t max_depth) {
    std::vector<JsonEvent> out;
    struct Frame {
        const J* node;
        typename J::const_iterator next;
        std::size_t begin;
    };
    std::vector<Frame> open;
    auto push = [&out](EventKind kind) -> JsonEvent& {
        JsonEvent& e = out.emplace_back();
        e.kind = kind;
        return e;
    };
    // Adds the events of `v`, or opens it; false when it would nest too deep.
    auto emit = [&](const J& v) {
        switch (v.type()) {
            case nlohmann::json::value_t::object:
            case nlohmann::json::value_t::array:
                if (open.size() >= max_depth) return false;
                push(v.is_object() ? EventKind::BeginObject : EventKind::BeginArray);
                open.push_back(Frame{&v, v.cbegin(), out.size() - 1});
                return true;
            case nlohmann::json::value_t::string:
                push(EventKind::String).text = v.template get_ref<const std::string&>();
                return true;
            case nlohmann::json::value_t::boolean:
                push(EventKind::Boolean).boolean = v.template get<bool>();
                return true;
            case nlohmann::json::value_t::number_integer: {
                const auto n = v.template get<std::int64_t>();
                push(n < 0 ? EventKind::Integer : EventKind::Unsigned).integer = n;
                return true;
            }
            case nlohmann::json::value_t::number_unsigned:
                push(EventKind::Unsigned).unsigned_integer = v.template get<std::uint64_t>();
                return true;
            case nlohmann::json::value_t::number_float:
                push(EventKind::Float).floating = v.template get<double>();
                return true;
            default:  // null, and what JSON text cannot hold (binary, discarded)
                push(EventKind::Null);
                return true;
        }
    };
    auto too_deep = [max_depth] {
        return fail(Error::Kind::Parse,
                    "recursion limit exceeded: more than " + std::to_string(max_depth) + " nested arrays or objects");
    };
    if (!emit(value)) return too_deep();
    while (!open.empty()) {
        Frame& frame = open.back();
        if (frame.next == frame.node->cend()) {
            out[frame.begin].close = out.size();
            push(frame.node->is_object() ? EventKind::EndObject : EventKind::EndArray);
            open.pop_back();
            continue;
        }
        const J* child = &*frame.next;
        if (frame.node->is_object()) push(EventKind::Key).text = frame.next.key();
        ++frame.next;
        if (!emit(*child)) return too_deep();  // `frame` may be gone from here on
    }
    return out;
}

template Result<std::vector<JsonEvent>> events_of(const nlohmann::json&, std::size_t);
template Result<std::vector<JsonEvent>> events_of(const nlohmann::ordered_json&, std::size_t);

// ---- Writing ----

namespace {

template <typename N>
void append_number(std::string& out, N value) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, result.ptr);
}

}  // namespace

void TextSink::newline(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

void TextSink::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;  // the outermost value
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    if (pretty_) newline(has_items_.size());
}

void TextSink::open(char bracket) {
    before_value();
    out_ += bracket;
    has_items_.push_back(false);
}

void TextSink::shut(char bracket) {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    if (pretty_ && had_items) newline(has_items_.size());
    out_ += bracket;
}

void TextSink::begin_object() { open('{'); }
void TextSink::end_object() { shut('}'); }
void TextSink::begin_array() { open('['); }
void TextSink::end_array() { shut(']'); }

void TextSink::key(std::string_view key) {
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    if (pretty_) newline(has_items_.size());
    append_json_string(out_, key);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void TextSink::string(std::string_view value) {
    before_value();
    append_json_string(out_, value);
}
void TextSink::null() {
    before_value();
    out_ += "null";
}
void TextSink::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}
void TextSink::unsigned_number(std::uint64_t value) {
    before_value();
    append_number(out_, value);
}
void TextSink::signed_number(std::int64_t value) {
    before_value();
    append_number(out_, value);
}

void TextSink::value(const Json& value) {
    // Walked without recursion, whatever the depth of a value built in code.
    struct Frame {
        const Json* node;
        Json::const_iterator next;
    };
    std::vector<Frame> open;
    auto emit = [&](const Json& v) {
        switch (v.type()) {
            case Json::value_t::object:
                begin_object();
                open.push_back(Frame{&v, v.cbegin()});
                break;
            case Json::value_t::array:
                begin_array();
                open.push_back(Frame{&v, v.cbegin()});
                break;
            case Json::value_t::string: string(v.get_ref<const std::string&>()); break;
            case Json::value_t::boolean: boolean(v.get<bool>()); break;
            case Json::value_t::number_integer: signed_number(v.get<std::int64_t>()); break;
            case Json::value_t::number_unsigned: unsigned_number(v.get<std::uint64_t>()); break;
            case Json::value_t::number_float:
                before_value();
                out_ += v.dump();
                break;
            default: null();
        }
    };
    emit(value);
    while (!open.empty()) {
        Frame& frame = open.back();
        if (frame.next == frame.node->cend()) {
            if (frame.node->is_object())
                end_object();
            else
                end_array();
            open.pop_back();
            continue;
        }
        const Json* child = &*frame.next;
        if (frame.node->is_object()) key(frame.next.key());
        ++frame.next;
        emit(*child);
    }
}

Json* ValueSink::place(Json value) {
    if (stack_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    Json& parent = *stack_.back();
    if (auto* object = parent.get_ptr<Json::object_t*>()) {
        auto [at, inserted] = object->insert_or_assign(std::move(key_), std::move(value));
        return &at->second;
    }
    auto& array = *parent.get_ptr<Json::array_t*>();
    array.push_back(std::move(value));
    return &array.back();
}

void write_value(Sink& s, const std::string& value) { s.string(value); }
void write_value(Sink& s, bool value) { s.boolean(value); }
void write_value(Sink& s, std::uint32_t value) { s.unsigned_number(value); }
void write_value(Sink& s, std::uint64_t value) { s.unsigned_number(value); }
void write_value(Sink& s, std::int32_t value) { s.signed_number(value); }
void write_value(Sink& s, double value) { s.value(Json(value)); }
void write_value(Sink& s, const NanoTime& value) { s.string(format_rfc3339_nanos(value)); }
void write_value(Sink& s, const Json& value) { s.value(value); }
void write_value(Sink& s, const Json::object_t& value) { s.value(Json(value)); }
void write_value(Sink& s, const std::map<std::string, std::string>& value) {
    s.begin_object();
    for (const auto& [name, text] : value) {
        s.key(name);
        s.string(text);
    }
    s.end_object();
}

// ---- A parsed object, in the table's order ----

Status read_member_value(const OrderedJson& value, const std::string& path, std::string& out) {
    if (!value.is_string()) return std::unexpected(member_type_error(value, "a string", path));
    out = value.get<std::string>();
    return {};
}

Status read_member_value(const OrderedJson& value, const std::string& path, bool& out) {
    if (!value.is_boolean()) return std::unexpected(member_type_error(value, "a boolean", path));
    out = value.get<bool>();
    return {};
}

Status read_member_value(const OrderedJson& value, const std::string& path, double& out) {
    if (!value.is_number()) return std::unexpected(member_type_error(value, "f64", path));
    out = value.get<double>();
    return {};
}

Status read_member_value(const OrderedJson& value, const std::string&, OrderedJson& out) {
    out = value;
    json_place_copy(value, out);
    return {};
}

Status read_member_value(const OrderedJson& value, const std::string& path, StringPairs& out) {
    if (!value.is_object()) return std::unexpected(member_type_error(value, "a map", path));
    out.clear();
    for (const auto& [key, item] : value.items()) {
        if (!item.is_string()) return std::unexpected(member_type_error(item, "a string", path + "." + key));
        out.emplace_back(key, item.get<std::string>());
    }
    return {};
}

OrderedJson write_member_value(const StringPairs& value) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [key, item] : value) out[key] = item;
    return out;
}

}  // namespace quorvane::base::form
