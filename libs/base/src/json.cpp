/*
 * Turns JSON text into nlohmann values, copies such values into a normalized form, and words the
 * errors. The public parsers go through parse_with, where scan_json feeds events to a ValueBuilder
 * that keeps a stack of open containers. A failure comes either from the scanner's fault or from
 * the builder's duplicate record, and both end up in one JsonErrorInfo, which the options'
 * formatter or else one of their templates puts into words. parse_json_record adds a second step
 * that names the elements of an array by position.
 */
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_events.hpp"
#include "quorvane/base/secret_json.hpp"
#include "quorvane/base/text.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvane::base {
namespace {

void locate(std::string_view text, std::size_t offset, JsonErrorInfo& info) {
    offset = std::min(offset, text.size());
    info.offset = offset;
    info.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++info.line;
            line_start = i + 1;
        }
    }
    info.column = offset - line_start;
}

// Builds the value from the scanner's events (json_events.hpp), refusing a
// repeated key where it is met (strict readers: every object; plain readers:
// the unique top members).
template <typename Json>
class ValueBuilder final : public JsonEventSink {
public:
    // The names and the text are kept as views, so both must outlive the builder. The text serves
    // only to find the position of a repeated key.
    ValueBuilder(bool refuse_duplicates, std::span<const std::string_view> unique_top_members, std::string_view text)
        : refuse_duplicates_(refuse_duplicates), unique_top_members_(unique_top_members), text_(text) {}

    Status on_event(JsonEvent& e) override {
        using K = JsonEvent::Kind;
        switch (e.kind) {
            case K::BeginObject: open_.push_back({Json::object(), {}, {}}); return {};
            case K::BeginArray: open_.push_back({Json::array(), {}, {}}); return {};
            case K::Key: {
                Open& top = open_.back();
                // Depth 1 means the key belongs to the outermost object; a plain reader does not
                // check an equal name further in. The insert below runs only for checked keys, so
                // elsewhere the set stays empty. For {"a":1,"a":2} a strict read fails at the
                // second "a", while a plain read that does not list "a" yields 2.
                const bool checked = refuse_duplicates_ || (open_.size() == 1 && is_unique_top_member(e.text));
                if (checked && !top.keys.insert(e.text).second) {
                    JsonErrorInfo& info = duplicate_.emplace();
                    info.problem = JsonProblem::DuplicateKey;
                    info.key = e.text;
                    info.detail = "duplicate key";
                    locate(text_, e.end, info);
                    // This error only stops the scan: parse_with words the final one from
                    // duplicate_.
                    return std::unexpected(Error(Error::Kind::Parse, "duplicate key"));
                }
                top.key = std::move(e.text);
                return {};
            }
            case K::EndObject:
            case K::EndArray: {
                Json done = std::move(open_.back().value);
                // The finished container leaves the stack before put runs, so that put finds its
                // parent on top, or an empty stack for the root.
                open_.pop_back();
                put(std::move(done));
                return {};
            }
            case K::String: put(Json(std::move(e.text))); return {};
            case K::Null: put(Json(nullptr)); return {};
            case K::Boolean: put(Json(e.boolean)); return {};
            case K::Integer: put(Json(static_cast<typename Json::number_integer_t>(e.integer))); return {};
            case K::Unsigned: put(Json(static_cast<typename Json::number_unsigned_t>(e.unsigned_integer))); return {};
            case K::Float: put(Json(static_cast<typename Json::number_float_t>(e.floating))); return {};
        }
        return {};
    }

    Json take() { return std::move(root_); }
    std::optional<JsonErrorInfo>& duplicate() { return duplicate_; }

private:
    // One container still being filled. key is the member name waiting for its value; keys holds
    // names only where repeats are refused.
    struct Open {
        Json value;
        std::string key;
        std::unordered_set<std::string> keys;
    };

    // Hangs a finished value under the innermost open container; with none open, the value is the
    // whole document.
    void put(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return;
        }
        Open& top = open_.back();
        if (top.value.is_array())
            top.value.push_back(std::move(value));
        else
            top.value[top.key] = std::move(value);  // a repeated key keeps its last value
    }

    bool is_unique_top_member(const std::string& k) const {
        for (const auto name : unique_top_members_) {
            if (name == k) return true;
        }
        return false;
    }

    bool refuse_duplicates_;
    std::span<const std::string_view> unique_top_members_;
    std::string_view text_;
    std::vector<Open> open_;
    Json root_;
    std::optional<JsonErrorInfo> duplicate_;
};

// With strict set, a repeated key is refused in every object; otherwise only
// options.unique_top_members are checked, in the outermost one. A formatter, when set, takes the
// place of both message templates.
template <typename Json>
Result<Json> parse_with(std::string_view text, const JsonReadOptions& options, bool strict) {
    ValueBuilder<Json> builder(strict, options.unique_top_members, text);
    JsonScanOptions scan;
    scan.max_depth = options.max_depth;
    scan.skip_bom = true;
    scan.too_deep =
        "recursion limit exceeded: more than " + std::to_string(options.max_depth) + " nested arrays or objects";
    JsonScanFault fault;
    if (scan_json(text, scan, builder, &fault)) return builder.take();
    JsonErrorInfo info;
    // Both kinds of failure arrive here as a failed scan. A record in the builder means that it
    // stopped the scan itself and has already worked out the position; otherwise the scanner's
    // fault holds the reason.
    if (builder.duplicate()) {
        info = std::move(*builder.duplicate());
    } else {
        info.problem = fault.too_deep ? JsonProblem::TooDeep : JsonProblem::Syntax;
        info.detail = fault.sentence;
        locate(text, fault.offset, info);
        // Only this branch fills what. It stays empty for a duplicate key, which is how
        // tagged_json_options tells the two apart, and its leading tag is the one
        // without_json_exception_tag strips.
        info.what = "[json.exception.parse_error.101] parse error at line " + std::to_string(info.line) + ", column " +
                    std::to_string(info.column) + ": " + info.detail;
    }
    std::string message;
    if (options.formatter) {
        message = options.formatter(info);
    } else {
        message = format_json_message(
            info.problem == JsonProblem::DuplicateKey ? options.messages.duplicate_key : options.messages.syntax, info);
    }
    return fail(Error(Error::Kind::Parse, std::move(message)).about(std::move(fault.token)));
}

// A string as the text form would carry it back (see JsonBadUtf8).
std::string utf8_for_copy(const std::string& text, JsonBadUtf8 bad) {
    if (is_valid_utf8(text)) return text;
    if (bad == JsonBadUtf8::Replace) return utf8_lossy(text);
    (void)nlohmann::json(text).dump();  // throws dump's own type_error, naming the byte
    return text;
}

// Rebuilds a value piece by piece in the shape it would have after a trip through JSON text,
// without writing the whole value out. Number types and values that JSON cannot hold may therefore
// change even when To and From are the same type.
template <typename To, typename From>
To copy_value(const From& value, JsonBadUtf8 bad) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return To(nullptr);
        case Type::object: {
            To out = To::object();
            for (auto it = value.begin(); it != value.end(); ++it) {
                // If replacing bad bytes makes two keys equal, the later member overwrites the
                // earlier one.
                std::string key = utf8_for_copy(it.key(), bad);
                To member = copy_value<To>(it.value(), bad);
                out[std::move(key)] = std::move(member);
            }
            return out;
        }
        case Type::array: {
            To out = To::array();
            for (const auto& element : value) out.push_back(copy_value<To>(element, bad));
            return out;
        }
        case Type::string: return To(utf8_for_copy(value.template get_ref<const std::string&>(), bad));
        case Type::boolean: return To(value.template get<bool>());
        case Type::number_integer: {
            const auto number = value.template get<std::int64_t>();
            // A signed 5 becomes an unsigned 5, the type nlohmann's parser gives a number without
            // a minus sign; -5 stays signed.
            if (number >= 0) return To(static_cast<std::uint64_t>(number));
            return To(number);
        }
        case Type::number_unsigned: return To(value.template get<std::uint64_t>());
        case Type::number_float: {
            const double number = value.template get<double>();
            // JSON has no NaN or infinity, and nlohmann writes both as null.
            return std::isfinite(number) ? To(number) : To(nullptr);
        }
        // Takes the form that nlohmann's dump gives binary data: bytes 1 and 2 without a subtype
        // become {"bytes":[1,2],"subtype":null}.
        case Type::binary: {
            const auto& binary = value.get_binary();
            To bytes = To::array();
            for (const std::uint8_t byte : binary) bytes.push_back(static_cast<std::uint64_t>(byte));
            To out = To::object();
            out["bytes"] = std::move(bytes);
            out["subtype"] = binary.has_subtype() ? To(static_cast<std::uint64_t>(binary.subtype())) : To(nullptr);
            return out;
        }
        case Type::discarded: return To(Type::discarded);
    }
    return To(nullptr);
}

}  // namespace

nlohmann::json to_json_value(const nlohmann::json& value, JsonBadUtf8 bad) {
    return copy_value<nlohmann::json>(value, bad);
}
// The plain json type sorts members by key, so the order of an ordered value is lost here.
nlohmann::json to_json_value(const nlohmann::ordered_json& value, JsonBadUtf8 bad) {
    return copy_value<nlohmann::json>(value, bad);
}
nlohmann::ordered_json to_ordered_json_value(const nlohmann::json& value, JsonBadUtf8 bad) {
    return copy_value<nlohmann::ordered_json>(value, bad);
}
nlohmann::ordered_json to_ordered_json_value(const nlohmann::ordered_json& value, JsonBadUtf8 bad) {
    return copy_value<nlohmann::ordered_json>(value, bad);
}

// Scanner faults keep the tagged text of info.what; a duplicate key has none and falls back to the
// default template.
JsonReadOptions tagged_json_options() {
    JsonReadOptions options;
    options.formatter = [](const JsonErrorInfo& info) {
        return info.what.empty() ? format_json_message(JsonMessages{}.duplicate_key, info) : info.what;
    };
    return options;
}

// Reads a record written either as an object or as an array of its values in member order. With
// members a and b, [1] becomes {"a":1} and [1,2,3] fails as invalid length 3. A short array leaves
// the later members out, so the caller must check for those it needs. Any other kind of value,
// such as a number, comes back as it is.
Result<nlohmann::ordered_json> parse_json_record(std::string_view text, std::span<const std::string_view> members,
                                                 std::string_view record) {
    JsonReadOptions options;
    options.unique_top_members = members;
    bool duplicate = false;
    // The formatter is called only inside parse_with below, while the captured flag is still
    // alive. The flag carries the kind of problem out, so that a duplicate can be reported as
    // InvalidInput while a syntax error stays Parse.
    options.formatter = [&duplicate](const JsonErrorInfo& info) {
        duplicate = info.problem == JsonProblem::DuplicateKey;
        if (duplicate) return "duplicate field `" + info.key + "`";
        return format_json_message(JsonMessages{}.syntax, info);
    };
    auto value = parse_with<nlohmann::ordered_json>(text, options, false);
    if (!value) {
        if (duplicate) value.error().kind = Error::Kind::InvalidInput;
        return value;
    }
    if (!value->is_array()) return value;
    if (value->size() > members.size()) {
        return fail(Error::Kind::InvalidInput, "invalid length " + std::to_string(value->size()) + ", expected " +
                                                   std::string(record) + " with " + std::to_string(members.size()) +
                                                   (members.size() == 1 ? " element" : " elements"));
    }
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // The length check above keeps i within members.
    for (std::size_t i = 0; i < value->size(); ++i) object[std::string(members[i])] = std::move((*value)[i]);
    return object;
}

// The result is a view into the argument, whose storage must outlive it.
// "[json.exception.parse_error.101] parse error" becomes "parse error"; a tag with no "] " after
// it is left alone.
std::string_view without_json_exception_tag(std::string_view what) {
    if (what.starts_with("[json.exception")) {
        if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return what;
}

std::string format_json_message(std::string_view templ, const JsonErrorInfo& info) {
    std::string out;
    out.reserve(templ.size() + info.detail.size() + 16);
    std::size_t i = 0;
    while (i < templ.size()) {
        if (templ[i] == '{') {
            std::size_t close = templ.find('}', i);
            if (close != std::string_view::npos) {
                std::string_view name = templ.substr(i + 1, close - i - 1);
                bool known = true;
                if (name == "detail")
                    out += info.detail;
                else if (name == "key")
                    out += info.key;
                else if (name == "line")
                    out += std::to_string(info.line);
                else if (name == "column")
                    out += std::to_string(info.column);
                else if (name == "offset")
                    out += std::to_string(info.offset);
                else
                    known = false;
                if (known) {
                    i = close + 1;
                    continue;
                }
            }
        }
        // Reached for ordinary characters, a brace without a partner and an unknown name. Only one
        // character is copied, so in "{x{line}" the inner placeholder is still found.
        out += templ[i++];
    }
    return out;
}

JsonReadOptions secret_file_json_options() {
    JsonReadOptions options;
    options.formatter = [](const JsonErrorInfo& info) {
        std::string detail = info.detail;
        if (const auto cut = detail.find("; last read"); cut != std::string::npos) detail.resize(cut);
        if (info.problem == JsonProblem::DuplicateKey) detail = "duplicate key";
        return detail + " at line " + std::to_string(info.line) + " column " + std::to_string(info.column);
    };
    return options;
}

Result<nlohmann::json> parse_json_strict(std::string_view text, const JsonReadOptions& options) {
    return parse_with<nlohmann::json>(text, options, true);
}
Result<nlohmann::ordered_json> parse_ordered_json_strict(std::string_view text, const JsonReadOptions& options) {
    return parse_with<nlohmann::ordered_json>(text, options, true);
}
Result<nlohmann::json> parse_json(std::string_view text, const JsonReadOptions& options) {
    return parse_with<nlohmann::json>(text, options, false);
}
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, const JsonReadOptions& options) {
    return parse_with<nlohmann::ordered_json>(text, options, false);
}

}  // namespace quorvane::base
