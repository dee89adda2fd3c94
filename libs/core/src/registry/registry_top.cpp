// The registry's top level is read from the events of the one JSON scanner
// (base/json_events.hpp): its failures must name the place where reading
// stopped also for problems of shape (a missing member is reported after the
// closing brace, a repeated one right after its key), which a reader that
// builds the whole value first cannot tell. Each entry element is then read
// with the strict JSON reader and handed to the entry reader as a value.
#include "quorvane/core/registry/registry_top.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include "quorvane/base/json.hpp"
#include "quorvane/base/json_events.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::core {
namespace {

using Event = base::JsonEvent;
using Kind = base::JsonEvent::Kind;

constexpr std::string_view kRegistryType = "struct ProjectRegistry";
constexpr std::size_t kMaxDepth = 127;

std::string describe_float(double value) {
    char buf[512];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text = ec == std::errc{} ? std::string(buf, end) : std::to_string(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// What a value of the wrong type was, as the refusal names it.
std::string describe(const Event& e) {
    switch (e.kind) {
        case Kind::Null: return "null";
        case Kind::Boolean: return e.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::String: return "string " + base::debug_quoted(e.text);
        case Kind::Integer: return "integer `" + std::to_string(e.integer) + "`";
        case Kind::Unsigned: return "integer `" + std::to_string(e.unsigned_integer) + "`";
        case Kind::Float: return "floating point `" + describe_float(e.floating) + "`";
        case Kind::BeginArray: return "sequence";
        default: return "map";
    }
}

bool opens(const Event& e) { return e.kind == Kind::BeginObject || e.kind == Kind::BeginArray; }
bool shuts(const Event& e) { return e.kind == Kind::EndObject || e.kind == Kind::EndArray; }

class RegistryReader final : public base::JsonEventSink {
public:
    RegistryReader(std::string_view text, const std::function<std::optional<std::string>(const nlohmann::json&)>& visit)
        : text_(text), visit_(visit) {}

    quorvane::Status on_event(Event& e) override {
        // The number of containers around the piece (a bracket counts as outside its own container).
        if (shuts(e)) --depth_;
        const std::size_t level = depth_;
        if (opens(e)) ++depth_;
        if (level == 0) return top(e);
        if (level == 1) return form_member(e);
        if (level == 2 && in_entries_) return entry(e);
        return {};
    }

    // The registry value itself.
    quorvane::Status top(const Event& e) {
        if (e.kind == Kind::BeginArray) {
            array_form_ = true;
            return {};
        }
        if (e.kind == Kind::BeginObject) return {};
        if (e.kind == Kind::EndArray) {
            if (elements_ == 0) {
                return refuse("invalid length 0, expected " + std::string(kRegistryType) + " with 1 element", e.end);
            }
            return {};
        }
        if (e.kind == Kind::EndObject) {
            if (!seen_projects_) return refuse("missing field `projects`", e.end);
            return {};
        }
        return refuse("invalid type: " + describe(e) + ", expected " + std::string(kRegistryType), e.end);
    }

    // A piece one level in: an element of the array form, or a key or member
    // value of the object form.
    quorvane::Status form_member(const Event& e) {
        if (array_form_) {
            if (shuts(e)) {
                QV_TRY(entries_end());
                return after_only_element(e.end);
            }
            ++elements_;
            return entries_start(e);
        }
        if (e.kind == Kind::Key) {
            member_is_projects_ = e.text == "projects";
            if (member_is_projects_ && seen_projects_) {
                return refuse("duplicate field `projects`", skip_space(e.end));
            }
            return {};
        }
        if (!member_is_projects_) return {};
        if (shuts(e)) return entries_end();
        seen_projects_ = true;
        return entries_start(e);
    }

    quorvane::Status entries_start(const Event& e) {
        if (e.kind != Kind::BeginArray) {
            return refuse("invalid type: " + describe(e) + ", expected a sequence", opens(e) ? e.start : e.end);
        }
        in_entries_ = true;
        return {};
    }

    quorvane::Status entries_end() {
        in_entries_ = false;
        return {};
    }

    // The array form holds one element: whatever follows it but the closing
    // bracket is refused before it is read ("trailing comma" for a comma and
    // the bracket, "trailing characters" for anything else).
    quorvane::Status after_only_element(std::size_t at) {
        at = skip_space(at);
        if (at >= text_.size()) return refuse("EOF while parsing a list", at);
        if (text_[at] == ']') return {};
        if (text_[at] == ',') {
            const std::size_t next = skip_space(at + 1);
            return refuse(next < text_.size() && text_[next] == ']' ? "trailing comma" : "trailing characters",
                          next + 1);
        }
        return refuse("trailing characters", at + 1);
    }

    std::size_t skip_space(std::size_t at) const {
        while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r'))
            ++at;
        return at;
    }

    // An entry element (a piece two levels in): read once it is whole.
    quorvane::Status entry(const Event& e) {
        if (opens(e)) {
            element_start_ = e.start;
            return {};
        }
        if (!shuts(e)) element_start_ = e.start;
        return read_element(e.end);
    }

    quorvane::Status read_element(std::size_t end) {
        const std::string_view element = text_.substr(element_start_, end - element_start_);
        std::size_t problem_at = element_start_;
        std::string duplicate_key;
        base::JsonReadOptions options;
        options.formatter = [&](const base::JsonErrorInfo& info) {
            problem_at = element_start_ + info.offset;
            duplicate_key = info.key;
            return info.detail;
        };
        auto json = base::parse_json_strict(element, options);
        if (!json) {
            // The text was already scanned, so what is left is an entry that
            // names a key twice.
            return refuse(duplicate_key.empty() ? json.error().message : "duplicate field `" + duplicate_key + "`",
                          problem_at);
        }
        if (auto refused = visit_(*json)) return refuse(*refused, end);
        return {};
    }

    std::unexpected<quorvane::Error> refuse(std::string sentence, std::size_t offset) const {
        return std::unexpected(
            quorvane::Error(quorvane::Error::Kind::Parse, sentence + base::json_location_suffix(text_, offset)));
    }

    std::string_view text_;
    const std::function<std::optional<std::string>(const nlohmann::json&)>& visit_;
    std::size_t depth_ = 0;
    bool array_form_ = false;
    std::size_t elements_ = 0;
    bool member_is_projects_ = false;
    bool seen_projects_ = false;
    bool in_entries_ = false;
    std::size_t element_start_ = 0;
};

}  // namespace

Status scan_project_registry(std::string_view text,
                             const std::function<std::optional<std::string>(const nlohmann::json& element)>& visit) {
    // A text that is not UTF-8 is refused at its first bad byte, before anything else is read.
    if (auto bad = base::first_invalid_utf8(text)) {
        return fail(parse_error("invalid unicode code point" + base::json_location_suffix(text, *bad)));
    }
    RegistryReader reader(text, visit);
    base::JsonScanOptions options;
    options.max_depth = kMaxDepth;
    if (auto scanned = base::scan_json(text, options, reader); !scanned) {
        return fail(parse_error(std::move(scanned.error().message)));
    }
    return {};
}

}  // namespace quorvane::core
