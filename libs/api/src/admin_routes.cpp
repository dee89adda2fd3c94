// The administration routes under /_/: their readers run first, then the
// admin key is checked, then the work.
#include "bodies.hpp"
#include "quorvane/api/service.hpp"
#include "quorvane/net/extract.hpp"

namespace quorvane::api {

namespace {

// Builds the failure for a body that read_body refused or a PATCH that holds no change. The two
// empty places are the per-field problems and the reason kept apart from the message.
ApiFailure bad_body(std::string message) {
    return ApiFailure{400, "bad_body", std::move(message), std::nullopt, std::nullopt};
}

// An unreadable query is answered in plain text, while an unreadable body goes through ApiFailure
// and api_error_response.
net::Response unreadable_query(const std::string& reason) {
    return net::Response::text(400, "Failed to deserialize query string: " + reason);
}

// One query number of at most `max`; none when absent, an error text when unreadable.
Result<std::optional<std::uint64_t>> query_number(const net::Request& request, std::string_view key,
                                                  std::uint64_t max) {
    std::optional<std::string> given;
    // The loop goes on after a match so that a repeated key is found: `limit=5&limit=5` is refused
    // although both values agree. A repeat is also reported ahead of a bad digit.
    for (const auto& [name, value] : request.query) {
        if (name != key) continue;
        if (given) return fail(Error::Kind::InvalidInput, "duplicate field `" + std::string(key) + "`");
        given = value;
    }
    if (!given) return std::optional<std::uint64_t>();
    // Signs, spaces and an empty value are refused here. The greatest 64-bit number,
    // 18446744073709551615, has 20 digits, so longer texts are turned away by length, even when
    // the extra digits are leading zeros.
    if (given->empty() || given->size() > 20 || given->find_first_not_of("0123456789") != std::string::npos)
        return fail(Error::Kind::InvalidInput, std::string(key) + ": invalid digit found in string");
    // Twenty digits can exceed 64 bits. In a 64-bit sum 18446744073709551616 would wrap to 0 and
    // pass the check against `max`; in 128 bits it stays too large and is refused.
    unsigned __int128 n = 0;
    for (char c : *given) n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > max) return fail(Error::Kind::InvalidInput, std::string(key) + ": number too large to fit in target type");
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
}

// Unwraps two layers of failure. The outer one is already an ApiFailure and comes from
// run_blocking; the inner one is the error of the work itself and is turned into an ApiFailure by
// failure_of. The outer check has to come first, because the inner result exists only when it
// passes, and `ok` sees nothing but the finished value.
template <typename T, typename F>
net::Response auth_answer(Result<Result<T>, ApiFailure> result, F&& ok) {
    if (!result) return api_error_response(result.error());
    if (!*result) return api_error_response(failure_of(result->error()));
    return ok(**result);
}

}  // namespace

// Each handler keeps its own copy of the shared pointer, so the engine lives at least as long as
// the handlers do.
void add_admin_routes(net::Router& router, const std::shared_ptr<ApiEngine>& engine) {
    router.get("/_/status", [engine](net::Request& request) {
        if (auto refused = require_admin(*engine, request.headers)) return api_error_response(*refused);
        auto report = run_blocking([&] { return engine->api_status_report(); });
        if (!report) return api_error_response(report.error());
        if (!*report) return api_error_response(failure_of(report->error()));
        return net::Response::json(status_json(**report));
    });
    router.post("/_/apply", [engine](net::Request& request) {
        auto body = net::whole_body(request);
        // The error of whole_body is already a complete response and is returned as it is.
        if (!body) return body.error();
        // Only the raw bytes are read before the key check. The JSON is parsed after it, so a
        // request without the admin key gets that refusal even when its body is malformed.
        if (auto refused = require_admin(*engine, request.headers)) return api_error_response(*refused);
        bool allow_delete = false;
        // An empty body is valid and means that nothing may be deleted. Deleting takes an explicit
        // true, as `{"allowDelete": true}` or `[true]`; `{}` and `[]` leave it false, and null is
        // refused because the member is not nullable.
        if (!body->empty()) {
            static constexpr MemberSpec kMembers[] = {{"allowDelete", MemberType::Bool, false, false}};
            auto read = read_body(*body, kMembers, false);
            if (!read) return api_error_response(bad_body("the body is not what apply reads: " + read.error().message));
            if (read->contains("allowDelete")) allow_delete = read->at("allowDelete").get<bool>();
        }
        auto outcome = run_blocking([&] { return engine->apply_definition(allow_delete); });
        if (!outcome) return api_error_response(outcome.error());
        if (!*outcome) return api_error_response(failure_of(outcome->error()));
        return net::Response::json(apply_outcome_json(**outcome));
    });
    router.get("/_/requests", [engine](net::Request& request) {
        auto after = query_number(request, "after", std::numeric_limits<std::uint64_t>::max());
        if (!after) return unreadable_query(after.error().message);
        if (auto refused = require_admin(*engine, request.headers)) return api_error_response(*refused);
        nlohmann::json list = nlohmann::json::array();
        // Without `after` the log is asked from 0.
        for (const auto& entry : engine->request_log().recent_requests(after->value_or(0)))
            list.push_back(request_log_json(entry));
        return net::Response::json(nlohmann::json{{"requests", std::move(list)}});
    });
    router.get("/_/users", [engine](net::Request& request) {
        // The bound is the greatest 32-bit number, so the cast in the list_users call below loses
        // nothing. Without `limit` the call asks for 50.
        auto limit = query_number(request, "limit", 4294967295u);
        if (!limit) return unreadable_query(limit.error().message);
        std::optional<std::string> like;
        // Repeats are refused as in query_number. `like=` with nothing after it is still a given
        // value: it reaches list_users as an empty text, not as an absent one.
        for (const auto& [name, value] : request.query) {
            if (name != "like") continue;
            if (like) return unreadable_query("duplicate field `like`");
            like = value;
        }
        if (auto refused = require_admin(*engine, request.headers)) return api_error_response(*refused);
        auto listed =
            run_blocking([&] { return engine->list_users(like, static_cast<std::uint32_t>(limit->value_or(50))); });
        return auth_answer(std::move(listed), [](const std::pair<std::vector<User>, std::int64_t>& users) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& u : users.first) list.push_back(user_json(u));
            return net::Response::json(nlohmann::json{{"total", users.second}, {"users", std::move(list)}});
        });
    });
    router.post("/_/users", [engine](net::Request& request) {
        auto body = net::whole_body(request);
        if (!body) return body.error();
        if (auto refused = require_admin(*engine, request.headers)) return api_error_response(*refused);
        // The order of the members counts, since a body may be an array read by position. With
        // exact_array set, such an array needs three values: `["a", "b", null]` is accepted and
        // gets the default role, `["a", "b"]` is not.
        static constexpr MemberSpec kMembers[] = {{"email", MemberType::String, true, false},
                                                  {"password", MemberType::String, true, false},
                                                  {"role", MemberType::String, false, true}};
        auto read = read_body(*body, kMembers, true);
        if (!read)
            return api_error_response(
                bad_body("the body must be { \"email\": \"...\", \"password\": \"...\" } and may have \"role\""));
        // The sign-in settings come first, so no user is inserted when require_sign_in fails. `at`
        // cannot miss on email and password because read_body insists on them; the role may be
        // absent or null, and both become "user".
        auto made = run_blocking([&]() -> Result<User> {
            const SignIn settings = QV_TRY(engine->require_sign_in());
            return engine->insert_user(settings, read->at("email").get<std::string>(),
                                       read->at("password").get<std::string>(),
                                       read->contains("role") ? read->at("role").get<std::string>() : "user");
        });
        return auth_answer(std::move(made), [](const User& u) {
            return net::Response::json(nlohmann::json{{"user", user_json(u)}}, 201);
        });
    });
    router.patch("/_/users/{who}", [engine](net::Request& request) {
        const std::string who(request.param("who").value_or(""));
        auto body = net::whole_body(request);
        if (!body) return body.error();
        if (auto refused = require_admin(*engine, request.headers)) return api_error_response(*refused);
        static constexpr MemberSpec kMembers[] = {{"role", MemberType::String, false, true},
                                                  {"password", MemberType::String, false, true}};
        auto read = read_body(*body, kMembers, true);
        if (!read) return api_error_response(bad_body("the body may have \"role\" and \"password\", and nothing else"));
        // Null members are left out by read_body, so `{}`, `{"role": null}` and `[null, null]` all
        // end here. The lambda below relies on this check: with at least one member present,
        // `user` is set before it is dereferenced.
        if (read->empty())
            return api_error_response(bad_body("nothing to change: send \"role\", \"password\" or both"));
        auto changed = run_blocking([&]() -> Result<User> {
            std::optional<User> user;
            // The password is set before the role, and the later result replaces the earlier one,
            // so with both present the answer shows the user as set_user_role returned it.
            if (read->contains("password"))
                user = QV_TRY(engine->set_user_password(who, read->at("password").get<std::string>()));
            if (read->contains("role")) user = QV_TRY(engine->set_user_role(who, read->at("role").get<std::string>()));
            return *user;
        });
        return auth_answer(std::move(changed), [](const User& u) {
            return net::Response::json(nlohmann::json{{"user", user_json(u)}});
        });
    });
    router.del("/_/users/{who}", [engine](net::Request& request) {
        const std::string who(request.param("who").value_or(""));
        if (auto refused = require_admin(*engine, request.headers)) return api_error_response(*refused);
        auto removed = run_blocking([&] { return engine->delete_user(who); });
        // The engine hands back the removed user, but the answer is a bare 204 without a body.
        return auth_answer(std::move(removed), [](const User&) { return net::Response::empty(204); });
    });
}

}  // namespace quorvane::api
