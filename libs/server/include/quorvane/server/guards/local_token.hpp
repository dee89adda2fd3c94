#pragma once
// The local-token guard: a request passes only when it proves that it comes
// from a holder of this boot's local token, by the header x-quorvane-token,
// by "Authorization: Bearer <token>" on /api/bridge/v1/ paths, or by a
// one-time ticket (?ticket=..., from POST /api/local-ticket, one use, under
// 60 seconds old). A few paths need nothing: /plugin, /plugin/...,
// /api/auth/browser/callback and /api/video/stream/....
//
// The server always has a token: QUORVANE_LOCAL_TOKEN when it is set (at
// least 32 bytes after trimming), else a random one made for this boot and
// written only into the server's door file.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quorvane/base/error.hpp"
#include "quorvane/net/router.hpp"

namespace quorvane::server {

inline constexpr std::string_view kLocalTokenVariable = "QUORVANE_LOCAL_TOKEN";
inline constexpr std::size_t kMinLocalTokenBytes = 32;
inline constexpr std::string_view kTokenHeader = "x-quorvane-token";

inline constexpr std::string_view kNoCredentialSentence = "request carried no token";
inline constexpr std::string_view kWrongTokenSentence = "request carried a token that is not this boot's";
inline constexpr std::string_view kBadTicketSentence = "request carried a ticket that is spent, expired or unknown";

struct LocalToken {
    std::string value;
    bool generated = false;  // made for this boot: the variable was unset or empty
};

// The token from `env_value` (the variable's value, or none when unset):
// the trimmed value when it has at least 32 bytes; a random 64-hex-digit
// token when unset or blank; an error sentence when it is shorter or not text.
Result<LocalToken> resolve_local_token(std::optional<std::string_view> env_value);
// resolve_local_token() of the environment.
Result<LocalToken> local_token_from_env();

// The process-wide token: set once at start-up (a second call is ignored).
void set_local_token(LocalToken token);
// This boot's token, none before start-up set it.
std::optional<std::string> local_token();

struct Credential {
    enum class Kind { None, Token, Ticket };
    Kind kind = Kind::None;
    std::string text;
};

// The header token, else a bridge bearer token, else the first "ticket="
// piece of the raw query (taken as it is), else nothing.
Credential read_credential(std::string_view path, const net::Headers& headers, std::string_view raw_query);

// One-time tickets: 32 random bytes as 64 lowercase hex digits, each good for
// one presentation within 60 seconds of its mint.
class TicketBook {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kLifetime{60};

    TicketBook();
    explicit TicketBook(Clock clock);

    // Prunes tickets 60 s or older, records a new one and returns it.
    std::string mint();
    // Consumes the ticket; true when it was known and younger than 60 s.
    bool redeem(const std::string& ticket);
    std::size_t size() const;

private:
    Clock clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> issued_;
};

// The process-wide ticket book.
TicketBook& ticket_book();

// True for the paths that need no credential.
bool is_token_exempt_path(std::string_view path);

// The refusal sentence, or none when the request passes. Token bytes are
// compared in constant time.
std::optional<std::string_view> check_local_token(std::string_view token, std::string_view path,
                                                  const Credential& credential, TicketBook& book);

// The layer over the process-wide token and ticket book; refuses every
// request (no credential can match) when no token was set.
net::Response local_token_guard(net::Request& request, const net::Next& next);
net::Response local_token_guard_with(const std::string& token, TicketBook& book, net::Request& request,
                                     const net::Next& next);

// POST /api/local-ticket: {"ticket":"<64 hex digits>"}.
net::Response mint_local_ticket(TicketBook& book);

class Routes;
// POST /api/local-ticket
void register_local_ticket_routes(Routes& routes);

}  // namespace quorvane::server
