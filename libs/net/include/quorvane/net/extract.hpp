#pragma once
// Readers of a request's JSON body and query string. A reader that refuses a
// request answers it with a plain-text response whose sentences are fixed:
//   415 "Expected request with `Content-Type: application/json`"
//   400 "Failed to parse the request body as JSON: <detail>"
//   422 "Failed to deserialize the JSON body into the target type: <detail>"
//   400 "Failed to deserialize query string: <detail>"
//
//   auto body = json_body<RenameBody>(req);
//   if (!body) return std::move(body).error();
#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_document.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::net {

// The whole request body, read from the connection on the first call (the
// calling thread waits for it). The route's body limit binds here: a longer
// body is refused with 413 ("Failed to buffer the request body: length limit
// exceeded"); one the client did not finish sending with 400 (431 for an
// oversized chunked trailer). A handler that never reads the body is bound
// by no limit.
Result<std::string_view, Response> whole_body(const Request& request);
// The same, moving the text out of the request.
Result<std::string, Response> take_body(Request& request);

// Reads the body piece by piece as it comes off the connection and hands
// each piece to `sink`, so the body is never held whole (HTTP/2 hands it
// over whole, as one piece). `sink` returns false to stop early: the rest of
// the body is then left unread. The route's body limit binds as for
// whole_body(); a body the client did not finish sending is refused the
// same way. Success means the whole body reached the sink, or the sink
// stopped.
Result<void, Response> stream_body(Request& request, const std::function<bool(std::string_view)>& sink);

// True for "application/json" (with or without parameters) and any
// "application/<name>+json".
bool is_json_content_type(std::string_view content_type);

// The refusals, for callers that read bodies their own way.
Response reject_json_content_type();
Response reject_json_syntax(std::string_view detail);
Response reject_json_data(std::string_view detail);
// A body reader's failure by its kind: Parse is the syntax refusal (400),
// anything else the data refusal (422).
Response reject_decode_failure(const Error& error);
Response reject_query(std::string_view detail);

// Checks the content type and reads the body as one free-form JSON value of
// any kind (UI state, preferences, channel state) with the one body reader
// (base/json_document.hpp): malformed JSON, or nesting deeper than
// base::kJsonNestingLimit, is 400; a member repeated within one object keeps
// its last value.
Result<nlohmann::json, Response> json_value(const Request& request);
Result<nlohmann::ordered_json, Response> ordered_json_value(const Request& request);

// Checks the content type and reads the body as the JSON form of a typed
// record with `members` in declaration order: an object, or an array of the
// members in that order. Malformed, too deep or too long an array ("trailing
// characters") is 400; a member of `members` given twice ("duplicate field
// `path`") is 422. The shape of the value is the caller's to check; open a
// base::JsonDecodeSession around the reading to have its failures placed.
Result<nlohmann::ordered_json, Response> json_record(const Request& request, std::span<const std::string_view> members,
                                                     std::string_view record);

// A typed record. One with `static Result<T> read(std::string_view text)` is
// read by it with its failures placed (a Parse error is 400, any other 422).
// Otherwise json_record() with T::kMembers and T::kRecord, then
// `value.get<T>()` through T's from_json; a member missing or of the wrong type
// is 422 with the JSON reader's message.
//
//   struct RenameBody {
//       static constexpr std::string_view kRecord = "struct RenameBody";
//       static constexpr std::string_view kMembers[] = {"src", "name"};
//       std::string src, name;
//   };
template <typename T>
Result<T, Response> json_body(const Request& request) {
    if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return ordered_json_value(request);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return json_value(request);
    } else if constexpr (requires(std::string_view text) { T::read(text); }) {
        if (!is_json_content_type(request.header("Content-Type").value_or("")))
            return std::unexpected(reject_json_content_type());
        auto text = whole_body(request);
        if (!text) return std::unexpected(std::move(text).error());
        base::JsonDecodeSession session;
        auto body = T::read(*text);
        if (!body) return std::unexpected(reject_decode_failure(body.error()));
        return std::move(*body);
    } else {
        auto value = json_record(request, T::kMembers, T::kRecord);
        if (!value) return std::unexpected(std::move(value).error());
        try {
            return nlohmann::json(*value).template get<T>();
        } catch (const std::exception& e) {
            return std::unexpected(reject_json_data(e.what()));
        }
    }
}

// Reads query parameters into typed fields. Parameters the record does not ask
// for are ignored; a known one given twice, a required one missing or a value
// that does not parse records the first error ("missing field `path`",
// "duplicate field `limit`", "limit: invalid digit found in string", ...).
class QueryReader {
public:
    explicit QueryReader(const QueryParams& params) : params_(params) {}

    template <typename T>
    void required(std::string_view name, T& out) {
        auto raw = lookup(name);
        if (!raw) {
            if (error_.empty()) error_ = "missing field `" + std::string(name) + "`";
            return;
        }
        if (*raw) parse_named(name, **raw, out);
    }

    template <typename T>
    void optional(std::string_view name, std::optional<T>& out) {
        auto raw = lookup(name);
        if (!raw || !*raw) return;
        T value{};
        if (parse_named(name, **raw, value)) out = std::move(value);
    }

    // Leaves `out` (its default) untouched when the parameter is absent.
    template <typename T>
    void with_default(std::string_view name, T& out) {
        auto raw = lookup(name);
        if (!raw || !*raw) return;
        parse_named(name, **raw, out);
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    void fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
    }

private:
    // nullopt: absent; a null inner pointer: repeated (error recorded).
    std::optional<const std::string*> lookup(std::string_view name);

    // A value that does not read as its kind is refused under its key:
    // "limit: invalid digit found in string".
    template <typename T>
    bool parse_named(std::string_view name, const std::string& raw, T& out) {
        const bool first = error_.empty();
        if (parse_into(raw, out)) return true;
        if (first && !error_.empty()) error_ = std::string(name) + ": " + error_;
        return false;
    }

    bool parse_into(const std::string& raw, std::string& out) {
        out = raw;
        return true;
    }
    bool parse_into(const std::string& raw, bool& out);
    bool parse_into(const std::string& raw, double& out);
    template <std::integral T>
    requires(!std::is_same_v<T, bool>) bool parse_into(const std::string& raw, T& out) {
        std::int64_t wide_signed = 0;
        std::uint64_t wide_unsigned = 0;
        bool ok = std::is_signed_v<T> ? parse_signed(raw, wide_signed) : parse_unsigned(raw, wide_unsigned);
        if (!ok) return false;
        if constexpr (std::is_signed_v<T>) {
            if (wide_signed < std::numeric_limits<T>::min()) {
                fail("number too small to fit in target type");
                return false;
            }
            if (wide_signed > std::numeric_limits<T>::max()) {
                fail(out_of_range());
                return false;
            }
            out = static_cast<T>(wide_signed);
        } else {
            if (wide_unsigned > std::numeric_limits<T>::max()) {
                fail(out_of_range());
                return false;
            }
            out = static_cast<T>(wide_unsigned);
        }
        return true;
    }
    bool parse_signed(const std::string& raw, std::int64_t& out);
    bool parse_unsigned(const std::string& raw, std::uint64_t& out);
    static std::string out_of_range() { return "number too large to fit in target type"; }

    const QueryParams& params_;
    std::string error_;
};

// Reads a path capture as T (text, or an integer of T's width). A value that
// does not parse is 400 "Invalid URL: Cannot parse `id` with value `abc` to a
// `i64`"; asking for a name the route does not capture is a fault (500).
template <typename T>
Result<T, Response> path_param(const Request& request, std::string_view name);

namespace detail {
Response reject_path_param(std::string_view name, std::string_view value, std::string_view type);
Response missing_path_param(std::string_view name);

template <typename T>
constexpr std::string_view integer_type_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}
}  // namespace detail

template <typename T>
Result<T, Response> path_param(const Request& request, std::string_view name) {
    auto raw = request.param(name);
    if (!raw) return std::unexpected(detail::missing_path_param(name));
    if constexpr (std::is_same_v<T, std::string>) {
        return std::string(*raw);
    } else {
        static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "path_param reads text or integers");
        T value{};
        std::string_view text = *raw;
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
            return std::unexpected(detail::reject_path_param(name, *raw, detail::integer_type_name<T>()));
        return value;
    }
}

// Reads the query into T through a `read_query(QueryReader&, T&)` found by
// argument-dependent lookup.
template <typename T>
Result<T, Response> query(const Request& request) {
    QueryReader reader(request.query);
    T value{};
    read_query(reader, value);
    if (!reader.ok()) return std::unexpected(reject_query(reader.error()));
    return value;
}

}  // namespace quorvane::net
