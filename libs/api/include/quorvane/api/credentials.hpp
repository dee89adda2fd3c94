#pragma once
// The rules and primitives under the API's accounts: email cleaning,
// password and role rules, Argon2id hashes as PHC strings, session tokens,
// and the wrong-try limiter.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::api {

inline constexpr std::size_t kPasswordMaxBytes = 1024;

// Trimmed and lower-cased, or the problem "must be an email address, like ...".
Result<std::string> clean_email(std::string_view text);
std::optional<std::string> password_problem(std::string_view password, std::uint32_t minimum);
std::optional<std::string> role_problem(std::string_view role);

// 2n lower-case hex digits from n random bytes; an error when the source fails.
Result<std::string> random_token(std::size_t bytes);
std::string token_hash(std::string_view token);

// A new Argon2id (v=19, m=19456, t=2, p=1) PHC string; the failure text is the library's.
Result<std::string> hash_password(std::string_view password);
// Parses the PHC string ourselves: argon2i, argon2d and argon2id, versions 16
// and 19 (absent means 19); the output compared over its whole length.
bool password_matches(std::string_view stored, std::string_view password);
// Made once per process: checked when a sign-in names an email without an
// account, so both cases cost the same.
const std::string& standby_hash();

class TryLimiter {
public:
    static constexpr std::uint32_t kLimit = 10;
    static constexpr std::chrono::seconds kWindow{600};
    static constexpr std::size_t kMaxEmails = 10000;

    bool too_many_tries(const std::string& email) const;
    void forget_tries(const std::string& email);
    // Counts a try as wrong before its password is checked, or answers false
    // (counting nothing) while the email is locked: tries that arrive together
    // are each counted before any of them is checked, so however many come
    // at once, no more than the limit reach a password.
    bool begin_try(const std::string& email);
    // Takes back a begun try that turned out not to be wrong (the password
    // matched, or it was never checked).
    void undo_try(const std::string& email);

private:
    struct Entry {
        std::uint32_t count = 0;
        std::chrono::steady_clock::time_point start;
    };
    // Both with mutex_ held.
    void count_try(const std::string& email);
    void make_room(std::chrono::steady_clock::time_point now);
    bool locked(const std::string& email) const;

    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace quorvane::api
