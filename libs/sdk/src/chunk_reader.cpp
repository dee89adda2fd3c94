// The reader of one streamed chunk. A model streams tens of thousands of small
// JSON chunks per answer and only a handful of their members matter, so this
// reader checks the whole payload (it accepts exactly what a full JSON parser
// accepts) but builds only those members; everything else is skipped in place.
#include <charconv>
#include <cmath>
#include <cstring>

#include "quorvane/sdk/stream_parser.hpp"

namespace quorvane::sdk {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    void ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool at_end() const { return p_ == end_; }
    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    bool eat(char c) {
        ws();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    const char* pos() const { return p_; }

    // A string at the current position; decoded into `out` when given.
    bool string(std::string* out) {
        if (p_ >= end_ || *p_ != '"') return false;
        ++p_;
        if (out) out->clear();
        for (;;) {
            // Runs of plain ASCII go at once.
            const char* run = p_;
            while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x20 && *p_ != '"' && *p_ != '\\' &&
                   static_cast<unsigned char>(*p_) < 0x80)
                ++p_;
            if (out) out->append(run, p_);
            if (p_ >= end_) return false;
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            if (!utf8_sequence(out)) return false;
        }
    }

    bool number() {
        const char* start = p_;
        bool integer = true;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ >= end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && is_digit(*p_)) ++p_;
        } else {
            return false;
        }
        if (p_ < end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ >= end_ || !is_digit(*p_)) return false;
            while (p_ < end_ && is_digit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ >= end_ || !is_digit(*p_)) return false;
            while (p_ < end_ && is_digit(*p_)) ++p_;
        }
        // A number too large for a double is refused, as a full parser does;
        // integers beyond 64 bits are read as doubles there too.
        if (!integer || p_ - start > 19) {
            double value = 0;
            auto [ptr, ec] = std::from_chars(start, p_, value);
            if (ec == std::errc::result_out_of_range) {
                if (!std::isinf(std::strtod(std::string(start, p_).c_str(), nullptr))) return true;  // underflow is fine
                return false;
            }
            if (ec != std::errc() || !std::isfinite(value)) return false;
        }
        return true;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    // Skips one value of any depth (no recursion).
    bool skip_value() {
        std::string stack;  // '{' or '[' per open container
        for (;;) {
            ws();
            if (p_ >= end_) return false;
            switch (*p_) {
                case '{':
                    ++p_;
                    if (eat('}')) break;
                    stack.push_back('{');
                    if (!key_colon()) return false;
                    continue;
                case '[':
                    ++p_;
                    if (eat(']')) break;
                    stack.push_back('[');
                    continue;
                case '"':
                    if (!string(nullptr)) return false;
                    break;
                case 't':
                    if (!literal("true")) return false;
                    break;
                case 'f':
                    if (!literal("false")) return false;
                    break;
                case 'n':
                    if (!literal("null")) return false;
                    break;
                default:
                    if (*p_ != '-' && !is_digit(*p_)) return false;
                    if (!number()) return false;
            }
            // After a value: close containers, or go on after a comma.
            for (;;) {
                if (stack.empty()) return true;
                ws();
                if (p_ >= end_) return false;
                if (*p_ == ',') {
                    ++p_;
                    if (stack.back() == '{' && !key_colon()) return false;
                    break;
                }
                if (*p_ != (stack.back() == '{' ? '}' : ']')) return false;
                ++p_;
                stack.pop_back();
            }
        }
    }

    // A member name and its colon; the name decoded into `key` when given.
    bool key_colon(std::string* key = nullptr) {
        ws();
        if (!string(key)) return false;
        return eat(':');
    }

    // Skips a value and gives its text.
    bool value_span(std::string_view& span) {
        ws();
        const char* start = p_;
        if (!skip_value()) return false;
        span = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

private:
    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *p_++;
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    bool escape(std::string* out) {
        ++p_;  // the backslash
        if (p_ >= end_) return false;
        char c = *p_++;
        char plain = 0;
        switch (c) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out) append_utf8(*out, cp);
                return true;
            }
            default: return false;
        }
        if (out) out->push_back(plain);
        return true;
    }

    // One well-formed multi-byte UTF-8 character.
    bool utf8_sequence(std::string* out) {
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (s[0] >= 0xC2 && s[0] <= 0xDF) {
            need = 1;
        } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
            need = 2;
            if (s[0] == 0xE0) lo = 0xA0;
            if (s[0] == 0xED) hi = 0x9F;
        } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
            need = 3;
            if (s[0] == 0xF0) lo = 0x90;
            if (s[0] == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (left < need + 1) return false;
        if (s[1] < lo || s[1] > hi) return false;
        for (std::size_t i = 2; i <= need; ++i)
            if ((s[i] & 0xC0) != 0x80) return false;
        if (out) out->append(p_, need + 1);
        p_ += need + 1;
        return true;
    }

    const char* p_;
    const char* end_;
};

// Walks the members of an object whose '{' is next; `member(key)` reads each
// value (and must consume it). A repeated member is read again: the last wins.
template <typename Member>
bool object_members(Scanner& s, std::string& key, Member member) {
    if (!s.eat('{')) return false;
    if (s.eat('}')) return true;
    for (;;) {
        if (!s.key_colon(&key)) return false;
        s.ws();
        if (!member(key)) return false;
        if (s.eat(',')) continue;
        return s.eat('}');
    }
}

// A string member: decoded when the value is a string, otherwise absent.
bool string_member(Scanner& s, std::optional<std::string>& out) {
    if (s.peek() == '"') {
        out.emplace();
        return s.string(&*out);
    }
    out.reset();
    return s.skip_value();
}

bool read_delta(Scanner& s, std::string& key, DeltaFields& delta) {
    return object_members(s, key, [&](const std::string& k) {
        if (k == "content") return string_member(s, delta.content);
        if (k == "reasoning_content") return string_member(s, delta.reasoning_content);
        if (k == "reasoning") return string_member(s, delta.reasoning);
        if (k == "tool_calls") {
            const bool array = s.peek() == '[';
            std::string_view span;
            if (!s.value_span(span)) return false;
            if (array) delta.tool_calls = span;
            else delta.tool_calls.reset();
            return true;
        }
        return s.skip_value();
    });
}

bool read_first_choice(Scanner& s, std::string& key, std::optional<DeltaFields>& delta) {
    delta.reset();
    if (s.peek() != '{') return s.skip_value();
    return object_members(s, key, [&](const std::string& k) {
        if (k != "delta") return s.skip_value();
        if (s.peek() != '{') {
            delta.reset();
            return s.skip_value();
        }
        delta.emplace();
        return read_delta(s, key, *delta);
    });
}

bool read_choices(Scanner& s, std::string& key, std::optional<DeltaFields>& delta) {
    delta.reset();
    if (s.peek() != '[') return s.skip_value();
    s.eat('[');
    if (s.eat(']')) return true;
    s.ws();
    if (!read_first_choice(s, key, delta)) return false;
    while (s.eat(',')) {
        if (!s.skip_value()) return false;
    }
    return s.eat(']');
}

}  // namespace

bool read_chunk(std::string_view payload, ChunkFields& out) {
    out = ChunkFields{};
    // A byte-order mark before the value is allowed, as JSON readers do.
    if (payload.starts_with("\xEF\xBB\xBF")) payload.remove_prefix(3);
    Scanner s(payload);
    s.ws();
    if (s.peek() != '{') return false;
    std::string key;
    bool ok = object_members(s, key, [&](const std::string& k) {
        if (k == "usage") {
            const bool object = s.peek() == '{';
            std::string_view span;
            if (!s.value_span(span)) return false;
            if (object) out.usage = span;
            else out.usage.reset();
            return true;
        }
        if (k == "choices") return read_choices(s, key, out.delta);
        return s.skip_value();
    });
    s.ws();
    if (!ok || !s.at_end()) {
        out = ChunkFields{};
        return false;
    }
    return true;
}

}  // namespace quorvane::sdk
