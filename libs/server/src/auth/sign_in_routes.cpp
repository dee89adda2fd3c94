// The browser sign-in: an authorisation code with a PKCE proof key (S256),
// one pending sign-in at a time, the code traded for the account token on
// the remote service, the token kept in the credentials file (0600).
#include <charconv>
#include <functional>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/base64.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/bus.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/auth/auth_routes.hpp"
#include "quorvane/server/logging/install_report.hpp"

namespace quorvane::server {

namespace auth {
void register_credential_routes(Routes& routes);

// Hashes the verifier's text as it stands, not the random bytes it encodes. begin_route puts only
// this hash in the browser's URL; the verifier itself stays in the pending sign-in until
// exchange_code sends it with the code.
std::string code_challenge(std::string_view verifier) {
    const auto digest = base::sha256_bytes(verifier);
    return base::base64url_encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
}
}  // namespace auth

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// Thirty minutes, measured from begin_route on the steady clock, so a change of the system time
// neither shortens nor stretches it. callback_route checks it when the browser comes back; no
// timer clears the slot.
constexpr auto kSignInLimit = std::chrono::seconds(1800);
constexpr std::size_t kDeviceNameChars = 120;

auto log() { return base::logger("quorvane_server::modules::auth"); }

struct BeginBody {
    std::string device_name;
    static Result<BeginBody> read(std::string_view text) {
        return BeginBody{QV_TRY(read_text_member_body(text, "device_name", "BeginBody"))};
    }
};

// A callback brings either a code or an error. Both stay optional so that callback_route can tell
// the cases apart; when both are present, the error wins.
struct CallbackQuery {
    std::string state;
    std::optional<std::string> code;
    std::optional<std::string> error;
};
void read_query(net::QueryReader& reader, CallbackQuery& query) {
    reader.with_default("state", query.state);
    reader.optional("code", query.code);
    reader.optional("error", query.error);
}

// How a callback ended. The message is filled only for Failed, where it reaches the page, the log
// and the event; the page has fixed wording for the other kinds.
struct Outcome {
    // Withdrawn: the sign-in was cancelled in the app (or another begun)
    // while its code was traded; the token that came is not kept.
    enum class Kind { SignedIn, Cancelled, Failed, Expired, Withdrawn } kind;
    std::string message;
};

std::string random_text() {
    const auto bytes = base::random_bytes(32);
    return base::base64url_encode(std::span<const std::uint8_t>(bytes));
}

std::optional<std::uint16_t> port_of(std::string_view base_url) {
    const auto colon = base_url.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view text = base_url.substr(colon + 1);
    // from_chars does not accept a leading plus sign, so one is dropped first.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return port;
}

// A blank name becomes the default, and a long one is cut to 120 characters after trimming, so
// surrounding spaces do not use up the limit.
std::string device_name_of(std::string_view given) {
    const std::string_view trimmed = base::trim_unicode_whitespace(given);
    if (trimmed.empty()) return "Quorvane IDE";
    return std::string(base::truncate_chars(trimmed, kDeviceNameChars));
}

// Starts a sign-in and returns the URL to open in the browser. The port is worked out first, so a
// failure there leaves any earlier pending sign-in untouched.
RouteResult begin_route(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<BeginBody>(request));
    auto port = port_of(state.base_url);
    if (!port) return std::unexpected(ApiError::internal("no port in " + state.base_url));
    auto pending = std::make_shared<PendingSignIn>();
    pending->verifier = random_text();
    pending->state = random_text();
    pending->device_name = device_name_of(body.device_name);
    pending->started = Clock::now();
    // The challenge and the state are base64url text, which has no '&', '+' or '/', so they go
    // into the query without escaping.
    const std::string url = core::api_url("/api/v1/auth/native/start") +
                            "?code_challenge=" + auth::code_challenge(pending->verifier) + "&state=" + pending->state +
                            "&port=" + std::to_string(*port);
    // Replaces whatever was pending. A callback still trading the earlier code holds its own
    // shared pointer, so its data stays valid, but finish_pending_sign_in will no longer find it
    // in the slot and its token is dropped.
    state.sign_in->set(std::move(pending));
    return net::Response::json(nlohmann::json{{"url", url}});
}

RouteResult cancel_route(AppState& state, net::Request&) {
    // Does not stop an exchange already under way; emptying the slot makes that exchange end as
    // Withdrawn. With nothing pending this changes nothing and still answers 204.
    state.sign_in->set(std::nullopt);
    return net::Response::empty(204);
}

// The pending sign-in when `given` is its state (compared in constant time)
// and no callback has taken it yet; it is marked as being traded.
std::optional<std::shared_ptr<PendingSignIn>> take_pending_sign_in(AppState& state, const std::string& given) {
    return state.sign_in->with(
        [&](std::optional<std::shared_ptr<PendingSignIn>>& slot) -> std::optional<std::shared_ptr<PendingSignIn>> {
            // The trading flag lets one callback through: a reloaded tab with the same state gets
            // nothing here and sees the expired page, while the first callback carries on. The
            // sign-in stays in the slot meanwhile, so that a cancel can still remove it.
            if (!slot || !*slot || (*slot)->trading) return std::nullopt;
            const std::string& expected = (*slot)->state;
            if (given.size() != expected.size() || !base::constant_time_equal(given, expected)) return std::nullopt;
            (*slot)->trading = true;
            return *slot;
        });
}

// Runs `keep` and empties the slot when it still holds `pending` (nothing
// cancelled or replaced it meanwhile); false when it did not.
bool finish_pending_sign_in(
    AppState& state, const std::shared_ptr<PendingSignIn>& pending, const std::function<void()>& keep = [] {}) {
    return state.sign_in->with([&](std::optional<std::shared_ptr<PendingSignIn>>& slot) {
        // Compares the pointers, not the contents, so only the very sign-in the caller took counts
        // as a match. Because `keep` runs inside the same `with` call, a cancel cannot slip in
        // between this check and the write of the token file.
        if (!slot || *slot != pending) return false;
        keep();
        slot.reset();
        return true;
    });
}

// Built on first use and shared by later sign-ins. Redirects are not followed, so the code and
// verifier are not sent on to another address; a 3xx answer falls outside 200 to 299 and is
// reported as a refusal.
const net::HttpClient& sign_in_http_client() {
    static const net::HttpClient client([] {
        net::ClientOptions options;
        options.user_agent = "quorvane-studio/sign-in";
        options.timeouts.connect = std::chrono::seconds(10);
        options.timeouts.total = std::chrono::seconds(30);
        options.follow_redirects = false;
        return options;
    }());
    return client;
}

// Looks for the server's own sentence: {"detail":{"message":"Code used"}} gives "Code used". A
// body that is not JSON, lacks that path or has no string there gives nothing, and exchange_code
// then builds a sentence from the status code.
std::optional<std::string> remote_error_message(const std::string& body) {
    auto json = base::parse_json(body);
    if (!json) return std::nullopt;
    const auto pointer = nlohmann::json::json_pointer("/detail/message");
    if (!json->contains(pointer) || !(*json)[pointer].is_string()) return std::nullopt;
    return (*json)[pointer].get<std::string>();
}

// Expects {"user":{"id":...},"token":{"id":...},"plaintext":...}. `plaintext` is the token itself,
// while token.id only names it. Both ids are always set on success, which exchange_code relies on
// when it dereferences them.
Result<core::AccountCredentials> read_native_answer(const std::string& body) {
    const auto bad = [](std::string sentence) { return fail(Error::Kind::Parse, std::move(sentence)); };
    auto json = base::parse_json(body);
    if (!json) return std::unexpected(std::move(json).error());
    const auto id_of = [&](const char* key) -> Result<std::string> {
        auto it = json->find(key);
        if (it == json->end()) return bad("missing field `" + std::string(key) + "`");
        if (!it->is_object()) return bad("invalid type for `" + std::string(key) + "`: expected struct Id");
        auto id = it->find("id");
        if (id == it->end() || !id->is_string()) return bad("missing field `id` in `" + std::string(key) + "`");
        return id->get<std::string>();
    };
    if (!json->is_object()) return bad("invalid type: expected struct NativeAuthResponse");
    auto user = id_of("user");
    if (!user) return std::unexpected(user.error());
    auto token = id_of("token");
    if (!token) return std::unexpected(token.error());
    auto plaintext = json->find("plaintext");
    if (plaintext == json->end() || !plaintext->is_string()) return bad("missing field `plaintext`");
    return core::AccountCredentials{plaintext->get<std::string>(), *token, *user};
}

// Trades the code for a token and stores it. The request runs without the slot's lock, so the app
// can cancel or begin again while it waits; the closing finish_pending_sign_in call decides
// whether the token is still wanted. SignedIn is returned only after the file has been written.
Outcome exchange_code(AppState& state, const std::shared_ptr<PendingSignIn>& pending_sign_in, const std::string& code) {
    const PendingSignIn& pending = *pending_sign_in;
    Json body = Json::object();
    body["code"] = code;
    body["code_verifier"] = pending.verifier;
    body["device_name"] = pending.device_name;
    net::ClientRequest request;
    request.method = "POST";
    request.url = core::api_url("/api/v1/auth/native/exchange");
    // The code comes from the URL and the device name from a request body. With `replace`, bytes
    // that are not valid UTF-8 become the replacement character, where the default handler would
    // throw.
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.headers.set("Content-Type", "application/json");
    auto response = sign_in_http_client().send(request);
    if (!response)
        return {Outcome::Kind::Failed, "Could not reach the Quorvane server (" + response.error().message + ")."};
    if (response->status < 200 || response->status > 299) {
        if (auto message = remote_error_message(response->body)) return {Outcome::Kind::Failed, *message};
        return {Outcome::Kind::Failed, "The Quorvane server refused the sign-in (" + std::to_string(response->status) +
                                           " " + net::status_reason(response->status) + ")."};
    }
    auto credentials = read_native_answer(response->body);
    if (!credentials)
        return {Outcome::Kind::Failed, "The Quorvane server answered in a shape this app does not know (" +
                                           credentials.error().message + ")."};

    const auto keep_failed = [](const std::string& inner) {
        return Outcome{Outcome::Kind::Failed, "Signed in, but this computer could not keep the token (" + inner + ")."};
    };
    // The same path that the credential routes read, so a token kept here is what they find.
    auto path = auth::user_credentials_path();
    if (!path) return keep_failed(path.error().message());
    Json record = Json::object();
    record["token"] = credentials->token;
    record["token_id"] = *credentials->token_id;
    record["user_id"] = *credentials->user_id;
    // Kept only while the sign-in is still the pending one, under its lock.
    Status written = ok();
    if (!finish_pending_sign_in(state, pending_sign_in, [&] {
            written = base::write_file_atomic(*path, record.dump() + "\n", base::FileMode::secret());
        }))
        return {Outcome::Kind::Withdrawn, {}};
    // By now the slot is already empty, since `keep` ran. The clean-up call in callback_route then
    // finds no match and does nothing.
    if (!written) return keep_failed("write credentials: " + written.error().message);
    start_install_report("sign_in");
    return {Outcome::Kind::SignedIn, {}};
}

// Needed because a failure message can hold text from the remote server, which must show as text
// and not become markup. Both quote characters are covered as well, so the result also fits inside
// an attribute value.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

constexpr std::string_view kPageStyle =
    "html,body{height:100%;margin:0}"
    "body{display:flex;align-items:center;justify-content:center;background:#0b0b10;color:#e8e8f0;"
    "font:15px/1.6 system-ui,-apple-system,\"Segoe UI\",sans-serif}"
    "main{max-width:26rem;padding:2rem 2.25rem;text-align:center;border:1px solid #23232e;border-radius:12px;"
    "background:#12121a}"
    ".mark{width:10px;height:10px;border-radius:50%;background:#5b2eff;box-shadow:0 0 24px #5b2eff;"
    "margin:0 auto 1.25rem}"
    "h1{font-size:1.15rem;font-weight:600;margin:0 0 .5rem}"
    "p{margin:0;color:#a0a0b4}";

net::Response sign_in_result_page(const Outcome& outcome) {
    int status = 200;
    std::string title, sentence;
    // Failed answers 502 and Expired 400; the other kinds keep 200, as a cancelled sign-in is no
    // error. Only the Failed sentence holds outside text, so only that one is escaped.
    switch (outcome.kind) {
        case Outcome::Kind::SignedIn:
            title = "You're signed in";
            sentence = "Quorvane has your account. You can close this tab and go back to the app.";
            break;
        case Outcome::Kind::Cancelled:
        case Outcome::Kind::Withdrawn:
            title = "Sign-in cancelled";
            sentence = "Nothing changed. Press Sign in in Quorvane whenever you're ready.";
            break;
        case Outcome::Kind::Failed:
            status = 502;
            title = "Sign-in didn't finish";
            sentence = html_escape(outcome.message) + " Press Sign in in Quorvane to try again.";
            break;
        case Outcome::Kind::Expired:
            status = 400;
            title = "This link has expired";
            sentence =
                "It belongs to an earlier sign-in, or it waited too long. Press Sign in in Quorvane to start again.";
            break;
    }
    std::string body =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta name=\"robots\" content=\"noindex\"><title>" +
        title + " \u00b7 Quorvane</title><style>" + std::string(kPageStyle) +
        "</style></head><body><main><div class=\"mark\"></div><h1>" + title + "</h1><p>" + sentence +
        "</p></main></body></html>";
    net::Response response = net::Response::text(status, std::move(body));
    // Replaces the plain text type so that the browser renders the page. The page's address holds
    // the sign-in code and state, hence no caching and no referrer.
    response.headers.set("Content-Type", "text/html; charset=utf-8");
    response.headers.set("Cache-Control", "no-store");
    response.headers.set("Referrer-Policy", "no-referrer");
    return response;
}

// Where the browser lands after the website. The outcome starts as Expired and stays so when the
// state matches no pending sign-in. Once a sign-in is taken, the checks run in order: age, error,
// missing code, and then the exchange.
RouteResult callback_route(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<CallbackQuery>(request));
    auto pending = take_pending_sign_in(state, query.state);
    Outcome outcome{Outcome::Kind::Expired, {}};
    if (pending) {
        // A sign-in that is too old ends as Failed, not Expired, because it was the app's own
        // pending one: the app is told about it, and the slot is cleared below.
        if (Clock::now() - (*pending)->started > kSignInLimit) {
            outcome = {Outcome::Kind::Failed, "The sign-in waited too long."};
        } else if (query.error) {
            outcome = *query.error == "access_denied"
                          ? Outcome{Outcome::Kind::Cancelled, {}}
                          : Outcome{Outcome::Kind::Failed, "The website could not finish the sign-in."};
        } else if (!query.code) {
            outcome = {Outcome::Kind::Failed, "The link carried no sign-in code."};
        } else {
            outcome = exchange_code(state, *pending, *query.code);
        }
        // Used up, whatever came of it (a sign-in the app withdrew is gone already).
        if (outcome.kind != Outcome::Kind::SignedIn) (void)finish_pending_sign_in(state, *pending);
    }
    // The app hears only of a sign-in it is still waiting for. Expired means that the callback
    // matched none, so a stray link cannot end a sign-in in progress; Withdrawn means that the app
    // has already moved on.
    if (outcome.kind != Outcome::Kind::Expired && outcome.kind != Outcome::Kind::Withdrawn) {
        core::events::BrowserSignInFinished finished;
        finished.ok = outcome.kind == Outcome::Kind::SignedIn;
        if (outcome.kind == Outcome::Kind::Cancelled) finished.message = "Sign-in was cancelled in the browser.";
        // Copied, not moved, as the log line and the page below still need the message.
        if (outcome.kind == Outcome::Kind::Failed) finished.message = outcome.message;
        if (outcome.kind == Outcome::Kind::Failed)
            log()->warn("browser sign-in did not finish: {}", base::escape_control_chars(outcome.message));
        state.events->publish(core::CoreEvent{std::move(finished)});
    }
    return sign_in_result_page(outcome);
}

}  // namespace

void register_auth_routes(Routes& routes) {
    routes.post("/api/auth/browser", begin_route);
    routes.del("/api/auth/browser", cancel_route);
    routes.get("/api/auth/browser/callback", callback_route);
    auth::register_credential_routes(routes);
}

}  // namespace quorvane::server
