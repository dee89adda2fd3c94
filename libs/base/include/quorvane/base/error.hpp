#pragma once
// Errors are values. Every library has one error type with a kind and a whole
// English sentence; context is prepended as the error travels up
// ("parsing daemon response: ..."). Result<T> is std::expected<T, E> that
// cannot be dropped: ignoring a returned Result is a compile error in our
// targets (-Werror=unused-result); `(void)` says on purpose.
#include <expected>
#include <string>
#include <utility>

namespace quorvane {

// A generic error for the foundation libraries (base, net). Higher libraries
// define their own `XxxError` with a kind enum of their own and convert.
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
    };

    Kind kind = Kind::Internal;
    std::string message;

    Error() = default;
    Error(Kind k, std::string msg) : kind(k), message(std::move(msg)) {}

    // Returns a copy whose message reads "<context>: <message>".
    Error with_context(std::string_view context) const {
        return Error(kind, std::string(context) + ": " + message);
    }
    const std::string& what() const { return message; }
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
    Result(const Base& other) : Base(other) {}       // NOLINT(google-explicit-constructor)
    Result(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)
};

using Status = Result<void>;

inline std::unexpected<Error> fail(Error::Kind kind, std::string message) {
    return std::unexpected<Error>(Error(kind, std::move(message)));
}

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
#define QV_TRY_CTX(expr, context)                                                          \
    ({                                                                                     \
        auto&& qv_try_result_ = (expr);                                                    \
        if (!qv_try_result_) [[unlikely]]                                                  \
            return std::unexpected(std::move(qv_try_result_).error().with_context(context)); \
        std::move(qv_try_result_).value();                                                 \
    })
