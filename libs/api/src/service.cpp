// The project API's HTTP service: route table, layers and the shared steps.
#include "quorvane/api/service.hpp"

#include <chrono>

#include "quorvane/base/hash.hpp"
#include "quorvane/base/loopback.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::api {

namespace {

// The request headers the cross-origin answer may depend on, named so that a cache does not give
// one origin's answer to another.
constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";

// Accepts tab and the bytes 32 to 126, so one control character or any byte of a multi-byte UTF-8
// character refuses the whole text. Empty text passes.
bool visible_ascii(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 32 || u > 126)) return false;
    }
    return true;
}

// Only requests addressed to this machine are served, so a page elsewhere
// cannot reach the API through a name that resolves to the loopback.
net::Layer loopback_host_layer() {
    return [](net::Request& request, const net::Next& next) {
        auto host = request.header("Host");
        // A request without a Host header is refused like one with a foreign name.
        if (!host || !base::is_loopback_host(*host))
            return net::Response::text(403, "request was addressed to a host that is not this machine");
        return next(request);
    };
}

net::Layer cross_origin_layer(std::vector<std::string> origins) {
    return [origins = std::move(origins)](net::Request& request, const net::Next& next) {
        auto origin = request.header("Origin");
        const bool allowed = origin && origin_allowed(origins, *origin);
        net::Response response;
        // A preflight is answered here without calling `next`. It gets the same 200 for every
        // origin; what stops a page that is not listed is the missing Access-Control-Allow-Origin
        // below.
        if (request.method == "OPTIONS") {
            response = net::Response::empty(200);
            response.headers.set("Access-Control-Allow-Methods", "*");
            response.headers.set("Access-Control-Allow-Headers", "*");
        } else {
            response = next(request);
        }
        // The caller's own origin is sent back rather than `*`, and on error answers too, so that
        // a listed page can read why it was refused.
        if (allowed) response.headers.set("Access-Control-Allow-Origin", std::string(*origin));
        auto vary = response.headers.get("Vary");
        // Added to what a handler has set, not put in its place: `accept` becomes `accept, origin,
        // ...`.
        response.headers.set("Vary", vary && !vary->empty() ? std::string(*vary) + ", " + kVary : std::string(kVary));
        return response;
    };
}

// A page of a site the API does not list reads nothing (its answers carry no
// Access-Control-Allow-Origin), and it writes nothing either: a form, or a
// fetch the browser sends without asking first (a POST of text/plain), would
// otherwise add records and run endpoint code as a visitor of the API.
net::Layer foreign_page_write_layer(std::vector<std::string> origins) {
    return [origins = std::move(origins)](net::Request& request, const net::Next& next) {
        if (request.method == "GET" || request.method == "HEAD") return next(request);
        auto origin = request.header("Origin");
        // Browsers send Origin with cross-origin writes, so a request without one is let through
        // as coming from a program and not from a foreign page.
        if (!origin || origin_allowed(origins, *origin)) return next(request);
        // utf8_lossy is needed because a header may hold any bytes, while the JSON answer must be
        // UTF-8.
        return api_error_response(ApiFailure{403, "not_allowed",
                                             "this API takes no writes from pages of " + base::utf8_lossy(*origin) +
                                                 "; the origins it serves are listed in api/quorvane-api.json",
                                             std::nullopt, std::nullopt});
    };
}

// Writes the log line after the answer is made, since status, duration and notes are known only
// then.
net::Layer request_log_layer(std::shared_ptr<ApiEngine> engine) {
    return [engine = std::move(engine)](net::Request& request, const net::Next& next) {
        const auto started = std::chrono::steady_clock::now();
        // Copied before `next`, which gets the request by mutable reference and may change it.
        const std::string method = request.method;
        const std::string path = request.path.empty() ? "/" : request.path;
        net::Response response = next(request);
        if (path.starts_with("/_/")) return response;
        // A feed that opened is not logged, a refused one is: /events answered with 200 leaves no
        // line, with 404 it does.
        if (path == "/events" && response.status >= 200 && response.status <= 299) return response;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // Each kind of note is looked up by its type; a handler that left none gives an empty
        // entry.
        auto note = [&]<typename T>() -> std::optional<std::string> {
            if (const T* n = response.extensions.get<T>()) return n->text;
            return std::nullopt;
        };
        engine->request_log().log_request(method, path, static_cast<std::uint16_t>(response.status),
                                          static_cast<std::uint64_t>(ms.count()), note.template operator()<WhyNote>(),
                                          note.template operator()<SentNote>(), note.template operator()<SaidNote>());
        return response;
    };
}

net::Response api_info(ApiEngine& engine) {
    auto definition = engine.definition();
    nlohmann::json names = nlohmann::json::array();
    for (const auto& [name, c] : definition->collections) names.push_back(name);
    return net::Response::json(nlohmann::json{{"api", "quorvane-api"},
                                              {"collections", std::move(names)},
                                              {"signIn", definition->sign_in.has_value()},
                                              {"version", kApiVersion}});
}

}  // namespace

// require_admin gives this answer too when no admin key is set, so the administration then looks
// like a path that does not exist.
ApiFailure nothing_here() { return ApiFailure{404, "not_found", kNothingHere, std::nullopt, std::nullopt}; }

// Besides the JSON body, the answer carries a WhyNote in its extensions, where request_log_layer
// picks it up.
net::Response api_error_response(const ApiFailure& failure) {
    net::Response response = net::Response::json(failure_json(failure), failure.status);
    response.extensions.insert(WhyNote{failure_note(failure)});
    return response;
}

// The first space must stand at index 6, right after `bearer` in any case: `Bearer  abc ` gives
// `abc`, while `Basic abc` (space at 5) and a lone `Bearer` give nothing. A malformed header thus
// counts the same as none at all.
std::optional<std::string> bearer_token(const net::Headers& headers) {
    auto value = headers.get("Authorization");
    if (!value || !visible_ascii(*value)) return std::nullopt;
    const auto space = value->find(' ');
    if (space != 6 || !base::iequals_ascii(value->substr(0, 6), "bearer")) return std::nullopt;
    const std::string_view token = base::trim_unicode_whitespace(value->substr(7));
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

// Pages served from this machine are allowed with any scheme and port; any other origin must equal
// a listed one byte for byte. An origin without `://`, such as `null`, can only match through the
// list.
bool origin_allowed(const std::vector<std::string>& origins, std::string_view origin) {
    if (!visible_ascii(origin)) return false;
    const auto scheme_end = origin.find("://");
    if (scheme_end != std::string_view::npos) {
        std::string_view rest = origin.substr(scheme_end + 3);
        std::string_view host;
        // An IPv6 host is full of colons, so it is cut at its bracket instead: `[::1]:3000` has
        // `]` at 4 and gives the three characters `::1`, while `localhost:3000` is cut at the
        // colon.
        if (rest.starts_with('[')) {
            const auto close = rest.find(']');
            host = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        } else {
            host = rest.substr(0, rest.find(':'));
        }
        if (host == "localhost" || host == "127.0.0.1" || host == "::1") return true;
    }
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

// The admin key is looked at before the session, and a wrong one ends in 401 even when a good
// token came along. When the engine has no admin key, the header is ignored.
Result<Caller, ApiFailure> identify_caller(ApiEngine& engine, const net::Headers& headers) {
    const auto key = engine.admin_key();
    if (auto given = headers.get("x-admin-key"); given && key) {
        // Compared in constant time, so the time taken does not tell how much of a guess was
        // right.
        if (base::constant_time_equal(*given, *key)) return Caller::admin();
        return std::unexpected(ApiFailure{401, "unauthorized", "the admin key is wrong", std::nullopt, std::nullopt});
    }
    const auto token = bearer_token(headers);
    // QV_TRY returns early when the work could not be run at all; `user` then holds the lookup's
    // own result. A lookup that succeeds but finds no user makes the caller anonymous, not
    // refused.
    auto user = QV_TRY(run_blocking([&] { return engine.user_for_session(token); }));
    if (!user) return std::unexpected(failure_of(user.error()));
    if (!*user) return Caller::anonymous();
    return Caller::signed_in(std::move(**user));
}

// An empty result means the caller may go on. A missing and a wrong key get the same 401.
std::optional<ApiFailure> require_admin(ApiEngine& engine, const net::Headers& headers) {
    const auto key = engine.admin_key();
    if (!key) return nothing_here();
    auto given = headers.get("x-admin-key");
    if (given && base::constant_time_equal(*given, *key)) return std::nullopt;
    return ApiFailure{401, "unauthorized", "this needs the admin key", std::nullopt, std::nullopt};
}

// The log layer and the handler below hold the engine by shared pointer, so it lives as long as
// they do.
net::Router api_router(std::shared_ptr<ApiEngine> engine, std::vector<std::string> origins) {
    net::Router router;
    router.layer(loopback_host_layer());
    router.layer(cross_origin_layer(origins));
    router.layer(request_log_layer(engine));
    // The last use of `origins`, hence the move; cross_origin_layer had to get its own copy
    // before.
    router.layer(foreign_page_write_layer(std::move(origins)));
    router.body_limit(net::kDefaultBodyLimit);
    router.get("/", [engine](net::Request&) { return api_info(*engine); });
    add_data_routes(router, engine);
    add_feed_route(router, engine);
    add_account_routes(router, engine);
    add_admin_routes(router, engine);
    router.fallback(endpoint_fallback(engine));
    return router;
}

}  // namespace quorvane::api
