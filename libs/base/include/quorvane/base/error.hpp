#pragma once
// Errors are values, and every library reports them with the one type below:
// `quorvane::Error`, a kind and a whole English sentence, with a few optional
// fields the areas fill where their callers need more than the sentence.
//
//   kind     what went wrong, in the terms a caller branches on and the HTTP
//            boundary maps to a status (server/common/api_error.hpp holds the
//            one table from kind to status)
//   message  the sentence; context is prepended as the error travels up
//            ("parsing daemon response: ...")
//   label    a fixed prefix an area shows before the sentence ("I/O error: ");
//            `display()` is label + message
//   subject  the id, name or path the error is about, when a caller needs it
//   detail   a second datum (a reason, a device), when a caller needs it
//   causes   the errors underneath, outermost first (`wrapped`)
//   code     an errno, or the HTTP status an outside service answered
//   reason   an area's finer case: an enum of the area's own, declared with an
//            `error_area()` function so two areas' cases never compare equal
//
// Result<T> is std::expected<T, Error> that cannot be dropped: ignoring a
// returned Result is a compile error in our targets (-Werror=unused-result);
// `(void)` says on purpose. A function that fails returns Result; it never
// returns std::expected or std::variant with a bare string as the error.
#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvane {

// An area's finer cases: an enum with a free function `error_area(E)` (found
// by argument-dependent lookup) that returns the area's number, unique across
// the tree (listed where the areas declare them).
template <typename E>
concept ErrorReason = std::is_enum_v<E> && requires(E e) {
    { error_area(e) } -> std::convertible_to<std::uint16_t>;
};

struct Error {
    enum class Kind {
        Io,
        InvalidInput,
        NotFound,
        AlreadyExists,
        Conflict,
        Parse,
        Database,
        Timeout,
        Cancelled,
        PermissionDenied,
        Unsupported,
        Internal,
        Refused,       // a rule of the system turns the request down
        KeyRejected,   // an outside service refused the credentials
        NoKey,         // no credentials are set for the outside service
        Unreachable,   // an outside service could not be reached at all
        Upstream,      // an outside service answered with a failure (`code` holds its status)
        Busy,          // the resource stayed busy or locked past the wait
        Stale,         // a write named a revision another write has since replaced
        Precondition,  // the current state does not allow it
        Other,         // a plain sentence with no finer kind
    };

    Kind kind = Kind::Internal;
    std::string message;
    std::string_view label;
    std::string subject;
    std::string detail;
    std::vector<std::string> causes;
    int code = 0;
    std::uint32_t reason = 0;

    Error() = default;
    Error(Kind k, std::string msg) : kind(k), message(std::move(msg)) {}

    // Returns a copy whose message reads "<context>: <message>".
    Error with_context(std::string_view context) const {
        Error copy = *this;
        copy.message = std::string(context) + ": " + message;
        return copy;
    }
    // Returns a copy whose sentence is `outer`, with this sentence first among
    // the causes.
    Error wrapped(std::string outer) const {
        Error copy = *this;
        copy.causes.insert(copy.causes.begin(), std::move(copy.message));
        copy.message = std::move(outer);
        return copy;
    }
    const std::string& what() const { return message; }
    // The label followed by the sentence.
    std::string display() const {
        std::string text(label);
        text += message;
        return text;
    }

    // Builders, for one expression: Error(Kind::NotFound, id).labelled("Not found: ").about(id).
    Error&& labelled(std::string_view prefix) && {
        label = prefix;
        return std::move(*this);
    }
    Error&& about(std::string what) && {
        subject = std::move(what);
        return std::move(*this);
    }
    Error&& detailed(std::string datum) && {
        detail = std::move(datum);
        return std::move(*this);
    }
    Error&& coded(int number) && {
        code = number;
        return std::move(*this);
    }
    template <ErrorReason R>
    Error&& because(R r) && {
        reason = reason_number(r);
        return std::move(*this);
    }

    // Whether the area's finer case is `r`.
    template <ErrorReason R>
    bool is(R r) const {
        return reason == reason_number(r);
    }
    // Whether the finer case belongs to R's area, and which case it is.
    template <ErrorReason R>
    bool in_area() const {
        return reason != 0 && (reason >> 16) == static_cast<std::uint32_t>(error_area(R{}));
    }
    template <ErrorReason R>
    R reason_as() const {
        return static_cast<R>(reason & 0xFFFFu);
    }

    template <ErrorReason R>
    static std::uint32_t reason_number(R r) {
        return (static_cast<std::uint32_t>(error_area(r)) << 16) |
               (static_cast<std::uint32_t>(static_cast<std::underlying_type_t<R>>(r)) & 0xFFFFu);
    }
};

// A thin [[nodiscard]] std::expected: everything std::expected offers, and a
// std::expected converts to it both ways.
template <typename T, typename E = Error>
class [[nodiscard]] Result : public std::expected<T, E> {
    using Base = std::expected<T, E>;

public:
    using Base::Base;
    using Base::operator=;
    Result() = default;
    Result(const Base& other) : Base(other) {}        // NOLINT(google-explicit-constructor)
    Result(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)
};

using Status = Result<void>;

inline std::unexpected<Error> fail(Error::Kind kind, std::string message) {
    return std::unexpected<Error>(Error(kind, std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// The empty success of a Status.
inline Status ok() { return {}; }

}  // namespace quorvane

// Unwraps a Result or returns its error from the enclosing function.
// Works with any std::expected whose error converts to the function's error type.
#define QV_TRY(expr)                                                   \
    ({                                                                 \
        auto&& qv_try_result_ = (expr);                                \
        if (!qv_try_result_) [[unlikely]]                              \
            return std::unexpected(std::move(qv_try_result_).error()); \
        std::move(qv_try_result_).value();                             \
    })

// Like QV_TRY, but prepends context to the error message first.
#define QV_TRY_CTX(expr, context)                                                            \
    ({                                                                                       \
        auto&& qv_try_result_ = (expr);                                                      \
        if (!qv_try_result_) [[unlikely]]                                                    \
            return std::unexpected(std::move(qv_try_result_).error().with_context(context)); \
        std::move(qv_try_result_).value();                                                   \
    })
