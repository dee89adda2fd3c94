// POST /auth/signup, POST /auth/login, GET /auth/me, POST /auth/logout and
// POST /auth/password. No route attaches what was sent: passwords never
// reach the request log.
#include "bodies.hpp"
#include "quorvane/api/service.hpp"
#include "quorvane/net/extract.hpp"

namespace quorvane::api {

namespace {

constexpr const char* kCredentialsShape = "the body must be { \"email\": \"...\", \"password\": \"...\" }";
constexpr const char* kNewPasswordShape = "the body must be { \"password\": \"<the one now>\", \"new\": \"...\" }";

// The message is one of the fixed shape texts above, so nothing from the body sent is echoed back.
ApiFailure bad_body(std::string message) {
    return ApiFailure{400, "bad_body", std::move(message), std::nullopt, std::nullopt};
}
ApiFailure sign_in_first() {
    return ApiFailure{401, "sign_in_first", "nobody is signed in on this request", std::nullopt, std::nullopt};
}

// Unwraps two layers: the outer Result fails when the work threw inside run_blocking, the inner
// one when the engine refused. Both become error answers, and to_response runs only on success.
template <typename T>
net::Response answer(Result<Result<T>, ApiFailure> result, auto&& to_response) {
    if (!result) return api_error_response(result.error());
    if (!*result) return api_error_response(failure_of(result->error()));
    // A Result<void> holds no value to pass on, so its to_response takes no argument; if constexpr
    // keeps the other branch from being compiled for it.
    if constexpr (std::is_void_v<T>)
        return to_response();
    else
        return to_response(**result);
}

// Sign-up and login differ only in the engine call and the status, 201 against 200. The handler
// captures the shared pointer by value, so the engine lives at least as long as the route.
net::Handler session_route(std::shared_ptr<ApiEngine> engine, bool sign_up) {
    return [engine, sign_up](net::Request& request) {
        auto body = net::whole_body(request);
        if (!body) return body.error();
        auto credentials = read_credentials(*body);
        if (!credentials) return api_error_response(bad_body(kCredentialsShape));
        // Capturing by reference works here because run_blocking calls the work before it returns.
        auto session = run_blocking([&] {
            return sign_up ? engine->sign_up(credentials->email, credentials->password)
                           : engine->sign_in(credentials->email, credentials->password);
        });
        return answer(std::move(session),
                      [&](const Session& s) { return net::Response::json(session_json(s), sign_up ? 201 : 200); });
    };
}

}  // namespace

void add_account_routes(net::Router& router, const std::shared_ptr<ApiEngine>& engine) {
    router.post("/auth/signup", session_route(engine, true));
    router.post("/auth/login", session_route(engine, false));
    router.get("/auth/me", [engine](net::Request& request) {
        // Checked first because user_for_session answers an empty user both when sign-in is off
        // and when no token came; without this line the former would read as "nobody is signed
        // in".
        if (!engine->sign_in_settings()) return api_error_response(failure_of(auth_error(ApiReason::NoSignIn)));
        const auto token = bearer_token(request.headers);
        auto user = run_blocking([&] { return engine->user_for_session(token); });
        // Both Results succeeded but hold no user, which means the request had no token. This must
        // come before answer, whose lambda dereferences the optional. A token that matches no live
        // session is an error instead and goes through answer.
        if (user && *user && !**user) return api_error_response(sign_in_first());
        return answer(std::move(user), [](const std::optional<User>& u) {
            return net::Response::json(nlohmann::json{{"user", user_json(*u)}});
        });
    });
    router.post("/auth/logout", [engine](net::Request& request) {
        if (!engine->sign_in_settings()) return api_error_response(failure_of(auth_error(ApiReason::NoSignIn)));
        const auto token = bearer_token(request.headers);
        // With no token there is no session to end, so logging out still succeeds. A token that
        // matches no session ends the same way, since the count of deleted rows is ignored below.
        if (!token) return net::Response::empty(204);
        auto ended = run_blocking([&] { return engine->end_session(*token); });
        return answer(std::move(ended), [](std::int64_t) { return net::Response::empty(204); });
    });
    router.post("/auth/password", [engine](net::Request& request) {
        auto body = net::whole_body(request);
        if (!body) return body.error();
        if (!engine->sign_in_settings()) return api_error_response(failure_of(auth_error(ApiReason::NoSignIn)));
        const auto token = bearer_token(request.headers);
        if (!token) return api_error_response(sign_in_first());
        static constexpr MemberSpec kMembers[] = {{"password", MemberType::String, true, false},
                                                  {"new", MemberType::String, true, false}};
        auto change = read_body(*body, kMembers, true);
        if (!change) return api_error_response(bad_body(kNewPasswordShape));
        // at throws on a missing member and get on one that isn't a string, so both lean on the
        // read_body check above; a throw in here would become the internal failure.
        auto changed = run_blocking([&] {
            return engine->change_own_password(token, change->at("password").get<std::string>(),
                                               change->at("new").get<std::string>());
        });
        return answer(std::move(changed), [] { return net::Response::empty(204); });
    });
}

}  // namespace quorvane::api
