// The registry's top level is read by a small scanner of its own: its
// failures must name the place where reading stopped also for problems of
// shape (a missing member is reported after the closing brace, a repeated
// one right after its key), which a reader that builds the whole value first
// cannot tell. Each entry element is then read with the strict JSON reader
// and handed to the entry reader as a value.
#include "quorvane/core/registry/registry_top.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::core {
namespace {

constexpr std::string_view kRegistryType = "struct ProjectRegistry";
constexpr int kMaxDepth = 128;

// Every step of the scanner returns false after recording the failure.
#define QV_SCAN(step)              \
    do {                           \
        if (!(step)) return false; \
    } while (false)

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string describe_float(double value) {
    char buf[512];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text = ec == std::errc{} ? std::string(buf, end) : std::to_string(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

class RegistryScanner {
public:
    RegistryScanner(std::string_view text,
                    const std::function<std::optional<std::string>(const nlohmann::json&)>& visit)
        : text_(text), visit_(visit) {}

    // The failure sentence, or none when the text is a registry.
    std::optional<std::string> scan() {
        if (run()) return std::nullopt;
        return std::move(error_);
    }

private:
    bool run() {
        if (auto bad = base::first_invalid_utf8(text_)) return fail_at(*bad, "invalid unicode code point");
        const auto c = peek_ws();
        if (!c) return fail_peek("EOF while parsing a value");
        if (*c == '[') {
            QV_SCAN(scan_array_form());
        } else if (*c == '{') {
            QV_SCAN(scan_object_form());
        } else {
            return fail_invalid_type(kRegistryType);
        }
        if (peek_ws()) return fail_peek("trailing characters");
        return true;
    }

    // --- positions and failures -------------------------------------------

    bool fail_at(std::size_t index, std::string_view message) {
        index = std::min(index, text_.size());
        std::size_t line = 1, line_start = 0;
        for (std::size_t i = 0; i < index; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        error_ = std::string(message) + " at line " + std::to_string(line) + " column " +
                 std::to_string(index - line_start);
        return false;
    }
    // At the last byte read.
    bool fail_here(std::string_view message) { return fail_at(pos_, message); }
    // At the byte looked at but not taken.
    bool fail_peek(std::string_view message) { return fail_at(pos_ + 1, message); }

    std::optional<char> peek_ws() {
        while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
        return peek();
    }
    std::optional<char> peek() const {
        if (pos_ == text_.size()) return std::nullopt;
        return text_[pos_];
    }
    bool peek_digit() const { return pos_ < text_.size() && is_digit(text_[pos_]); }
    std::optional<char> next() {
        if (pos_ == text_.size()) return std::nullopt;
        return text_[pos_++];
    }

    bool enter() {
        if (--depth_ == 0) return fail_here("recursion limit exceeded");
        return true;
    }
    void leave() { ++depth_; }

    // --- the two registry forms --------------------------------------------

    bool scan_array_form() {
        ++pos_;
        QV_SCAN(enter());
        const auto c = peek_ws();
        if (!c) return fail_peek("EOF while parsing a list");
        if (*c == ']') {
            ++pos_;
            return fail_here("invalid length 0, expected " + std::string(kRegistryType) + " with 1 element");
        }
        QV_SCAN(scan_entries());
        const auto after = peek_ws();
        if (!after) return fail_peek("EOF while parsing a list");
        if (*after == ',') {
            ++pos_;
            return fail_peek(peek_ws() == ']' ? "trailing comma" : "trailing characters");
        }
        if (*after != ']') return fail_peek("trailing characters");
        ++pos_;
        leave();
        return true;
    }

    bool scan_object_form() {
        ++pos_;
        QV_SCAN(enter());
        bool seen_projects = false;
        for (bool first = true;; first = false) {
            QV_SCAN(next_member(first, '}', "EOF while parsing an object", "expected `,` or `}`"));
            if (at_end_) break;
            std::string key;
            QV_SCAN(read_key(key));
            const bool is_projects = key == "projects";
            if (is_projects && seen_projects) {
                peek_ws();
                return fail_here("duplicate field `projects`");
            }
            QV_SCAN(read_colon());
            QV_SCAN(is_projects ? scan_entries() : skip_value());
            seen_projects = seen_projects || is_projects;
        }
        ++pos_;  // the closing brace
        leave();
        if (!seen_projects) return fail_here("missing field `projects`");
        return true;
    }

    bool scan_entries() {
        const auto c = peek_ws();
        if (!c) return fail_peek("EOF while parsing a value");
        if (*c != '[') return fail_invalid_type("a sequence");
        ++pos_;
        QV_SCAN(enter());
        for (bool first = true;; first = false) {
            QV_SCAN(next_member(first, ']', "EOF while parsing a list", "expected `,` or `]`"));
            if (at_end_) break;
            QV_SCAN(scan_entry());
        }
        ++pos_;
        leave();
        return true;
    }

    bool scan_entry() {
        const std::size_t start = pos_;
        QV_SCAN(skip_value());
        const std::string_view element = text_.substr(start, pos_ - start);
        std::size_t problem_at = start;
        std::string duplicate_key;
        base::JsonReadOptions options;
        options.formatter = [&](const base::JsonErrorInfo& info) {
            problem_at = start + info.offset;
            duplicate_key = info.key;
            return info.detail;
        };
        auto json = base::parse_json_strict(element, options);
        if (!json) {
            // The text was already checked while skipping it, so what is left
            // is an entry that names a key twice.
            return fail_at(problem_at,
                           duplicate_key.empty() ? json.error().message : "duplicate field `" + duplicate_key + "`");
        }
        if (auto refused = visit_(*json)) return fail_here(*refused);
        return true;
    }

    // --- members of arrays and objects -------------------------------------

    // Before each member: the closing bracket (sets at_end_), or a comma
    // unless this is the first member, then the start of the member.
    bool next_member(bool first, char close, std::string_view eof_message, std::string_view comma_message) {
        at_end_ = false;
        auto c = peek_ws();
        if (c == close) {
            at_end_ = true;
            return true;
        }
        if (!c) return fail_peek(eof_message);
        if (!first) {
            if (*c != ',') return fail_peek(comma_message);
            ++pos_;
            c = peek_ws();
        }
        if (!c) return fail_peek("EOF while parsing a value");
        if (*c == close) return fail_peek("trailing comma");
        return true;
    }

    bool read_key(std::string& key) {
        if (peek() != '"') return fail_peek("key must be a string");
        ++pos_;
        return read_string_body(key);
    }

    bool read_colon() {
        const auto colon = peek_ws();
        if (!colon) return fail_peek("EOF while parsing an object");
        if (*colon != ':') return fail_peek("expected `:`");
        ++pos_;
        return true;
    }

    // --- values ------------------------------------------------------------

    bool skip_value() {
        const auto c = peek_ws();
        if (!c) return fail_peek("EOF while parsing a value");
        std::string ignored;
        switch (*c) {
            case 'n': ++pos_; return expect_ident("ull");
            case 't': ++pos_; return expect_ident("rue");
            case 'f': ++pos_; return expect_ident("alse");
            case '"': ++pos_; return read_string_body(ignored);
            case '[': return skip_container(']');
            case '{': return skip_container('}');
            default:
                if (*c == '-' || is_digit(*c)) return read_number(nullptr);
                return fail_peek("expected value");
        }
    }

    bool skip_container(char close) {
        const bool object = close == '}';
        ++pos_;
        QV_SCAN(enter());
        for (bool first = true;; first = false) {
            QV_SCAN(next_member(first, close, object ? "EOF while parsing an object" : "EOF while parsing a list",
                                object ? "expected `,` or `}`" : "expected `,` or `]`"));
            if (at_end_) break;
            if (object) {
                std::string key;
                QV_SCAN(read_key(key));
                QV_SCAN(read_colon());
            }
            QV_SCAN(skip_value());
        }
        ++pos_;
        leave();
        return true;
    }

    bool expect_ident(std::string_view rest) {
        for (char expected : rest) {
            const auto c = next();
            if (!c) return fail_here("EOF while parsing a value");
            if (*c != expected) return fail_here("expected ident");
        }
        return true;
    }

    bool hex4(std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const auto c = next();
            if (!c) return fail_here("EOF while parsing a string");
            unsigned digit = 0;
            if (*c >= '0' && *c <= '9') digit = static_cast<unsigned>(*c - '0');
            else if (*c >= 'a' && *c <= 'f') digit = static_cast<unsigned>(*c - 'a' + 10);
            else if (*c >= 'A' && *c <= 'F') digit = static_cast<unsigned>(*c - 'A' + 10);
            else return fail_here("invalid escape");
            value = (value << 4) | digit;
        }
        return true;
    }

    // After the opening quote: decodes the string up to and including the closing quote.
    bool read_string_body(std::string& out) {
        while (true) {
            const auto c = next();
            if (!c) return fail_here("EOF while parsing a string");
            if (*c == '"') return true;
            if (static_cast<unsigned char>(*c) < 0x20) {
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (*c != '\\') {
                out += *c;
                continue;
            }
            const auto e = next();
            if (!e) return fail_here("EOF while parsing a string");
            switch (*e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': QV_SCAN(read_code_point(out)); break;
                default: return fail_here("invalid escape");
            }
        }
    }

    bool read_code_point(std::string& out) {
        std::uint32_t cp = 0;
        QV_SCAN(hex4(cp));
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (next() != '\\' || next() != 'u') return fail_here("unexpected end of hex escape");
            std::uint32_t low = 0;
            QV_SCAN(hex4(low));
            if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        base::append_utf8(out, static_cast<char32_t>(cp));
        return true;
    }

    // A JSON number; its text goes to `text` when given.
    bool read_number(std::string_view* text) {
        const std::size_t start = pos_;
        if (peek() == '-') ++pos_;
        const auto first = next();
        if (first == '0') {
            if (peek_digit()) return fail_peek("invalid number");
        } else if (first && is_digit(*first)) {
            while (peek_digit()) ++pos_;
        } else {
            return fail_here("invalid number");
        }
        if (peek() == '.') {
            ++pos_;
            if (!peek_digit()) return fail_peek("invalid number");
            while (peek_digit()) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            const auto d = next();
            if (!d || !is_digit(*d)) return fail_here("invalid number");
            while (peek_digit()) ++pos_;
        }
        if (text) *text = text_.substr(start, pos_ - start);
        return true;
    }

    // "invalid type: <what was found>, expected <expected>", placed after the value.
    bool fail_invalid_type(std::string_view expected) {
        const char c = *peek();
        std::string found;
        if (c == 'n') {
            ++pos_;
            QV_SCAN(expect_ident("ull"));
            found = "null";
        } else if (c == 't' || c == 'f') {
            ++pos_;
            QV_SCAN(expect_ident(c == 't' ? "rue" : "alse"));
            found = c == 't' ? "boolean `true`" : "boolean `false`";
        } else if (c == '"') {
            ++pos_;
            std::string value;
            QV_SCAN(read_string_body(value));
            found = "string " + base::debug_quoted(value);
        } else if (c == '[') {
            found = "sequence";
        } else if (c == '{') {
            found = "map";
        } else if (c == '-' || is_digit(c)) {
            std::string_view number;
            QV_SCAN(read_number(&number));
            found = describe_number(number);
        } else {
            return fail_peek("expected value");
        }
        return fail_here("invalid type: " + found + ", expected " + std::string(expected));
    }

    static std::string describe_number(std::string_view number) {
        const char* b = number.data();
        const char* e = number.data() + number.size();
        if (number.find_first_of(".eE") == std::string_view::npos) {
            if (number.starts_with('-')) {
                std::int64_t v = 0;
                if (auto [p, ec] = std::from_chars(b, e, v); ec == std::errc{} && p == e) {
                    return "integer `" + std::to_string(v) + "`";
                }
            } else {
                std::uint64_t v = 0;
                if (auto [p, ec] = std::from_chars(b, e, v); ec == std::errc{} && p == e) {
                    return "integer `" + std::to_string(v) + "`";
                }
            }
        }
        // Too large for an integer, or written with a fraction or exponent.
        return "floating point `" + describe_float(std::strtod(std::string(number).c_str(), nullptr)) + "`";
    }

    std::string_view text_;
    const std::function<std::optional<std::string>(const nlohmann::json&)>& visit_;
    std::size_t pos_ = 0;
    int depth_ = kMaxDepth;
    bool at_end_ = false;
    std::string error_;
};

#undef QV_SCAN

}  // namespace

Status scan_project_registry(
    std::string_view text, const std::function<std::optional<std::string>(const nlohmann::json& element)>& visit) {
    if (auto failure = RegistryScanner(text, visit).scan()) return fail(parse_error(std::move(*failure)));
    return {};
}

}  // namespace quorvane::core
