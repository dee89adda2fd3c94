#include "quorvane/base/json.hpp"
#include "quorvane/base/secret_json.hpp"

#include <cstring>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvane::base {
namespace {

// An input iterator over the text that publishes how far the lexer has read,
// so the SAX handler knows the position of a key (nlohmann only reports
// positions to parse_error).
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
    reference operator*() const { return *p_; }
    TrackingIterator& operator++() {
        ++p_;
        if (cursor_) *cursor_ = p_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }

private:
    const char* p_ = nullptr;
    const char** cursor_ = nullptr;
};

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

// "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error ..." -> "syntax error ..."
std::string strip_nlohmann_prefix(const std::string& what) {
    std::size_t column = what.find("column ");
    if (column != std::string::npos) {
        std::size_t colon = what.find(": ", column);
        if (colon != std::string::npos) return what.substr(colon + 2);
    }
    std::size_t bracket = what.find("] ");
    return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

template <typename Json>
class StrictSax {
public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    StrictSax(Json& root, bool refuse_duplicates, std::span<const std::string_view> unique_top_members,
              std::string_view text, const char** cursor)
        : dom_(root, false),
          refuse_duplicates_(refuse_duplicates),
          unique_top_members_(unique_top_members),
          text_(text),
          cursor_(cursor) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
    bool string(string_t& v) { return dom_.string(v); }
    bool binary(binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) {
        if (!enter()) return false;
        keys_.emplace_back();
        return dom_.start_object(n);
    }
    bool key(string_t& k) {
        const bool checked = refuse_duplicates_ || (depth_ == 1 && is_unique_top_member(k));
        if (checked && !keys_.back().insert(k).second) {
            error_.emplace();
            error_->problem = JsonProblem::DuplicateKey;
            error_->key = k;
            error_->detail = "duplicate key";
            locate(text_, static_cast<std::size_t>(*cursor_ - text_.data()), *error_);
            return false;
        }
        return dom_.key(k);
    }
    bool end_object() {
        keys_.pop_back();
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        if (!enter()) return false;
        return dom_.start_array(n);
    }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        error_.emplace();
        error_->problem = JsonProblem::Syntax;
        error_->what = ex.what();
        error_->detail = strip_nlohmann_prefix(ex.what());
        locate(text_, position, *error_);
        return false;
    }

    std::optional<JsonErrorInfo>& error() { return error_; }

private:
    bool enter() {
        if (depth_ < kJsonDepthLimit) {
            ++depth_;
            return true;
        }
        error_.emplace();
        error_->problem = JsonProblem::TooDeep;
        error_->detail = "recursion limit exceeded: more than " + std::to_string(kJsonDepthLimit) +
                         " nested arrays or objects";
        locate(text_, static_cast<std::size_t>(*cursor_ - text_.data()), *error_);
        return false;
    }

    bool is_unique_top_member(const string_t& k) const {
        for (const auto name : unique_top_members_) {
            if (name == k) return true;
        }
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    bool refuse_duplicates_;
    std::span<const std::string_view> unique_top_members_;
    std::size_t depth_ = 0;
    std::string_view text_;
    const char** cursor_;
    std::vector<std::unordered_set<std::string>> keys_;
    std::optional<JsonErrorInfo> error_;
};

template <typename Json>
Result<Json> parse_with(std::string_view text, const JsonReadOptions& options, bool strict) {
    Json root;
    const char* cursor = text.data();
    StrictSax<Json> sax(root, strict, options.unique_top_members, text, &cursor);
    TrackingIterator first(text.data(), &cursor);
    TrackingIterator last(text.data() + text.size(), nullptr);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(first, last, &sax);
    } catch (const std::exception& ex) {  // not expected: the handler does not throw
        sax.error().emplace();
        sax.error()->detail = ex.what();
        locate(text, text.size(), *sax.error());
    }
    // nlohmann's lexer takes a NUL byte for the end of the input, so a value
    // followed by one and anything after it passed; JSON has no raw NUL, and
    // one that the lexer did not already refuse is past the value.
    if (parsed && !sax.error()) {
        const void* nul = std::memchr(text.data(), '\0', text.size());
        if (!nul) return root;
        JsonErrorInfo& info = sax.error().emplace();
        info.detail = "syntax error while parsing value - invalid literal; last read: '<U+0000>'; expected end of input";
        locate(text, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()) + 1, info);
        info.what = "[json.exception.parse_error.101] parse error at line " + std::to_string(info.line) +
                    ", column " + std::to_string(info.column) + ": " + info.detail;
    }
    JsonErrorInfo info = sax.error().value_or(JsonErrorInfo{});
    if (!sax.error()) {
        info.detail = "invalid JSON";
        locate(text, text.size(), info);
    }
    std::string message;
    if (options.formatter) {
        message = options.formatter(info);
    } else {
        message = format_json_message(
            info.problem == JsonProblem::DuplicateKey ? options.messages.duplicate_key : options.messages.syntax, info);
    }
    return fail(Error::Kind::Parse, std::move(message));
}

}  // namespace

Result<nlohmann::ordered_json> parse_json_record(std::string_view text, std::span<const std::string_view> members,
                                                 std::string_view record) {
    JsonReadOptions options;
    options.unique_top_members = members;
    bool duplicate = false;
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
    for (std::size_t i = 0; i < value->size(); ++i) object[std::string(members[i])] = std::move((*value)[i]);
    return object;
}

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
                if (name == "detail") out += info.detail;
                else if (name == "key") out += info.key;
                else if (name == "line") out += std::to_string(info.line);
                else if (name == "column") out += std::to_string(info.column);
                else if (name == "offset") out += std::to_string(info.offset);
                else known = false;
                if (known) {
                    i = close + 1;
                    continue;
                }
            }
        }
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
