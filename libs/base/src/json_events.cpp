// The event list of a JSON text (json_events.hpp), read by a small scanner of
// our own rather than through nlohmann's lexer: that one reads through an
// iterator adapter and copies every character twice (into its token buffer
// and its error context), which holds a reader to about 70 MB/s; this one
// copies strings once, in runs, and knows its place in the text anyway.
// Nothing recurses: nesting is a stack of indices, limited while parsing.
//
// The grammar is RFC 8259 exactly: no comments, no trailing commas, strings of
// valid UTF-8 without raw control characters, escapes as listed there (a
// \u escape of a surrogate must pair up). A UTF-8 byte order mark before the
// value is skipped, as the other readers of base do.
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
        std::uint64_t hit = has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\')) | ((x - kOnes * 0x20) & ~x & kHighs);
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

class EventReader {
public:
    EventReader(std::string_view text, std::size_t max_depth, std::vector<JsonEvent>& out)
        : s_(text), max_depth_(max_depth), out_(out) {}

    Status run() {
        if (s_.starts_with("\xEF\xBB\xBF")) p_ = 3;
        QV_TRY(value_then_rest());
        skip_space();
        if (p_ != s_.size()) return refuse("trailing characters", p_ + 1);
        return {};
    }

private:
    // Reads one value; a container is read whole, without recursion: each
    // opened container waits on `open_` until its closing bracket.
    Status value_then_rest() {
        for (;;) {
            QV_TRY(value());
            // After a value: close what ends here, or go on after a comma.
            for (;;) {
                if (open_.empty()) return {};
                skip_space();
                const bool in_object = out_[open_.back()].kind == Kind::BeginObject;
                if (p_ >= s_.size()) return refuse(in_object ? "EOF while parsing an object" : "EOF while parsing a list", p_);
                const char c = s_[p_];
                if (c == ',') {
                    ++p_;
                    if (in_object) QV_TRY(key());
                    break;
                }
                if (c == (in_object ? '}' : ']')) {
                    ++p_;
                    shut(in_object ? Kind::EndObject : Kind::EndArray);
                    continue;
                }
                return refuse(in_object ? "expected `,` or `}`" : "expected `,` or `]`", p_ + 1);
            }
        }
    }

    // One value, or the opening of a container up to its first value.
    Status value() {
        for (;;) {
            skip_space();
            if (p_ >= s_.size()) return refuse("EOF while parsing a value", p_);
            const char c = s_[p_];
            if (c == '{' || c == '[') {
                if (open_.size() >= max_depth_) {
                    return refuse("recursion limit exceeded: more than " + std::to_string(max_depth_) +
                                      " nested arrays or objects",
                                  p_ + 1);
                }
                ++p_;
                open_.push_back(out_.size());
                push(c == '{' ? Kind::BeginObject : Kind::BeginArray);
                skip_space();
                const char closing = c == '{' ? '}' : ']';
                if (p_ < s_.size() && s_[p_] == closing) {
                    ++p_;
                    shut(c == '{' ? Kind::EndObject : Kind::EndArray);
                    return {};
                }
                if (c == '{') QV_TRY(key());
                continue;  // the first value of the container
            }
            if (c == '"') {
                JsonEvent& e = push(Kind::String);
                return string(e);
            }
            if (c == '-' || (c >= '0' && c <= '9')) return number();
            if (literal("true")) {
                push(Kind::Boolean).boolean = true;
                return {};
            }
            if (literal("false")) {
                push(Kind::Boolean).boolean = false;
                return {};
            }
            if (literal("null")) {
                push(Kind::Null);
                return {};
            }
            return refuse("expected value", p_ + 1);
        }
    }

    // A key, its colon, and the white space before its value.
    Status key() {
        skip_space();
        if (p_ >= s_.size()) return refuse("EOF while parsing an object", p_);
        if (s_[p_] != '"') return refuse("key must be a string", p_ + 1);
        QV_TRY(string(push(Kind::Key)));
        skip_space();
        if (p_ >= s_.size()) return refuse("EOF while parsing an object", p_);
        if (s_[p_] != ':') return refuse("expected `:`", p_ + 1);
        ++p_;
        return {};
    }

    bool literal(std::string_view word) {
        if (s_.substr(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    Status string(JsonEvent& e) {
        ++p_;  // "
        std::string& out = e.text;
        std::size_t run = p_;
        for (;;) {
            if (p_ >= s_.size()) return refuse("EOF while parsing a string", p_);
            const auto c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                out.append(s_, run, p_ - run);
                ++p_;
                e.end = p_;
                return {};
            }
            if (c == '\\') {
                out.append(s_, run, p_ - run);
                QV_TRY(escape(out));
                run = p_;
            } else if (c < 0x20) {
                return refuse("control character (\\u0000-\\u001F) found while parsing a string", p_ + 1);
            } else if (c < 0x80) {
                p_ = next_special(s_, p_ + 1, true);
            } else {
                const std::size_t length = utf8_sequence(p_);
                if (length == 0) return refuse("invalid UTF-8 in a string", p_ + 1);
                p_ += length;
            }
        }
    }

    // The length of the well-formed UTF-8 sequence at `at`, or 0.
    std::size_t utf8_sequence(std::size_t at) const {
        auto byte = [&](std::size_t i) -> unsigned {
            return at + i < s_.size() ? static_cast<unsigned char>(s_[at + i]) : 0u;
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

    Status escape(std::string& out) {
        ++p_;  // backslash
        if (p_ >= s_.size()) return refuse("EOF while parsing a string", p_);
        const char c = s_[p_++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return {};
        case 'b':
            out += '\b';
            return {};
        case 'f':
            out += '\f';
            return {};
        case 'n':
            out += '\n';
            return {};
        case 'r':
            out += '\r';
            return {};
        case 't':
            out += '\t';
            return {};
        case 'u':
            break;
        default:
            return refuse("invalid escape", p_);
        }
        std::uint32_t code = QV_TRY(hex4());
        if (code >= 0xDC00 && code <= 0xDFFF) return refuse("lone trailing surrogate in hex escape", p_);
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (s_.substr(p_, 2) != "\\u") return refuse("lone leading surrogate in hex escape", p_);
            p_ += 2;
            const std::uint32_t low = QV_TRY(hex4());
            if (low < 0xDC00 || low > 0xDFFF) return refuse("lone leading surrogate in hex escape", p_);
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(code));
        return {};
    }

    Result<std::uint32_t> hex4() {
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ >= s_.size()) return refuse("EOF while parsing a string", p_);
            const char c = s_[p_++];
            std::uint32_t digit;
            if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else return refuse("invalid escape", p_);
            code = code * 16 + digit;
        }
        return code;
    }


    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; a whole number that fits
    // 64 bits is kept whole, any other as a double.
    Status number() {
        const std::size_t start = p_;
        auto digits = [&] {
            const std::size_t from = p_;
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
            return p_ - from;
        };
        auto invalid = [&] { return refuse("invalid number", p_ < s_.size() ? p_ + 1 : p_); };
        const bool negative = s_[p_] == '-';
        if (negative) ++p_;
        const std::size_t int_start = p_;
        const std::size_t int_digits = digits();
        if (int_digits == 0) return invalid();
        if (int_digits > 1 && s_[int_start] == '0') {
            p_ = int_start + 1;
            return refuse("invalid number", p_ + 1);
        }
        bool whole = true;
        if (p_ < s_.size() && s_[p_] == '.') {
            ++p_;
            whole = false;
            if (digits() == 0) return invalid();
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            ++p_;
            whole = false;
            if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
            if (digits() == 0) return invalid();
        }
        if (whole) {
            std::uint64_t magnitude = 0;
            const auto parsed = std::from_chars(s_.data() + int_start, s_.data() + p_, magnitude);
            if (parsed.ec == std::errc()) {
                if (!negative || magnitude == 0) {
                    push(Kind::Unsigned).unsigned_integer = magnitude;
                    return {};
                }
                if (magnitude <= std::uint64_t{1} << 63) {
                    push(Kind::Integer).integer = static_cast<std::int64_t>(0 - magnitude);
                    return {};
                }
            }
        }
        double value = 0;
        const auto parsed = std::from_chars(s_.data() + start, s_.data() + p_, value);
        if (parsed.ec == std::errc::result_out_of_range) {
            // Too small reads as zero, as the other readers take it; too large is refused below.
            value = std::strtod(std::string(s_.substr(start, p_ - start)).c_str(), nullptr);
        } else if (parsed.ec != std::errc()) {
            return refuse("number out of range", p_);
        }
        if (!std::isfinite(value)) return refuse("number out of range", p_);
        push(Kind::Float).floating = value;
        return {};
    }

    void skip_space() {
        while (p_ < s_.size()) {
            const char c = s_[p_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
            ++p_;
        }
    }

    JsonEvent& push(Kind kind) {
        JsonEvent& e = out_.emplace_back();
        e.kind = kind;
        e.end = p_;
        return e;
    }

    void shut(Kind kind) {
        out_[open_.back()].close = out_.size();
        open_.pop_back();
        push(kind);
    }

    std::unexpected<Error> refuse(std::string message, std::size_t offset) const {
        return std::unexpected(Error(Error::Kind::Parse, message + json_location_suffix(s_, offset)));
    }

    std::string_view s_;
    std::size_t max_depth_;
    std::vector<JsonEvent>& out_;
    std::vector<std::size_t> open_;
    std::size_t p_ = 0;
};

}  // namespace

Result<std::vector<JsonEvent>> parse_json_events(std::string_view text, std::size_t max_depth) {
    std::vector<JsonEvent> events;
    events.reserve(text.size() / 8 + 4);
    EventReader reader(text, max_depth, events);
    QV_TRY(reader.run());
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
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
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
    case Type::string:
        append_json_string(out, value.get_ref<const std::string&>());
        return;
    case Type::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Type::null:
        out += "null";
        return;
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
