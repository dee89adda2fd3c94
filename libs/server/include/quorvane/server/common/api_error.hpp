#pragma once
// The one error value of route handlers and its reply.
//
// A handler answers a failure with an ApiError; the route table turns it into
// the shared error reply: the kind's status, a JSON body {"code":..,"error":..}
// and an ErrorNote on the response that the slow-request log reads.
//
// A refusal of the request readers (net/extract.hpp, read_json_body) converts
// too, and is answered with exactly the reply they made:
//
//   RouteResult rename(AppState& state, net::Request& req) {
//       auto body = QV_TRY(read_json_body<RenameBody>(req));  // 415 / 400 / 422 as made
//       if (body.name.empty()) return std::unexpected(ApiError::bad_request("A name is required."));
//       auto root = QV_TRY(store.project_root());   // a store error converts by itself
//       return net::Response::json(...);
//   }
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quorvane/base/error.hpp"
#include "quorvane/core/core_error.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::server {

// BadGateway: an outside service the request needed could not be reached.
enum class ApiErrorKind : std::uint8_t { NotFound, BadRequest, Conflict, Forbidden, Internal, BadGateway };

// The HTTP status and code word of a kind (one constant table).
int api_error_status(ApiErrorKind kind);
std::string_view api_error_code(ApiErrorKind kind);

// The kind of reply an error of the tree gets: the one table from
// quorvane::Error's kind to the reply's kind.
ApiErrorKind api_error_kind_of(quorvane::Error::Kind kind);

// An area's exception to that table, declared as data beside its routes:
// errors of one kind (or one finer case, or every error the table answers
// 500, or any error) answer `reply`, their sentence after `prefix` (in place
// of the error's label). ApiError::from tries an area's rules in order; the
// first that matches answers, and an error no rule matches takes the table.
//
//   constexpr ReplyRule kLedgerReplies[] = {
//       ReplyRule::on(Error::Kind::InvalidInput, ApiErrorKind::BadRequest),
//       ReplyRule::any(ApiErrorKind::Internal, "Memory ledger error: "),
//   };
//   return std::unexpected(ApiError::from(error, kLedgerReplies));
struct ReplyRule {
    enum class Match : std::uint8_t { Kind, Reason, Failure, Any };
    Match match = Match::Any;
    quorvane::Error::Kind kind = quorvane::Error::Kind::Internal;
    std::uint32_t reason = 0;
    ApiErrorKind reply = ApiErrorKind::Internal;
    std::string_view prefix;

    static constexpr ReplyRule on(quorvane::Error::Kind k, ApiErrorKind reply, std::string_view prefix = {}) {
        return {Match::Kind, k, 0, reply, prefix};
    }
    template <quorvane::ErrorReason R>
    static constexpr ReplyRule on(R r, ApiErrorKind reply, std::string_view prefix = {}) {
        const auto number = (static_cast<std::uint32_t>(error_area(r)) << 16) |
                            (static_cast<std::uint32_t>(static_cast<std::underlying_type_t<R>>(r)) & 0xFFFFu);
        return {Match::Reason, quorvane::Error::Kind::Internal, number, reply, prefix};
    }
    // Every error the table answers Internal: still 500, after `prefix`.
    static constexpr ReplyRule failure(std::string_view prefix) {
        return {Match::Failure, quorvane::Error::Kind::Internal, 0, ApiErrorKind::Internal, prefix};
    }
    static constexpr ReplyRule any(ApiErrorKind reply, std::string_view prefix = {}) {
        return {Match::Any, quorvane::Error::Kind::Internal, 0, reply, prefix};
    }
    bool matches(const quorvane::Error& error) const;
};

// The note left on a response made from an ApiError: the error's sentence.
struct ErrorNote {
    std::string message;
};

// The sentence of the reply to a handler that threw.
inline constexpr std::string_view kPanicSentence =
    "The server hit an internal error (a handler panicked). The details are in the server log.";

class ApiError {
public:
    ApiError(ApiErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    // Any error of the tree, by the one table from kind to status
    // (api_error_kind_of): a refusal keeps its bare sentence (a store error:
    // NotFound 404, a refusal 400, Conflict 409), a failure of the server (500)
    // shows the error's label, or the store's label of its kind
    // (core::default_label), before it: "Database error: ...".
    ApiError(const quorvane::Error& error);  // NOLINT(google-explicit-constructor): lets QV_TRY convert
    // The reply of an area that answers some errors its own way: the first of
    // `rules` that matches, else the one table.
    static ApiError from(const quorvane::Error& error, std::span<const ReplyRule> rules);
    // The reply of a request the request readers refused (415, 400 or 422 with
    // its plain-text sentence): BadRequest, answered exactly as made.
    ApiError(net::Response refusal);  // NOLINT(google-explicit-constructor): lets QV_TRY convert

    static ApiError not_found(std::string message) { return {ApiErrorKind::NotFound, std::move(message)}; }
    static ApiError bad_request(std::string message) { return {ApiErrorKind::BadRequest, std::move(message)}; }
    static ApiError conflict(std::string message) { return {ApiErrorKind::Conflict, std::move(message)}; }
    static ApiError forbidden(std::string message) { return {ApiErrorKind::Forbidden, std::move(message)}; }
    static ApiError internal(std::string message) { return {ApiErrorKind::Internal, std::move(message)}; }
    static ApiError bad_gateway(std::string message) { return {ApiErrorKind::BadGateway, std::move(message)}; }

    ApiErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    int status() const { return refusal_ ? refusal_->status : api_error_status(kind_); }

    // The shared error reply: status, Content-Type application/json, body
    // {"code":"<CODE>","error":"<message>"} (compact, invalid UTF-8 replaced)
    // and an ErrorNote holding the message. A refusal answers its own reply.
    net::Response into_response() &&;
    net::Response to_response() const { return ApiError(*this).into_response(); }

private:
    ApiErrorKind kind_;
    std::string message_;
    std::optional<net::Response> refusal_;
};

template <typename T>
using ApiResult = quorvane::Result<T, ApiError>;
// What a route handler returns.
using RouteResult = ApiResult<net::Response>;

// The answer of a handler's result: its response, or the error's reply.
net::Response reply_of(RouteResult result);

inline std::unexpected<ApiError> api_fail(ApiErrorKind kind, std::string message) {
    return std::unexpected<ApiError>(ApiError(kind, std::move(message)));
}

// The reply of the panic catcher: Internal with kPanicSentence. The thrown
// value is not looked at (its details go to the server log, never the reply).
net::Response handle_panic();

// The ErrorNote of a response, or null.
const ErrorNote* error_note(const net::Response& response);

}  // namespace quorvane::server
