#include "quorvane/base/json_document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "quorvane/base/text.hpp"

namespace quorvane::base {
namespace {

using Json = nlohmann::ordered_json;

struct Registry {
    int sessions = 0;
    std::unordered_map<const void*, JsonPlace> values;
    std::unordered_map<const void*, JsonContainerPlace> containers;

    // Every route handler opens a session: one that read no JSON costs no allocation.
    void clear() {
        if (!values.empty()) values = {};
        if (!containers.empty()) containers = {};
    }
};

Registry& registry() {
    thread_local Registry r;
    return r;
}

Registry* active_registry() {
    Registry& r = registry();
    return r.sessions > 0 ? &r : nullptr;
}

// The storage of an array or object, which keeps its address when the value
// holding it is moved.
const void* container_key(const Json& value) {
    if (value.is_object()) return &value.get_ref<const Json::object_t&>();
    if (value.is_array()) return &value.get_ref<const Json::array_t&>();
    return nullptr;
}

std::string join_key(const std::string& path, std::string_view key) {
    if (path.empty()) return std::string(key);
    return path + "." + std::string(key);
}

std::string join_index(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

std::string placed(std::string_view path, const std::string& sentence, std::optional<std::pair<std::size_t, std::size_t>> at) {
    std::string out;
    if (!path.empty()) {
        out += path;
        out += ": ";
    }
    out += sentence;
    if (at) out += " at line " + std::to_string(at->first) + " column " + std::to_string(at->second);
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass over the text, left to right, the way a streaming reader meets it:
// a failure is reported where it is noticed. Nesting is bounded by
// kJsonNestingLimit, so the recursion here is too.
class TextReader {
public:
    TextReader(std::string_view text, const JsonTextOptions& options, Registry* places)
        : t_(text), options_(options), places_(places) {
        for (std::size_t i = 0; i < t_.size(); ++i)
            if (t_[i] == '\n') newlines_.push_back(i);
    }

    Result<Json> read() {
        Json root;
        std::size_t start = 0;
        if (!value(root, std::string(), 0, start)) return failure();
        skip_space();
        if (i_ < t_.size()) {
            fail_peek("trailing characters");
            return failure();
        }
        return root;
    }

private:
    struct Spot {
        std::size_t start;
        std::size_t end;
    };

    std::pair<std::size_t, std::size_t> line_column(std::size_t index) const {
        // Lines before `index`: the line feeds at positions below it.
        auto before = std::lower_bound(newlines_.begin(), newlines_.end(), index);
        const std::size_t line = 1 + static_cast<std::size_t>(before - newlines_.begin());
        const std::size_t line_start = before == newlines_.begin() ? 0 : *(before - 1) + 1;
        return {line, index - line_start};
    }

    bool fail(std::string sentence, std::size_t index, Error::Kind kind = Error::Kind::Parse) {
        if (!error_) error_ = Error(kind, placed("", sentence, line_column(index)));
        return false;
    }
    // Failures noticed after consuming a byte name it; those noticed on
    // looking at the next byte name that one (at the end: the text's end).
    bool fail_here(std::string sentence) { return fail(std::move(sentence), i_); }
    bool fail_peek(std::string sentence) { return fail(std::move(sentence), std::min(t_.size(), i_ + 1)); }

    std::unexpected<Error> failure() { return std::unexpected(std::move(*error_)); }

    void skip_space() {
        while (i_ < t_.size() && is_space(t_[i_])) ++i_;
    }

    bool value(Json& out, const std::string& path, std::size_t depth, std::size_t& start) {
        skip_space();
        if (i_ >= t_.size()) return fail_peek("EOF while parsing a value");
        start = i_;
        switch (t_[i_]) {
            case 'n': return word("null", out, nullptr);
            case 't': return word("true", out, true);
            case 'f': return word("false", out, false);
            case '"': {
                ++i_;
                std::string text;
                if (!string(text)) return false;
                out = std::move(text);
                return true;
            }
            case '[':
            case '{': {
                if (depth + 1 > kJsonNestingLimit) return fail_peek("recursion limit exceeded");
                ++i_;
                return t_[start] == '[' ? array(out, path, depth + 1) : object(out, path, depth + 1);
            }
            default:
                if (t_[i_] == '-' || is_digit(t_[i_])) return number(out);
                return fail_peek("expected value");
        }
    }

    bool word(std::string_view text, Json& out, Json made) {
        ++i_;
        for (std::size_t k = 1; k < text.size(); ++k) {
            if (i_ >= t_.size()) return fail_here("EOF while parsing a value");
            const char c = t_[i_++];
            if (c != text[k]) return fail_here("expected ident");
        }
        out = std::move(made);
        return true;
    }

    bool digits() {
        bool any = false;
        while (i_ < t_.size() && is_digit(t_[i_])) {
            ++i_;
            any = true;
        }
        return any;
    }

    bool number(Json& out) {
        const std::size_t start = i_;
        const bool negative = t_[i_] == '-';
        if (negative) ++i_;
        if (i_ >= t_.size()) return fail_here("EOF while parsing a value");
        const char first = t_[i_++];
        if (first == '0') {
            if (i_ < t_.size() && is_digit(t_[i_])) return fail_peek("invalid number");
        } else if (is_digit(first)) {
            digits();
        } else {
            return fail_here("invalid number");
        }
        bool whole = true;
        if (i_ < t_.size() && t_[i_] == '.') {
            whole = false;
            ++i_;
            if (!digits()) return i_ < t_.size() ? fail_peek("invalid number") : fail_peek("EOF while parsing a value");
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            whole = false;
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (i_ >= t_.size()) return fail_here("EOF while parsing a value");
            if (!is_digit(t_[i_])) {
                ++i_;
                return fail_here("invalid number");
            }
            digits();
        }
        const char* begin = t_.data() + start;
        const char* end = t_.data() + i_;
        if (whole) {
            if (!negative) {
                std::uint64_t u = 0;
                if (std::from_chars(begin, end, u).ec == std::errc()) {
                    out = u;
                    return true;
                }
            } else {
                std::int64_t s = 0;
                if (std::from_chars(begin, end, s).ec == std::errc() && s != 0) {
                    out = s;
                    return true;
                }
            }
        }
        // Fractions, exponents, negative zero and whole numbers too wide for
        // 64 bits are read as doubles.
        double d = 0;
        auto [ptr, ec] = std::from_chars(begin, end, d);
        if (ec == std::errc::result_out_of_range) {
            // Too small reads as zero; too large is refused below.
            d = std::strtod(std::string(begin, end).c_str(), nullptr);
        }
        if ((ec != std::errc() && ec != std::errc::result_out_of_range) || ptr != end || !std::isfinite(d)) {
            return fail_here("number out of range");
        }
        out = d;
        return true;
    }

    bool hex4(std::uint32_t& out) {
        if (i_ + 4 > t_.size()) {
            i_ = t_.size();
            return fail_here("EOF while parsing a string");
        }
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const int v = hex_value(t_[i_++]);
            if (v < 0) return fail_here("invalid escape");
            out = (out << 4) | static_cast<std::uint32_t>(v);
        }
        return true;
    }

    // After the opening quote; leaves i_ after the closing one.
    bool string(std::string& out) {
        bool raw_checked = true;
        for (;;) {
            if (i_ >= t_.size()) return fail_here("EOF while parsing a string");
            const char c = t_[i_++];
            if (c == '"') break;
            if (c == '\\') {
                if (i_ >= t_.size()) return fail_here("EOF while parsing a string");
                const char e = t_[i_++];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        std::uint32_t cp = 0;
                        if (!hex4(cp)) return false;
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (i_ >= t_.size() || t_[i_] != '\\') return fail_here("lone leading surrogate in hex escape");
                            ++i_;
                            if (i_ >= t_.size()) return fail_here("EOF while parsing a string");
                            if (t_[i_++] != 'u') return fail_here("unexpected end of hex escape");
                            std::uint32_t low = 0;
                            if (!hex4(low)) return false;
                            if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        append_utf8(out, static_cast<char32_t>(cp));
                        break;
                    }
                    default: return fail_here("invalid escape");
                }
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (static_cast<unsigned char>(c) >= 0x80) raw_checked = false;
            out += c;
        }
        if (!raw_checked && first_invalid_utf8(out)) return fail_here("invalid unicode code point");
        return true;
    }

    bool array(Json& out, const std::string& path, std::size_t depth) {
        out = Json::array();
        std::vector<Spot> spots;
        bool first = true;
        for (;;) {
            skip_space();
            if (i_ >= t_.size()) return fail_peek("EOF while parsing a list");
            if (t_[i_] == ']') {
                ++i_;
                break;
            }
            if (!first) {
                if (t_[i_] != ',') return fail_peek("expected `,` or `]`");
                ++i_;
                skip_space();
                if (i_ >= t_.size()) return fail_peek("EOF while parsing a value");
                if (t_[i_] == ']') return fail_peek("trailing comma");
            }
            first = false;
            Json element;
            std::size_t start = 0;
            const std::string element_path = places_ ? join_index(path, spots.size()) : std::string();
            if (!value(element, element_path, depth, start)) return false;
            out.push_back(std::move(element));
            spots.push_back({start, i_});
        }
        if (places_) {
            auto& items = out.get_ref<Json::array_t&>();
            for (std::size_t k = 0; k < items.size(); ++k) place_value(items[k], join_index(path, k), spots[k]);
            place_container(out, path, {});
        }
        return true;
    }

    bool object(Json& out, const std::string& path, std::size_t depth) {
        out = Json::object();
        std::unordered_map<std::string, Spot> spots;
        std::vector<JsonContainerPlace::Repeat> repeats;
        std::vector<JsonContainerPlace::Repeat> key_ends;
        std::vector<std::pair<std::string, Json>> members;  // in order; a repeated key keeps its last value
        std::unordered_map<std::string, std::size_t> index;
        bool first = true;
        for (;;) {
            skip_space();
            if (i_ >= t_.size()) return fail_peek("EOF while parsing an object");
            if (t_[i_] == '}') {
                ++i_;
                break;
            }
            if (!first) {
                if (t_[i_] != ',') return fail_peek("expected `,` or `}`");
                ++i_;
                skip_space();
            }
            first = false;
            if (i_ >= t_.size()) return fail_peek("EOF while parsing a value");
            if (t_[i_] == '}') return fail_peek("trailing comma");
            if (t_[i_] != '"') return fail_peek("key must be a string");
            ++i_;
            std::string key;
            if (!string(key)) return false;
            if (places_) {
                auto [line, column] = line_column(i_);
                key_ends.push_back({key, line, column});
            }
            if (index.contains(key)) {
                if (depth == 1 && unique_top(key)) {
                    return fail("duplicate field `" + key + "`", i_, Error::Kind::InvalidInput);
                }
                auto [line, column] = line_column(i_);
                repeats.push_back({key, line, column});
            }
            skip_space();
            if (i_ >= t_.size()) return fail_peek("EOF while parsing an object");
            if (t_[i_] != ':') return fail_peek("expected `:`");
            ++i_;
            Json member;
            std::size_t start = 0;
            const std::string member_path = places_ ? join_key(path, key) : std::string();
            if (!value(member, member_path, depth, start)) return false;
            if (places_) spots[key] = {start, i_};
            auto [at, fresh] = index.try_emplace(key, members.size());
            if (fresh) members.emplace_back(std::move(key), std::move(member));
            else members[at->second].second = std::move(member);
        }
        // The object's own vector holds pairs with a const key, which it copies
        // (not moves) when it grows: a copy would leave the places of the
        // values inside behind. So it is filled once, at its final size.
        auto& filled = static_cast<std::vector<Json::object_t::value_type>&>(out.get_ref<Json::object_t&>());
        filled.reserve(members.size());
        for (auto& [name, member] : members) filled.emplace_back(std::move(name), std::move(member));
        if (places_) {
            for (auto& [key, member] : out.get_ref<Json::object_t&>()) place_value(member, join_key(path, key), spots[key]);
            place_container(out, path, std::move(repeats));
            places_->containers[container_key(out)].keys = std::move(key_ends);
        }
        return true;
    }

    bool unique_top(const std::string& key) const {
        return std::any_of(options_.unique_top_members.begin(), options_.unique_top_members.end(),
                           [&](std::string_view name) { return name == key; });
    }

    void place_value(const Json& value, std::string path, Spot spot) {
        auto [line, column] = line_column(spot.start);
        auto [end_line, end_column] = line_column(spot.end);
        places_->values[&value] = JsonPlace{std::move(path), line, column, end_line, end_column};
    }

    void place_container(const Json& value, const std::string& path, std::vector<JsonContainerPlace::Repeat> repeats) {
        auto [line, column] = line_column(i_);
        places_->containers[container_key(value)] = JsonContainerPlace{path, line, column, std::move(repeats), {}, {}};
    }

    std::string_view t_;
    const JsonTextOptions& options_;
    Registry* places_;
    std::size_t i_ = 0;
    std::vector<std::size_t> newlines_;
    std::optional<Error> error_;
};

void copy_places(Registry& r, const Json& original, const Json& copy) {
    if (const void* from = container_key(original)) {
        auto found = r.containers.find(from);
        if (found != r.containers.end()) r.containers[container_key(copy)] = found->second;
    }
    if (original.is_array()) {
        const auto& a = original.get_ref<const Json::array_t&>();
        const auto& b = copy.get_ref<const Json::array_t&>();
        for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
            auto found = r.values.find(&a[k]);
            if (found != r.values.end()) r.values[&b[k]] = found->second;
            copy_places(r, a[k], b[k]);
        }
    } else if (original.is_object()) {
        const auto& a = original.get_ref<const Json::object_t&>();
        const auto& b = copy.get_ref<const Json::object_t&>();
        auto it = b.begin();
        for (const auto& [key, value] : a) {
            if (it == b.end()) break;
            auto found = r.values.find(&value);
            if (found != r.values.end()) r.values[&it->second] = found->second;
            copy_places(r, value, it->second);
            ++it;
        }
    }
}

}  // namespace

Result<Json> read_json_text(std::string_view text, const JsonTextOptions& options) {
    return TextReader(text, options, active_registry()).read();
}

JsonDecodeSession::JsonDecodeSession() {
    Registry& r = registry();
    if (r.sessions++ == 0) r.clear();
}

JsonDecodeSession::~JsonDecodeSession() {
    Registry& r = registry();
    if (--r.sessions == 0) r.clear();
}

const JsonPlace* json_place(const Json& value) {
    Registry* r = active_registry();
    if (!r) return nullptr;
    auto found = r->values.find(&value);
    return found == r->values.end() ? nullptr : &found->second;
}

const JsonContainerPlace* json_container_place(const Json& value) {
    Registry* r = active_registry();
    const void* key = container_key(value);
    if (!r || !key) return nullptr;
    auto found = r->containers.find(key);
    return found == r->containers.end() ? nullptr : &found->second;
}

void json_place_copy(const Json& original, const Json& copy) {
    if (Registry* r = active_registry()) copy_places(*r, original, copy);
}

Result<Json> json_record_from_array(Json array, std::string_view record, std::span<const std::string_view> members) {
    auto& items = array.get_ref<Json::array_t&>();
    if (items.size() > members.size()) {
        // A reader of the record stops after its last member and finds more.
        const JsonPlace* extra = json_place(items[members.size()]);
        std::optional<std::pair<std::size_t, std::size_t>> at;
        if (extra) at = std::pair(extra->line, extra->column + 1);
        return fail(Error::Kind::Parse, placed("", "trailing characters", at));
    }
    Registry* r = active_registry();
    std::vector<std::optional<JsonPlace>> places;
    if (r) {
        for (const auto& item : items) {
            const JsonPlace* place = json_place(item);
            places.push_back(place ? std::optional(*place) : std::nullopt);
        }
    }
    Json object = Json::object();
    // Filled at its final size, so that no member is copied away from its place.
    auto& filled = static_cast<std::vector<Json::object_t::value_type>&>(object.get_ref<Json::object_t&>());
    filled.reserve(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) filled.emplace_back(std::string(members[k]), std::move(items[k]));
    if (r) {
        std::size_t k = 0;
        for (auto& member : object.get_ref<Json::object_t&>()) {
            if (places[k]) r->values[&member.second] = std::move(*places[k]);
            ++k;
        }
        const JsonContainerPlace* from = json_container_place(array);
        JsonContainerPlace place = from ? *from : JsonContainerPlace{};
        place.array_form = JsonContainerPlace::ArrayForm{std::string(record), {members.begin(), members.end()}, items.size()};
        r->containers[container_key(object)] = std::move(place);
    }
    return object;
}

std::string json_member_path(const Json& object, std::string_view name) {
    const JsonContainerPlace* place = json_container_place(object);
    return place ? join_key(place->path, name) : std::string(name);
}

Error json_value_error(const Json& value, std::string_view fallback_path, std::string sentence) {
    const JsonPlace* place = json_place(value);
    if (!place) return Error(Error::Kind::InvalidInput, placed(fallback_path, sentence, std::nullopt));
    // A reader turns an array or object down on seeing its bracket; any other
    // value once it has read it.
    const bool opened = value.is_array() || value.is_object();
    auto at = opened ? std::pair(place->line, place->column) : std::pair(place->end_line, place->end_column);
    return Error(Error::Kind::InvalidInput, placed(place->path, sentence, at));
}

Error json_record_error(const Json& object, std::string sentence) {
    const JsonContainerPlace* place = json_container_place(object);
    if (!place) return Error(Error::Kind::InvalidInput, std::move(sentence));
    return Error(Error::Kind::InvalidInput,
                 placed(place->path, sentence, std::pair(place->close_line, place->close_column)));
}

Error json_key_error(const Json& object, std::string_view key, std::string sentence) {
    const JsonContainerPlace* place = json_container_place(object);
    if (!place) return Error(Error::Kind::InvalidInput, std::move(sentence));
    for (auto it = place->keys.rbegin(); it != place->keys.rend(); ++it) {
        if (it->key == key) return Error(Error::Kind::InvalidInput, placed(place->path, sentence, std::pair(it->line, it->column)));
    }
    return json_record_error(object, std::move(sentence));
}

}  // namespace quorvane::base
