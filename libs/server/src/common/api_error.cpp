/*
 * Turns the foundation's errors into HTTP replies in two steps. An Error first becomes an
 * ApiError, through the first matching ReplyRule or else by its kind, and into_response then
 * builds the status and JSON body from the kReplies row for that kind. An ApiError built from a
 * ready response skips the second step and gives that response back. Route results and panics
 * leave through the same into_response.
 */
#include "quorvane/server/common/api_error.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace quorvane::server {

namespace {

struct KindReply {
    int status;
    std::string_view code;
};

// Indexed by ApiErrorKind.
constexpr std::array<KindReply, 6> kReplies{{
    {404, "NOT_FOUND"},
    {400, "BAD_REQUEST"},
    {409, "CONFLICT"},
    {403, "FORBIDDEN"},
    {500, "INTERNAL_ERROR"},
    {502, "BAD_GATEWAY"},
}};

// The enum's numeric value is the row, with no bounds check: value 2 gives 409 CONFLICT.
// Reordering or extending ApiErrorKind means changing kReplies with it.
const KindReply& reply_of(ApiErrorKind kind) { return kReplies[static_cast<std::size_t>(kind)]; }

}  // namespace

ApiErrorKind api_error_kind_of(quorvane::Error::Kind kind) {
    using K = quorvane::Error::Kind;
    switch (kind) {
        case K::NotFound: return ApiErrorKind::NotFound;
        case K::InvalidInput:
        case K::Refused:
        case K::KeyRejected:
        case K::NoKey: return ApiErrorKind::BadRequest;
        case K::Conflict:
        case K::AlreadyExists:
        case K::Stale:
        case K::Precondition: return ApiErrorKind::Conflict;
        case K::Unreachable: return ApiErrorKind::BadGateway;
        // Kinds not listed, such as Io and PermissionDenied, end here and are answered with 500.
        default: return ApiErrorKind::Internal;
    }
}

// A failure of the server shows the error's label, or the words the store has
// always put before the foundation's errors of its kind.
ApiError::ApiError(const quorvane::Error& error)
    : kind_(api_error_kind_of(error.kind)),
      message_(kind_ == ApiErrorKind::Internal ? core::display(error) : error.message) {}

bool ReplyRule::matches(const quorvane::Error& error) const {
    switch (match) {
        case Match::Kind: return error.kind == kind;
        case Match::Reason: return error.reason == reason;
        case Match::Failure: return api_error_kind_of(error.kind) == ApiErrorKind::Internal;
        case Match::Any: break;
    }
    return true;
}

// The first match wins, so a Match::Any rule hides those after it. A matched rule uses
// error.message even when its reply is Internal, unlike the fallback constructor, which shows
// core::display there.
ApiError ApiError::from(const quorvane::Error& error, std::span<const ReplyRule> rules) {
    for (const ReplyRule& rule : rules) {
        if (rule.matches(error)) return {rule.reply, std::string(rule.prefix) + error.message};
    }
    return ApiError(error);
}

int api_error_status(ApiErrorKind kind) { return reply_of(kind).status; }
std::string_view api_error_code(ApiErrorKind kind) { return reply_of(kind).code; }

// message_ copies the body before refusal_ takes the response, which relies on their declaration
// order in the class.
ApiError::ApiError(net::Response refusal)
    : kind_(ApiErrorKind::BadRequest), message_(refusal.body), refusal_(std::move(refusal)) {}

net::Response ApiError::into_response() && {
    if (refusal_) return std::move(*refusal_);
    const KindReply& reply = reply_of(kind_);
    // nlohmann::json keeps members sorted: "code" before "error".
    nlohmann::json body{{"code", reply.code}, {"error", message_}};
    net::Response response;
    response.status = reply.status;
    response.headers.set("Content-Type", "application/json");
    // The replace handler substitutes invalid UTF-8 in the message; the default one would throw
    // while the error is being answered.
    response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    response.extensions.insert(ErrorNote{std::move(message_)});
    return response;
}

net::Response reply_of(RouteResult result) {
    if (!result) return std::move(result).error().into_response();
    return std::move(*result);
}

net::Response handle_panic() { return ApiError::internal(std::string(kPanicSentence)).into_response(); }

const ErrorNote* error_note(const net::Response& response) { return response.extensions.get<ErrorNote>(); }

}  // namespace quorvane::server
