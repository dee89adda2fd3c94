#include "quorvane/server/project_api/tools_door.hpp"

#include "quorvane/api/secrets.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/server/project_api/collection_edits.hpp"

namespace quorvane::server {

using agent_tools::DoorAnswer;
using Json = nlohmann::json;

namespace {

DoorAnswer message(std::string text) { return std::unexpected(std::move(text)); }

std::string text_of(const Json& request, const char* key) {
    auto it = request.is_object() ? request.find(key) : request.end();
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json& member(const Json& request, const char* key) {
    static const Json kNull;
    if (!request.is_object()) return kNull;
    auto it = request.find(key);
    return it == request.end() ? kNull : *it;
}

std::uint64_t number_of(const Json& request, const char* key, std::uint64_t fallback) {
    const Json& v = member(request, key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return fallback;
}

Json plan_words(const api::ApplyOutcome& outcome) {
    Json done = Json::array(), held = Json::array();
    for (const auto& s : outcome.done) done.push_back(api::step_text(s));
    for (const auto& s : outcome.held) held.push_back(api::step_text(s));
    return Json{{"done", std::move(done)}, {"held", std::move(held)}};
}

bool is_method_token(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos))
            return false;
    return true;
}

}  // namespace

DoorAnswer ProjectApiToolsDoor::status_request(const Root& root, const Json&) {
    return Json(project_api_status_json(host_->status(root)));
}

DoorAnswer ProjectApiToolsDoor::turn_on_request(const Root& root, const Json&) {
    if (auto done = host_->turn_on(root); !done) return message(done.error());
    return Json();
}

DoorAnswer ProjectApiToolsDoor::turn_off_request(const Root& root, const Json&) {
    (void)host_->switch_api(root, false);
    return Json();
}

DoorAnswer ProjectApiToolsDoor::apply_request(const Root& root, const Json& request) {
    const Json& flag = member(request, "allow_delete");
    auto outcome = host_->apply(root, flag.is_boolean() && flag.get<bool>());
    if (!outcome) return message(outcome.error());
    return plan_words(*outcome);
}

DoorAnswer ProjectApiToolsDoor::query_request(const Root& root, const Json& request) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    api::QueryPairs pairs;
    for (const auto& pair : member(request, "params"))
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
            pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    auto page = engine->list_records(text_of(request, "collection"), pairs);
    if (!page) return message(api::fmt_record_error(page.error()));
    return api::page_json(*page);
}

DoorAnswer ProjectApiToolsDoor::add_records_request(const Root& root, const Json& request) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    auto made = engine->create_record(text_of(request, "collection"), member(request, "record"));
    if (!made) return message(api::fmt_record_error(made.error()));
    host_->announce_changed(root);
    return *made;
}

DoorAnswer ProjectApiToolsDoor::requests_request(const Root& root, const Json& request) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    Json list = Json::array();
    for (const auto& e : engine->request_log().recent_requests(number_of(request, "after", 0)))
        list.push_back(api::request_log_json(e));
    return list;
}

DoorAnswer ProjectApiToolsDoor::define_collection_request(const Root& root, const Json& request) {
    auto change = read_collection_change(member(request, "params"));
    if (!change) return message(change.error());
    auto outcome = change_collection_and_apply(*host_, root, text_of(request, "name"), *change);
    if (!outcome) return message(outcome.error());
    Json answer = plan_words(outcome->outcome);
    answer["created"] = outcome->created;
    return answer;
}

DoorAnswer ProjectApiToolsDoor::remove_collection_request(const Root& root, const Json& request) {
    std::lock_guard edits(host_->folder_lock(root));
    auto outcome = host_->remove_collection_and_apply(root, text_of(request, "name"));
    if (!outcome) return message(outcome.error());
    return plan_words(*outcome);
}

DoorAnswer ProjectApiToolsDoor::update_records_request(const Root& root, const Json& request) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    auto changed = engine->update_record(text_of(request, "collection"), text_of(request, "id"), member(request, "changes"));
    if (!changed) return message(api::fmt_record_error(changed.error()));
    host_->announce_changed(root);
    return *changed;
}

DoorAnswer ProjectApiToolsDoor::delete_records_request(const Root& root, const Json& request) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    auto removed = engine->delete_record(text_of(request, "collection"), text_of(request, "id"));
    if (!removed) return message(api::fmt_record_error(removed.error()));
    host_->announce_changed(root);
    return Json();
}

DoorAnswer ProjectApiToolsDoor::events_request(const Root& root, const Json& request) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    std::vector<std::string> names;
    for (const auto& n : member(request, "collections"))
        if (n.is_string()) names.push_back(n.get<std::string>());
    const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(number_of(request, "limit", 20), 4294967295u));
    const Json& since = member(request, "since");
    if (since.is_number_integer() || since.is_number_unsigned()) {
        auto page = engine->events_since(since.get<std::int64_t>(), limit, names);
        if (!page) return message(api::fmt_record_error(page.error()));
        return api::events_page_json(*page);
    }
    auto latest = engine->latest_events(limit, names);
    if (!latest) return message(api::fmt_record_error(latest.error()));
    api::EventsPage page;
    page.events = std::move(*latest);
    page.last = page.events.empty() ? 0 : page.events.back().seq;
    return api::events_page_json(page);
}

DoorAnswer ProjectApiToolsDoor::set_sign_in_request(const Root& root, const Json& request) {
    std::optional<api::SignIn> settings;
    const Json& given = member(request, "settings");
    if (!given.is_null()) {
        auto read = api::sign_in_from_json(nlohmann::ordered_json(given));
        if (!read) return message("the sign-in settings cannot be read: " + read.error());
        settings = *read;
    }
    auto outcome = save_sign_in_and_apply(*host_, root, settings);
    if (!outcome) return message(outcome.error());
    return Json();
}

DoorAnswer ProjectApiToolsDoor::users_request(const Root& root, const Json& request) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    const Json& like = member(request, "like");
    auto listed = engine->list_users(like.is_string() ? std::optional<std::string>(like.get<std::string>()) : std::nullopt,
                                     static_cast<std::uint32_t>(std::min<std::uint64_t>(number_of(request, "limit", 50), 500)));
    if (!listed) return message(api::auth_error_text(listed.error()));
    Json users = Json::array();
    for (const auto& u : listed->first) users.push_back(api::user_json(u));
    return Json{{"users", std::move(users)}, {"total", listed->second}};
}

DoorAnswer ProjectApiToolsDoor::set_user_request(const Root& root, const Json& request) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    const std::string who = text_of(request, "who");
    const Json& params = member(request, "params");
    const std::string role = text_of(params, "role"), password = text_of(params, "password");
    const bool has_role = member(params, "role").is_string(), has_password = member(params, "password").is_string();
    const bool remove = member(params, "delete").is_boolean() && member(params, "delete").get<bool>();
    auto account_message = [](const api::AuthError& e) {
        if (e.kind == api::AuthError::Kind::NoSignIn)
            return message("this API has no sign-in, so it has no users to make: turn it on first (api_set_sign_in)");
        return message(api::auth_error_text(e));
    };
    std::string did;
    api::User user;
    if (remove) {
        auto removed = engine->delete_user(who);
        if (!removed) return account_message(removed.error());
        did = "deleted";
        user = *removed;
    } else if (auto found = engine->find_user(who); found) {
        user = *found;
        if (has_password) {
            auto changed = engine->set_user_password(who, password);
            if (!changed) return account_message(changed.error());
            user = *changed;
        }
        if (has_role) {
            auto changed = engine->set_user_role(who, role);
            if (!changed) return account_message(changed.error());
            user = *changed;
        }
        did = "changed";
    } else if (found.error().kind == api::AuthError::Kind::NotFound) {
        if (!has_password) return message("there is no user \"" + who + "\"; to make the account, send a password too");
        auto made = engine->create_user(who, password, has_role ? std::optional<std::string>(role) : std::nullopt);
        if (!made) return account_message(made.error());
        did = "created";
        user = *made;
    } else {
        return account_message(found.error());
    }
    host_->announce_changed(root);
    return Json{{"did", did}, {"user", api::user_json(user)}};
}

DoorAnswer ProjectApiToolsDoor::set_secret_request(const Root& root, const Json& request) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    const Json& value = member(request, "value");
    auto kept = api::set_secret(*engine, text_of(request, "name"),
                                value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt);
    if (!kept) return message(kept.error());
    host_->announce_changed(root);
    return Json();
}

DoorAnswer ProjectApiToolsDoor::call_request(const Root& root, const Json& request) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    const auto url = host_->url_for(root);
    if (!url) return message(kApiNotRunning);
    std::string base = *url;
    for (auto at = base.find("localhost"); at != std::string::npos; at = base.find("localhost"))
        base.replace(at, 9, "127.0.0.1");
    const std::string method = text_of(request, "method"), path = text_of(request, "path");
    if (!is_method_token(method)) return message("\"" + method + "\" is not a method");
    std::optional<std::string> token;
    if (const Json& as = member(request, "as"); as.is_string()) {
        auto session = engine->sign_in_as(as.get<std::string>());
        if (!session) {
            if (session.error().kind == api::AuthError::Kind::NoSignIn)
                return message(
                    "this API has no sign-in, so a call cannot be made as a user: turn it on first (api_set_sign_in), or "
                    "call as a visitor");
            return message(api::auth_error_text(session.error()));
        }
        token = session->token;
    }
    std::uint64_t noted = 0;
    for (const auto& e : engine->request_log().recent_requests(0)) noted = std::max(noted, e.seq);

    net::ClientOptions options;
    options.timeouts.total = std::chrono::seconds(30);
    options.http2 = false;
    net::HttpClient client(options);
    net::ClientRequest outgoing;
    outgoing.method = method;
    outgoing.url = base + path;
    if (token) outgoing.headers.set("Authorization", "Bearer " + *token);
    if (const Json& body = member(request, "body"); !body.is_null()) {
        outgoing.body = body.dump();
        outgoing.headers.set("Content-Type", "application/json");
    }
    auto answer = client.send(outgoing);
    // The call's session never outlives the call, whatever its outcome.
    if (token) (void)engine->end_session(*token);
    if (!answer) return message("the API did not answer: " + answer.error().message);

    Json out{{"status", answer->status}, {"body", answer->body}};
    const std::string bare_path = path.substr(0, path.find('?'));
    for (const auto& e : engine->request_log().recent_requests(noted)) {
        if (e.path != bare_path) continue;
        if (e.log) out["said"] = *e.log;
        if (e.error && answer->status >= 400) out["why"] = *e.error;
        break;
    }
    host_->announce_changed(root);
    return out;
}

namespace {

// A door answer of nothing, for the operations that only succeed or fail.
agent_tools::DoorDone done_of(DoorAnswer answer) {
    if (!answer) return std::unexpected(std::move(answer).error());
    return {};
}

}  // namespace

// The typed operations the tools call, each as the request record its
// handler above reads.
DoorAnswer ProjectApiToolsDoor::status(const Root& root) { return status_request(root, Json::object()); }
agent_tools::DoorDone ProjectApiToolsDoor::turn_on(const Root& root) {
    return done_of(turn_on_request(root, Json::object()));
}
DoorAnswer ProjectApiToolsDoor::apply(const Root& root, bool allow_delete) {
    return apply_request(root, Json{{"allow_delete", allow_delete}});
}
DoorAnswer ProjectApiToolsDoor::query(const Root& root, std::string_view collection,
                                      const agent_tools::QueryParams& params) {
    Json pairs = Json::array();
    for (const auto& [name, value] : params) pairs.push_back(Json::array({name, value}));
    return query_request(root, Json{{"collection", collection}, {"params", std::move(pairs)}});
}
DoorAnswer ProjectApiToolsDoor::add(const Root& root, std::string_view collection, const Json& record) {
    return add_records_request(root, Json{{"collection", collection}, {"record", record}});
}
DoorAnswer ProjectApiToolsDoor::requests(const Root& root, std::optional<std::uint64_t> after) {
    Json request = Json::object();
    if (after) request["after"] = *after;
    return requests_request(root, request);
}
agent_tools::DoorDone ProjectApiToolsDoor::turn_off(const Root& root) {
    return done_of(turn_off_request(root, Json::object()));
}
DoorAnswer ProjectApiToolsDoor::define_collection(const Root& root, std::string_view name, const Json& change) {
    return define_collection_request(root, Json{{"name", name}, {"params", change}});
}
DoorAnswer ProjectApiToolsDoor::remove_collection(const Root& root, std::string_view name) {
    return remove_collection_request(root, Json{{"name", name}});
}
DoorAnswer ProjectApiToolsDoor::update(const Root& root, std::string_view collection, std::string_view id,
                                       const Json& changes) {
    return update_records_request(root, Json{{"collection", collection}, {"id", id}, {"changes", changes}});
}
agent_tools::DoorDone ProjectApiToolsDoor::delete_record(const Root& root, std::string_view collection,
                                                         std::string_view id) {
    return done_of(delete_records_request(root, Json{{"collection", collection}, {"id", id}}));
}
DoorAnswer ProjectApiToolsDoor::events(const Root& root, std::optional<std::uint64_t> since, std::uint32_t limit,
                                       const std::vector<std::string>& collections) {
    Json request{{"limit", limit}, {"collections", collections}};
    if (since) request["since"] = *since;
    return events_request(root, request);
}
agent_tools::DoorDone ProjectApiToolsDoor::set_sign_in(const Root& root, const std::optional<Json>& settings) {
    Json request = Json::object();
    if (settings) request["settings"] = *settings;
    return done_of(set_sign_in_request(root, request));
}
DoorAnswer ProjectApiToolsDoor::users(const Root& root, const std::optional<std::string>& like, std::uint32_t limit) {
    Json request{{"limit", limit}};
    if (like) request["like"] = *like;
    return users_request(root, request);
}
DoorAnswer ProjectApiToolsDoor::set_user(const Root& root, std::string_view who, const Json& change) {
    return set_user_request(root, Json{{"who", who}, {"params", change}});
}
DoorAnswer ProjectApiToolsDoor::call(const Root& root, std::string_view method, std::string_view path,
                                     const std::optional<Json>& body, const std::optional<std::string>& as) {
    Json request{{"method", method}, {"path", path}};
    if (body) request["body"] = *body;
    if (as) request["as"] = *as;
    return call_request(root, request);
}
agent_tools::DoorDone ProjectApiToolsDoor::set_secret(const Root& root, std::string_view name,
                                                      const std::optional<std::string>& value) {
    Json request{{"name", name}};
    if (value) request["value"] = *value;
    return done_of(set_secret_request(root, request));
}

}  // namespace quorvane::server
