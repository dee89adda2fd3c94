// The program's one JSON scanner (json_events.hpp), a small one of our own
// rather than nlohmann's lexer: that one reads through an
// iterator adapter and copies every character twice (into its token buffer
// and its error context), which holds a reader to about 70 MB/s; this one
// copies strings once, in runs, and knows its place in the text anyway.
// Nothing recurses: nesting is a stack of flags, limited while scanning.
//
// The grammar is RFC 8259 exactly: no comments, no trailing commas, strings of
// valid UTF-8 without raw control characters, escapes as listed there (a
// \u escape of a surrogate must pair up). A UTF-8 byte order mark before the
// value is skipped where the caller asks for it.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/json_events.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::base {
namespace {

using Kind = JsonEvent::Kind;

// The first index at or after `i` that holds '"', '\\', a control character
// or, when `high`, a byte of 0x80 or above; eight bytes at a time while none
// of them is one.
std::size_t next_special(std::string_view s, std::size_t i, bool high) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    while (i + 8 <= s.size()) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        std::uint64_t hit =
            has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\')) | ((x - kOnes * 0x20) & ~x & kHighs);
        if (high) hit |= x & kHighs;
        if (hit) break;
        i += 8;
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c < 0x20 || (high && c >= 0x80)) return i;
    }
    return i;
}

// The bytes a string holds as they are: ASCII but '"', '\\' and the control characters.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length of the well-formed UTF-8 sequence at `at` of `s`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t i) -> unsigned {
        return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u;
    };
    auto tail = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        const unsigned b = byte(i);
        return b >= lo && b <= hi;
    };
    const unsigned b0 = byte(0);
    if (b0 >= 0xC2 && b0 <= 0xDF) return tail(1) ? 2 : 0;
    if (b0 == 0xE0) return tail(1, 0xA0) && tail(2) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return tail(1) && tail(2) ? 3 : 0;
    if (b0 == 0xED) return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
    if (b0 == 0xF0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
    if (b0 == 0xF4) return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
    return 0;
}

// One pass over the text, left to right, the way a streaming reader meets it:
// a fault is reported where it is noticed, after the byte that shows it
// ("here") or at the byte looked at but not taken ("peek", at the text's end
// when there is none). Nothing recurses: open containers are a stack of
// flags, limited while scanning.
class Scanner {
public:
    Scanner(std::string_view text, const JsonScanOptions& options, JsonEventSink& sink, JsonScanFault* fault)
        : s_(text), options_(options), sink_(sink), fault_(fault) {}

    Status run() {
        if (options_.skip_bom && s_.starts_with("\xEF\xBB\xBF")) p_ = 3;
        QV_TRY(value_then_rest());
        skip_space();
        if (p_ < s_.size()) return peek("trailing characters");
        return {};
    }

private:
    // Reads one value; a container is read whole, without recursion: each
    // opened container waits on `open_` until its closing bracket.
    Status value_then_rest() {
        for (;;) {
            QV_TRY(value());
            // After a value: close what ends here, or go on to the next member.
            for (;;) {
                if (open_.empty()) return {};
                skip_space();
                const bool in_object = open_.back() != 0;
                if (p_ >= s_.size())
                    return peek(in_object ? "EOF while parsing an object" : "EOF while parsing a list");
                const char c = s_[p_];
                if (c == (in_object ? '}' : ']')) {
                    QV_TRY(shut());
                    continue;
                }
                if (c != ',') return peek(in_object ? "expected `,` or `}`" : "expected `,` or `]`");
                ++p_;
                skip_space();
                if (p_ >= s_.size()) return peek("EOF while parsing a value");
                if (s_[p_] == (in_object ? '}' : ']')) return peek("trailing comma");
                if (in_object) QV_TRY(key());
                break;
            }
        }
    }

    // One value, or the opening of a container up to its first value.
    Status value() {
        for (;;) {
            skip_space();
            if (p_ >= s_.size()) return peek("EOF while parsing a value");
            const char c = s_[p_];
            if (c == '{' || c == '[') {
                if (open_.size() >= options_.max_depth) {
                    if (fault_) fault_->too_deep = true;
                    return peek(options_.too_deep.empty() ? std::string("recursion limit exceeded")
                                                          : options_.too_deep);
                }
                const bool object = c == '{';
                event_.kind = object ? Kind::BeginObject : Kind::BeginArray;
                event_.start = p_++;
                open_.push_back(object ? 1 : 0);
                QV_TRY(emit());
                skip_space();
                if (object) {
                    if (p_ >= s_.size()) return peek("EOF while parsing an object");
                    if (s_[p_] == '}') {
                        QV_TRY(shut());
                        return {};
                    }
                    QV_TRY(key());
                } else {
                    if (p_ >= s_.size()) return peek("EOF while parsing a list");
                    if (s_[p_] == ']') {
                        QV_TRY(shut());
                        return {};
                    }
                }
                continue;  // the first value of the container
            }
            event_.start = p_;
            switch (c) {
                case '"':
                    event_.kind = Kind::String;
                    ++p_;
                    QV_TRY(string(sink_.wants_string_text));
                    return emit();
                case 'n':
                    event_.kind = Kind::Null;
                    QV_TRY(word("null"));
                    return emit();
                case 't':
                case 'f':
                    event_.kind = Kind::Boolean;
                    event_.boolean = c == 't';
                    QV_TRY(word(c == 't' ? "true" : "false"));
                    return emit();
                default:
                    if (c == '-' || is_digit(c)) {
                        QV_TRY(number());
                        return emit();
                    }
                    return peek("expected value");
            }
        }
    }

    // A key, its colon, and the white space before its value. At a '"' or
    // anything else, after white space.
    Status key() {
        if (s_[p_] != '"') return peek("key must be a string");
        event_.kind = Kind::Key;
        event_.start = p_++;
        QV_TRY(string());
        QV_TRY(emit());
        skip_space();
        if (p_ >= s_.size()) return peek("EOF while parsing an object");
        if (s_[p_] != ':') return peek("expected `:`");
        ++p_;
        return {};
    }

    Status word(std::string_view text) {
        ++p_;
        for (std::size_t k = 1; k < text.size(); ++k) {
            if (p_ >= s_.size()) return here("EOF while parsing a value");
            if (s_[p_++] != text[k]) return here("expected ident");
        }
        return {};
    }

    // After the opening quote, into event_.text; leaves p_ after the closing
    // quote. Text that is not UTF-8 is refused once the string is read.
    Status string(bool keep = true) {
        std::string& out = event_.text;
        out.clear();
        bool utf8 = true;
        std::size_t run = p_;
        for (;;) {
            if (p_ >= s_.size()) return here("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                if (keep)
                    out.append(s_, run, p_ - run);
                else
                    out.clear();  // what its escapes wrote
                ++p_;
                if (!utf8) return here("invalid unicode code point");
                return {};
            }
            if (c == '\\') {
                if (keep) out.append(s_, run, p_ - run);
                QV_TRY(escape(out));
                run = p_;
            } else if (c < 0x20) {
                ++p_;
                return here("control character (\\u0000-\\u001F) found while parsing a string");
            } else if (c < 0x80) {
                // Plain bytes: a tight loop through the first sixteen, then
                // eight at a time for a long run.
                const std::size_t limit = std::min(s_.size(), p_ + 16);
                ++p_;
                while (p_ < limit && kPlain[static_cast<unsigned char>(s_[p_])]) ++p_;
                if (p_ == limit) p_ = next_special(s_, p_, true);
            } else {
                const std::size_t length = utf8_sequence(s_, p_);
                if (length == 0) {
                    utf8 = false;
                    ++p_;
                } else {
                    p_ += length;
                }
            }
        }
    }

    Status escape(std::string& out) {
        ++p_;  // the backslash
        if (p_ >= s_.size()) return here("EOF while parsing a string");
        const char c = s_[p_++];
        switch (c) {
            case '"':
            case '\\':
            case '/': out += c; return {};
            case 'b': out += '\b'; return {};
            case 'f': out += '\f'; return {};
            case 'n': out += '\n'; return {};
            case 'r': out += '\r'; return {};
            case 't': out += '\t'; return {};
            case 'u': break;
            default: return here("invalid escape");
        }
        std::uint32_t code = QV_TRY(hex4());
        // Either half of a surrogate pair alone is the same fault, worded once.
        if (code >= 0xDC00 && code <= 0xDFFF) return here("lone leading surrogate in hex escape");
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (p_ >= s_.size() || s_[p_] != '\\') return here("lone leading surrogate in hex escape");
            ++p_;
            if (p_ >= s_.size()) return here("EOF while parsing a string");
            if (s_[p_++] != 'u') return here("unexpected end of hex escape");
            const std::uint32_t low = QV_TRY(hex4());
            if (low < 0xDC00 || low > 0xDFFF) return here("lone leading surrogate in hex escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(code));
        return {};
    }

    Result<std::uint32_t> hex4() {
        if (p_ + 4 > s_.size()) {
            p_ = s_.size();
            return here("EOF while parsing a string");
        }
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(s_[p_++]);
            if (digit < 0) return here("invalid escape");
            code = (code << 4) | static_cast<std::uint32_t>(digit);
        }
        return code;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; a whole number that fits
    // 64 bits is kept whole, any other as a double.
    Status number() {
        const std::size_t start = p_;
        const bool negative = s_[p_] == '-';
        if (negative) ++p_;
        if (p_ >= s_.size()) return here("EOF while parsing a value");
        const char first = s_[p_++];
        if (first == '0') {
            if (p_ < s_.size() && is_digit(s_[p_])) return peek("invalid number");
        } else if (is_digit(first)) {
            digits();
        } else {
            return here("invalid number");
        }
        bool whole = true;
        if (p_ < s_.size() && s_[p_] == '.') {
            whole = false;
            ++p_;
            if (!digits()) return peek(p_ < s_.size() ? "invalid number" : "EOF while parsing a value");
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            whole = false;
            ++p_;
            if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
            if (p_ >= s_.size()) return here("EOF while parsing a value");
            if (!is_digit(s_[p_])) {
                ++p_;
                return here("invalid number");
            }
            digits();
        }
        const std::size_t int_start = negative ? start + 1 : start;
        if (whole) {
            std::uint64_t magnitude = 0;
            const auto parsed = std::from_chars(s_.data() + int_start, s_.data() + p_, magnitude);
            if (parsed.ec == std::errc()) {
                if (!negative) {
                    event_.kind = Kind::Unsigned;
                    event_.unsigned_integer = magnitude;
                    return {};
                }
                if (magnitude <= std::uint64_t{1} << 63) {
                    event_.kind = Kind::Integer;
                    event_.integer = static_cast<std::int64_t>(0 - magnitude);
                    return {};
                }
            }
        }
        // Fractions, exponents and whole numbers too wide for 64 bits.
        double value = 0;
        const auto parsed = std::from_chars(s_.data() + start, s_.data() + p_, value);
        if (parsed.ec == std::errc::result_out_of_range) {
            // Too small reads as zero; too large is refused below.
            value = std::strtod(std::string(s_.substr(start, p_ - start)).c_str(), nullptr);
        } else if (parsed.ec != std::errc()) {
            return out_of_range(start);
        }
        if (!std::isfinite(value)) return out_of_range(start);
        event_.kind = Kind::Float;
        event_.floating = value;
        return {};
    }

    bool digits() {
        const std::size_t from = p_;
        while (p_ < s_.size() && is_digit(s_[p_])) ++p_;
        return p_ > from;
    }

    void skip_space() {
        while (p_ < s_.size() && is_space(s_[p_])) ++p_;
    }

    Status emit() {
        event_.end = p_;
        return sink_.on_event(event_);
    }

    // At the closing bracket of the innermost open container.
    Status shut() {
        event_.kind = open_.back() != 0 ? Kind::EndObject : Kind::EndArray;
        event_.start = p_++;
        open_.pop_back();
        return emit();
    }

    std::unexpected<Error> refuse(std::string sentence, std::size_t offset) const {
        offset = std::min(offset, s_.size());
        std::string message = sentence + json_location_suffix(s_, offset);
        if (fault_) {
            fault_->sentence = std::move(sentence);
            fault_->offset = offset;
        }
        return std::unexpected(Error(Error::Kind::Parse, std::move(message)));
    }
    std::unexpected<Error> here(std::string sentence) const { return refuse(std::move(sentence), p_); }
    // A number too large for a double: the Error's subject (and the fault's
    // token) is the number as written, so a caller can name it.
    std::unexpected<Error> out_of_range(std::size_t start) const {
        std::string token(s_.substr(start, p_ - start));
        auto refused = here("number out of range");
        if (fault_) fault_->token = token;
        refused.error().subject = std::move(token);
        return refused;
    }
    std::unexpected<Error> peek(std::string sentence) const { return refuse(std::move(sentence), p_ + 1); }

    std::string_view s_;
    const JsonScanOptions& options_;
    JsonEventSink& sink_;
    JsonScanFault* fault_;
    // One byte per open container, 1 for an object: a string, so that the
    // few levels of most texts need no allocation.
    std::string open_;
    std::size_t p_ = 0;
    JsonEvent event_;
};

// The event list: each event kept, `close` filled in.
class EventList final : public JsonEventSink {
public:
    explicit EventList(std::vector<JsonEvent>& out) : out_(out) {}

    Status on_event(JsonEvent& event) override {
        JsonEvent& kept = out_.emplace_back();
        kept.kind = event.kind;
        kept.boolean = event.boolean;
        kept.unsigned_integer = event.unsigned_integer;
        kept.start = event.start;
        kept.end = event.end;
        switch (event.kind) {
            case Kind::Key:
            case Kind::String: kept.text = std::move(event.text); break;
            case Kind::Integer:
                if (event.integer == 0) kept.kind = Kind::Unsigned;  // -0 is zero
                break;
            case Kind::BeginObject:
            case Kind::BeginArray: open_.push_back(out_.size() - 1); break;
            case Kind::EndObject:
            case Kind::EndArray:
                out_[open_.back()].close = out_.size() - 1;
                open_.pop_back();
                break;
            default: break;
        }
        return {};
    }

private:
    std::vector<JsonEvent>& out_;
    std::vector<std::size_t> open_;
};

}  // namespace

Status scan_json(std::string_view text, const JsonScanOptions& options, JsonEventSink& sink, JsonScanFault* fault) {
    return Scanner(text, options, sink, fault).run();
}

Result<std::vector<JsonEvent>> parse_json_events(std::string_view text, std::size_t max_depth) {
    std::vector<JsonEvent> events;
    events.reserve(text.size() / 8 + 4);
    EventList list(events);
    JsonScanOptions options;
    options.max_depth = max_depth;
    options.skip_bom = true;
    options.too_deep = "recursion limit exceeded: more than " + std::to_string(max_depth) + " nested arrays or objects";
    QV_TRY(scan_json(text, options, list));
    return events;
}

std::string json_location_suffix(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string lossy;
    bool checked = false;
    out += '"';
    std::size_t run = 0;
    std::size_t i = next_special(text, 0, true);
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // The first such byte: from here on they are plain, once the rest
            // is known to be UTF-8 (or has been made so).
            checked = true;
            const std::string_view rest = text.substr(i);
            if (!is_valid_utf8(rest)) {
                out.append(text, run, i - run);
                lossy = utf8_lossy(rest);
                text = lossy;
                run = i = 0;
            }
            i = next_special(text, i, false);
            continue;
        }
        out.append(text, run, i - run);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escaped, sizeof escaped);
            }
        }
        run = i + 1;
        i = next_special(text, run, !checked);
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

void append_json_value(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, key);
                out += ':';
                append_json_value(out, member);
            }
            out += '}';
            return;
        }
        case Type::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value.get_ref<const nlohmann::json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                append_json_value(out, item);
            }
            out += ']';
            return;
        }
        case Type::string: append_json_string(out, value.get_ref<const std::string&>()); return;
        case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Type::null: out += "null"; return;
        case Type::number_integer:
        case Type::number_unsigned: {
            char digits[24];
            const auto written = value.is_number_unsigned()
                                     ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>())
                                     : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
            out.append(digits, written.ptr);
            return;
        }
        default:  // floating point (its shortest form, and null for NaN), binary, discarded
            out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

}  // namespace quorvane::base
