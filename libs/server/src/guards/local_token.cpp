/*
 * Checks guarded requests for the local token or a one-time ticket. The token comes from the
 * environment or is made at random, is stored once per process and is compared on later requests;
 * a ticket is minted through POST /api/local-ticket and spent at its first use. local_token_guard
 * fetches the stored token and the shared book, and local_token_guard_with lets page files
 * through, reads the credential, checks it, and then calls the next handler or refuses. The stored
 * token is read without a lock, so set_local_token has to run before requests are served.
 */
#include "quorvane/server/guards/local_token.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/log_once.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/guards/origin_guard.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/served_page.hpp"

namespace quorvane::server {

namespace {

auto log() { return base::logger("quorvane_server::modules::local_token"); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

detail::LogOnceSet& token_log_set() {
    static detail::LogOnceSet set(detail::kGuardLogOnceCap);
    return set;
}

// The verdict decides the outcome: Skip drops the line, WriteCapNotice logs the notice in place of
// the line, and Write lets the line through at the chosen level.
void token_log_once(const std::string& line, bool info) {
    switch (token_log_set().admit(line)) {
        case detail::LogOnceSet::Verdict::Skip: return;
        case detail::LogOnceSet::Verdict::WriteCapNotice:
            log()->warn("token guard: {} distinct refusal lines logged; further ones are not logged",
                        token_log_set().cap());
            return;
        case detail::LogOnceSet::Verdict::Write: break;
    }
    if (info)
        log()->info("{}", line);
    else
        log()->warn("{}", line);
}

void announce_token_guard() {
    static std::once_flag once;
    std::call_once(once, [] { log()->info("token guard: active ({})", "ENFORCING"); });
}

struct TokenCell {
    std::once_flag once;
    std::optional<std::string> token;
};

TokenCell& token_cell() {
    static TokenCell cell;
    return cell;
}

}  // namespace

// A value of nothing but whitespace counts as unset and leads to a random token, while a short one
// is an error, so a mistyped setting is not silently replaced. Length is counted in bytes after
// trimming: "  abc  " is reported as 3 bytes long.
Result<LocalToken> resolve_local_token(std::optional<std::string_view> env_value) {
    if (env_value) {
        if (!base::is_valid_utf8(*env_value)) {
            return fail(Error::Kind::InvalidInput,
                        std::string(kLocalTokenVariable) +
                            " is not valid UTF-8 text; set a token of at least 32 "
                            "bytes, or leave it unset so the server makes one for this boot");
        }
        std::string_view trimmed = base::trim_unicode_whitespace(*env_value);
        if (trimmed.size() >= kMinLocalTokenBytes) return LocalToken{std::string(trimmed), false};
        if (!trimmed.empty()) {
            return fail(Error::Kind::InvalidInput,
                        std::string(kLocalTokenVariable) + " is set but only " + std::to_string(trimmed.size()) +
                            " bytes long; set a token of at least 32 bytes, or leave it unset so the server makes "
                            "one for this boot");
        }
    }
    // The flag is true for a token made here and false for one taken from the environment.
    return LocalToken{base::random_hex(32), true};
}

Result<LocalToken> local_token_from_env() {
    const char* raw = std::getenv(std::string(kLocalTokenVariable).c_str());
    return resolve_local_token(raw ? std::optional<std::string_view>(raw) : std::nullopt);
}

// The first call wins. A later call leaves the stored token as it is, so the token cannot change
// while requests are being checked against it.
void set_local_token(LocalToken token) {
    auto& cell = token_cell();
    std::call_once(cell.once, [&] { cell.token = std::move(token.value); });
}

std::optional<std::string> local_token() { return token_cell().token; }

// The first credential found decides, even if it turns out to be wrong: the token header, then a
// bearer token on bridge paths, then a ticket in the query. A request with a wrong token header
// and a good ticket is therefore refused, and its ticket stays unspent.
Credential read_credential(std::string_view path, const net::Headers& headers, std::string_view raw_query) {
    if (auto value = headers.get(kTokenHeader); value && is_header_text(*value)) {
        return {Credential::Kind::Token, std::string(base::trim_unicode_whitespace(*value))};
    }
    if (starts_with(path, "/api/bridge/v1/")) {
        if (auto auth = headers.get("Authorization");
            auth && is_header_text(*auth) && auth->size() >= 7 && starts_with(*auth, "Bearer ")) {
            return {Credential::Kind::Token, std::string(base::trim_unicode_whitespace(auth->substr(7)))};
        }
    }
    if (!raw_query.empty()) {
        std::size_t pos = 0;
        // For "a=1&ticket=ab" the first piece is "a=1", pos moves to 4, and the second piece
        // yields "ab". After a trailing '&' pos equals the size, where substr still gives an empty
        // piece instead of throwing.
        while (pos <= raw_query.size()) {
            auto amp = raw_query.find('&', pos);
            auto piece = raw_query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
            if (starts_with(piece, "ticket=")) return {Credential::Kind::Ticket, std::string(piece.substr(7))};
            if (amp == std::string_view::npos) break;
            pos = amp + 1;
        }
    }
    return {};
}

// A steady clock keeps changes to the system time from stretching or cutting a ticket's life.
TicketBook::TicketBook() : TicketBook([] { return std::chrono::steady_clock::now(); }) {}
TicketBook::TicketBook(Clock clock) : clock_(std::move(clock)) {}

std::string TicketBook::mint() {
    const auto issued = clock_();
    std::string ticket = base::random_hex(32);
    std::lock_guard lock(mutex_);
    // This sweep is what clears out tickets nobody redeemed, since redeem removes just the one it
    // is given.
    std::erase_if(issued_, [&](const auto& entry) { return issued - entry.second >= kLifetime; });
    issued_.emplace(ticket, issued);
    return ticket;
}

// Lookup and removal share one lock, so when two requests bring the same ticket at once, one of
// them finds it and the other is refused. An expired ticket is removed too, though the answer is
// false.
bool TicketBook::redeem(const std::string& ticket) {
    const auto now = clock_();
    std::optional<std::chrono::steady_clock::time_point> issued;
    {
        std::lock_guard lock(mutex_);
        auto it = issued_.find(ticket);
        if (it == issued_.end()) return false;
        issued = it->second;
        issued_.erase(it);
    }
    // The bound matches the sweep in mint: a ticket aged exactly kLifetime is already expired in
    // both places.
    return now - *issued < kLifetime;
}

std::size_t TicketBook::size() const {
    std::lock_guard lock(mutex_);
    return issued_.size();
}

TicketBook& ticket_book() {
    static TicketBook book;
    return book;
}

// The callback is matched as a whole path, so anything below it still needs a credential; the
// other entries cover what lies under them.
bool is_token_exempt_path(std::string_view path) {
    return path == "/plugin" || starts_with(path, "/plugin/") || path == "/api/auth/browser/callback" ||
           starts_with(path, "/api/video/stream/");
}

// An empty result means the request may pass; otherwise the result is the sentence to refuse with.
// Checking a ticket spends it, so this must run once per request. Exempt paths return first and
// leave a ticket they carry untouched.
std::optional<std::string_view> check_local_token(std::string_view token, std::string_view path,
                                                  const Credential& credential, TicketBook& book) {
    if (is_token_exempt_path(path)) return std::nullopt;
    switch (credential.kind) {
        case Credential::Kind::None: return kNoCredentialSentence;
        case Credential::Kind::Ticket:
            return book.redeem(credential.text) ? std::nullopt : std::optional(kBadTicketSentence);
        case Credential::Kind::Token:
            // A server without a proper token accepts no token at all.
            if (token.size() < kMinLocalTokenBytes) return kWrongTokenSentence;
            // The comparison takes constant time, so response times do not reveal how much of a
            // guessed token was right.
            return base::constant_time_equal(credential.text, token) ? std::nullopt
                                                                     : std::optional(kWrongTokenSentence);
    }
    return kNoCredentialSentence;
}

net::Response local_token_guard_with(const std::string& token, TicketBook& book, net::Request& request,
                                     const net::Next& next) {
    announce_token_guard();
    // The served page's own files hold no secret: the tab loads them before it
    // has the token (which it then sends with every /api/ call).
    if (is_served_page_request(request.method, request.path)) return next(request);
    Credential credential = read_credential(request.path, request.headers, request.query_string);
    // A quick route's first try on an I/O thread may be run again on the
    // pool: the one-time ticket is spent there, once.
    if (request.on_io_thread && credential.kind == Credential::Kind::Ticket) return net::Response::would_block();
    // An event stream that reconnects by itself repeats its old URL and with it a spent ticket. A
    // refused ticket on this path is thus expected, and is logged as info instead of a warning.
    const bool stream_retry = credential.kind == Credential::Kind::Ticket && request.path == "/api/events";
    auto reason = check_local_token(token, request.path, credential, book);
    if (!reason) return next(request);
    // The line names the method, shortened path, reason and origin, but leaves out the credential
    // itself.
    token_log_once(
        "token guard: refused " + base::escape_control_chars(request.method) + " " +
            base::escape_control_chars(short_path(request.path)) + ": " + std::string(*reason) + " (origin " +
            optional_header_debug(request.header("Origin")) + ")" +
            (stream_retry ? " - the event stream's own retry; the Studio reconnects with a fresh ticket" : ""),
        stream_retry);
    return guard_refusal(*reason);
}

net::Response local_token_guard(net::Request& request, const net::Next& next) {
    static const std::string none;
    const auto& token = token_cell().token;
    return local_token_guard_with(token ? *token : none, ticket_book(), request, next);
}

// The ticket goes out in the JSON body and is expected back as ticket= in a later request's query
// string.
net::Response mint_local_ticket(TicketBook& book) {
    return net::Response::json(nlohmann::json{{"ticket", book.mint()}});
}

void register_local_ticket_routes(Routes& routes) {
    routes.raw("POST", "/api/local-ticket", [](net::Request&) { return mint_local_ticket(ticket_book()); });
}

}  // namespace quorvane::server
