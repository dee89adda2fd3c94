/*
 * Turns request bodies and query parameters into values, or into a ready-made refusal that the
 * caller can send back. A body is either still pending, and then waited for or read in pieces, or
 * already held in the request, and then checked here against the route's limit. The JSON readers
 * check the content type, fetch the body through whole_body and parse it, mapping failures to the
 * reject functions. The QueryReader methods report through fail() and a return value instead of
 * building a response themselves.
 */
#include "quorvane/net/extract.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <type_traits>

#include "body_source.hpp"
#include "log.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_document.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/router.hpp"

namespace quorvane::net {

namespace {

constexpr const char* kWrongContentType = "Expected request with `Content-Type: application/json`";

bool has_json_content_type(const Request& request) {
    auto content_type = request.headers.get("Content-Type");
    return content_type && is_json_content_type(*content_type);
}

template <typename Json>
Result<Json, Response> parse_free_form(const Request& request) {
    // Checked before the body is fetched, so a request of the wrong type is answered without
    // waiting for its text.
    if (!has_json_content_type(request)) return std::unexpected(reject_json_content_type());
    auto body = whole_body(request);
    if (!body) return std::unexpected(std::move(body).error());
    auto value = base::read_json_text(*body);
    if (!value) return std::unexpected(reject_json_syntax(value.error().message));
    // An ordered result is moved out as it is; for the other type a new value is built from it.
    if constexpr (std::is_same_v<Json, nlohmann::ordered_json>)
        return std::move(*value);
    else
        return Json(*value);
}

}  // namespace

// The view borrows from the request or its pending source and copies nothing, so it must not be
// used after either is gone or after take_body has moved the text out.
Result<std::string_view, Response> whole_body(const Request& request) {
    if (request.pending_body) {
        Response refusal;
        const std::string* text = request.pending_body->wait(refusal);
        if (!text) return std::unexpected(std::move(refusal));
        return std::string_view(*text);
    }
    const auto* limit = request.extensions.get<RouteBodyLimit>();
    // A route without a RouteBodyLimit is not checked here, and a body of exactly the limit
    // passes.
    if (limit && request.body.size() > limit->bytes) return std::unexpected(body_too_large());
    return std::string_view(request.body);
}

// Success means the sink got everything or chose to stop. On a refusal the sink may already have
// received pieces, so the caller must be ready to discard them.
Result<void, Response> stream_body(Request& request, const std::function<bool(std::string_view)>& sink) {
    if (!request.pending_body) {
        auto body = whole_body(request);
        if (!body) return std::unexpected(std::move(body).error());
        // The whole body goes out as one piece, so the sink's answer has nothing left to stop. An
        // empty body never calls the sink.
        if (!body->empty()) sink(*body);
        return {};
    }
    auto& source = *request.pending_body;
    std::string piece;
    Response refusal;
    bool refused = false;
    while (source.next(piece, refusal, refused)) {
        if (!sink(piece)) {
            // The sink wants no more: the source is told so, and stopping early counts as success.
            source.abandon();
            return {};
        }
    }
    // next() returns false both at the end of the body and on a refusal; only this flag tells them
    // apart.
    if (refused) return std::unexpected(std::move(refusal));
    return {};
}

// Hands over the text itself instead of a view, so the body can be taken once and the other
// readers must not run afterwards.
Result<std::string, Response> take_body(Request& request) {
    if (request.pending_body) {
        Response refusal;
        // take() is reached only after wait() has succeeded.
        if (!request.pending_body->wait(refusal)) return std::unexpected(std::move(refusal));
        return request.pending_body->take();
    }
    const auto* limit = request.extensions.get<RouteBodyLimit>();
    if (limit && request.body.size() > limit->bytes) return std::unexpected(body_too_large());
    return std::move(request.body);
}

// Parameters are cut off first: "application/vnd.api+json; charset=utf-8" leaves the subtype
// "vnd.api+json", which passes by its suffix. A bare "+json" fails, since something must stand
// before the suffix.
bool is_json_content_type(std::string_view content_type) {
    std::string_view essence = base::trim_chars(content_type.substr(0, content_type.find(';')), " \t");
    auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view type = essence.substr(0, slash);
    std::string_view subtype = essence.substr(slash + 1);
    if (!iequals(type, "application")) return false;
    if (iequals(subtype, "json")) return true;
    return subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json");
}

namespace {
// `kind` goes only to the trace log; the client sees `text`.
Response rejection(std::string_view kind, int status, std::string text) {
    detail::server_log()->trace("rejecting request: {} (status {})", kind, status);
    return Response::text(status, std::move(text));
}
}  // namespace

Response reject_json_content_type() { return rejection("missing JSON content type", 415, kWrongContentType); }

Response reject_json_syntax(std::string_view detail) {
    return rejection(
        "JSON syntax error", 400,
        "Failed to parse the request body as JSON: " + std::string(base::without_json_exception_tag(detail)));
}

Response reject_json_data(std::string_view detail) {
    return rejection("JSON data error", 422,
                     "Failed to deserialize the JSON body into the target type: " +
                         std::string(base::without_json_exception_tag(detail)));
}

// Text that is not JSON gives 400, while JSON of the wrong shape gives 422.
Response reject_decode_failure(const Error& error) {
    if (error.kind == Error::Kind::Parse) return reject_json_syntax(error.message);
    return reject_json_data(error.message);
}

Response reject_query(std::string_view detail) {
    return rejection("query string error", 400, "Failed to deserialize query string: " + std::string(detail));
}

namespace detail {
Response reject_path_param(std::string_view name, std::string_view value, std::string_view type) {
    return rejection("path parameter error", 400,
                     "Invalid URL: Cannot parse `" + std::string(name) + "` with value `" + std::string(value) +
                         "` to a `" + std::string(type) + "`");
}

// Logged as an error and answered 500, because the route and its handler disagree and no change to
// the request's value would help.
Response missing_path_param(std::string_view name) {
    server_log()->error("a handler asked for path parameter `{}` that its route does not capture", name);
    return Response::text(500, "No path parameter `" + std::string(name) + "` on this route");
}
}  // namespace detail

// nlohmann::json keeps object members sorted by key; use ordered_json_value where the order in the
// text matters.
Result<nlohmann::json, Response> json_value(const Request& request) { return parse_free_form<nlohmann::json>(request); }

Result<nlohmann::ordered_json, Response> ordered_json_value(const Request& request) {
    return parse_free_form<nlohmann::ordered_json>(request);
}

// Accepts a record as an object or as an array of its members in order. `members` serves both
// forms: it is passed to the reader as the top-level names and to the array conversion.
Result<nlohmann::ordered_json, Response> json_record(const Request& request, std::span<const std::string_view> members,
                                                     std::string_view record) {
    if (!has_json_content_type(request)) return std::unexpected(reject_json_content_type());
    auto body = whole_body(request);
    if (!body) return std::unexpected(std::move(body).error());
    // Places the elements of an array form, so that one too many is named.
    base::JsonDecodeSession session;
    base::JsonTextOptions options;
    options.unique_top_members = members;
    auto value = base::read_json_text(*body, options);
    // The conversion can fail as well and then leaves an error in `value`, so the success test
    // below has to come after it.
    if (value && value->is_array()) value = base::json_record_from_array(std::move(*value), record, members);
    if (value) return std::move(*value);
    return std::unexpected(reject_decode_failure(value.error()));
}

// Three outcomes: nullopt when the name is absent, a null pointer when it appears twice (already
// reported through fail), otherwise a pointer into params_. Callers must test both the optional
// and the pointer.
std::optional<const std::string*> QueryReader::lookup(std::string_view name) {
    const std::string* found = nullptr;
    // The scan goes on after a match, since only that reveals the repeat in "a=1&b=2&a=3".
    for (const auto& [key, value] : params_) {
        if (key != name) continue;
        if (found) {
            fail("duplicate field `" + std::string(name) + "`");
            return static_cast<const std::string*>(nullptr);
        }
        found = &value;
    }
    if (!found) return std::nullopt;
    return found;
}

// Only the exact lower-case words count; "1" and "True" fail and leave `out` unchanged.
bool QueryReader::parse_into(const std::string& raw, bool& out) {
    if (raw == "true") {
        out = true;
        return true;
    }
    if (raw == "false") {
        out = false;
        return true;
    }
    fail("provided string was not `true` or `false`");
    return false;
}

bool QueryReader::parse_into(const std::string& raw, double& out) {
    const char* begin = raw.data();
    const char* end = begin + raw.size();
    auto [ptr, ec] = std::from_chars(begin, end, out);
    // from_chars stops at the first character it cannot use, so "1.5x" parses as 1.5 and is caught
    // only by the end test. `out` may be written by then, so it counts only when true is returned.
    if (raw.empty() || ec != std::errc() || ptr != end) {
        fail("invalid float literal");
        return false;
    }
    return true;
}

namespace {
// Fixed sentences for integers that do not parse; callers match on them.
std::string integer_error(const std::string& raw, std::errc ec) {
    if (raw.empty()) return "cannot parse integer from empty string";
    // Only a leading minus tells the two range errors apart: for a signed 64-bit target
    // "-9223372036854775809" is too small and "9223372036854775808" too large.
    if (ec == std::errc::result_out_of_range) {
        return !raw.empty() && raw.front() == '-' ? "number too small to fit in target type"
                                                  : "number too large to fit in target type";
    }
    return "invalid digit found in string";
}
}  // namespace

bool QueryReader::parse_signed(const std::string& raw, std::int64_t& out) {
    std::string_view text = raw;
    // from_chars does not accept a plus sign, so one is dropped first: "+5" gives 5.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
        // For "12x" from_chars reports no error and merely stops early, so that case is turned
        // into invalid_argument. `raw` is passed rather than `text` so that a lone "+" is an
        // invalid digit, not an empty string.
        fail(integer_error(raw, ec == std::errc() ? std::errc::invalid_argument : ec));
        return false;
    }
    return true;
}

// For an unsigned target from_chars takes no minus sign, so "-1" is reported as an invalid digit
// and not as too small. "18446744073709551616", one past the maximum, is too large.
bool QueryReader::parse_unsigned(const std::string& raw, std::uint64_t& out) {
    std::string_view text = raw;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
        fail(integer_error(raw, ec == std::errc() ? std::errc::invalid_argument : ec));
        return false;
    }
    return true;
}

}  // namespace quorvane::net
