/*
 * Serves agent tool calls about a project's API by passing each to the host or to the engine
 * running for the given root, and turns what comes back into JSON or a door error. Work on
 * records, users, secrets, events and the request log first asks for the running engine and
 * answers with a hint when there is none. Turning the API on or off, applying, and changing
 * collections or sign-in go through the host without that check. A change made through the engine
 * is announced by the host only after it succeeded, since a failure returns earlier.
 */
#include "quorvane/server/project_api/tools_door.hpp"

#include "quorvane/api/secrets.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/server/project_api/change_feed_page.hpp"
#include "quorvane/server/project_api/collection_edits.hpp"

namespace quorvane::server {

using agent_tools::DoorAnswer;
using agent_tools::DoorDone;
using Json = nlohmann::json;

namespace {

DoorAnswer message(std::string text) { return fail(Error::Kind::Other, std::move(text)); }
// An engine's failure keeps its kind; its sentence is the message.
DoorAnswer message(const Error& error) { return fail(error.kind, error.message); }

// A missing key, a value that is not a string and a sent "" all read as the empty string, so a
// caller that must tell them apart has to test the member itself, as set_user does.
std::string text_of(const Json& object, const char* key) {
    auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a reference into the object, or to one shared null when the key is absent, so the object
// must outlive the result. A missing member and a member set to null look the same to the caller.
const Json& member(const Json& object, const char* key) {
    static const Json kNull;
    if (!object.is_object()) return kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

// Both lists are present even when empty, so a reader can tell "nothing held" without testing for
// the key.
Json plan_words(const api::ApplyOutcome& outcome) {
    Json done = Json::array(), held = Json::array();
    for (const auto& s : outcome.done) done.push_back(api::step_text(s));
    for (const auto& s : outcome.held) held.push_back(api::step_text(s));
    return Json{{"done", std::move(done)}, {"held", std::move(held)}};
}

// The change feed page as the door answers it: the door's answers are sorted
// JSON, so the members read events, last, missed, more.
Json door_page(const api::EventsPage& page) {
    const base::OrderedJson written = change_feed_page(page);
    return Json(written);
}

// Accepts the characters HTTP allows in a method token: "GET" passes, while "" and "GET /x" (at
// its space) do not. The cast matters because isalnum is undefined for a negative char.
bool is_method_token(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos))
            return false;
    return true;
}

}  // namespace

DoorAnswer ProjectApiToolsDoor::status(const Root& root) { return Json(project_api_status_json(host_->status(root))); }

DoorDone ProjectApiToolsDoor::turn_on(const Root& root) {
    if (auto started = host_->turn_on(root); !started) return fail(Error::Kind::Other, started.error().message);
    return {};
}

DoorDone ProjectApiToolsDoor::turn_off(const Root& root) {
    // Switching off only fails at remembering the switch, which costs persistence, not the stop.
    (void)host_->switch_api(root, false);
    return {};
}

DoorAnswer ProjectApiToolsDoor::apply(const Root& root, bool allow_delete) {
    auto outcome = host_->apply(root, allow_delete);
    if (!outcome) return message(outcome.error());
    return plan_words(*outcome);
}

DoorAnswer ProjectApiToolsDoor::query(const Root& root, std::string_view collection,
                                      const agent_tools::QueryParams& params) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    auto page = engine->list_records(std::string(collection), params);
    if (!page) return message(page.error());
    return api::page_json(*page);
}

// The announcement comes after the record exists, so listeners are not told of an add the engine
// refused.
DoorAnswer ProjectApiToolsDoor::add(const Root& root, std::string_view collection, const Json& record) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    auto made = engine->create_record(std::string(collection), record);
    if (!made) return message(made.error());
    host_->announce_changed(root);
    return *made;
}

// Without a starting number the log is read from 0.
DoorAnswer ProjectApiToolsDoor::requests(const Root& root, std::optional<std::uint64_t> after) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    Json list = Json::array();
    for (const auto& e : engine->request_log().recent_requests(after.value_or(0)))
        list.push_back(api::request_log_json(e));
    return list;
}

// The change is read in full before the host is asked for anything, so input that cannot be read
// leaves the project as it was. The answer is the plan of steps plus "created".
DoorAnswer ProjectApiToolsDoor::define_collection(const Root& root, std::string_view name, const Json& change) {
    auto read = read_collection_change(change);
    if (!read) return message(read.error());
    auto outcome = change_collection_and_apply(*host_, root, std::string(name), *read);
    if (!outcome) return message(outcome.error());
    Json answer = plan_words(outcome->outcome);
    answer["created"] = outcome->created;
    return answer;
}

DoorAnswer ProjectApiToolsDoor::remove_collection(const Root& root, std::string_view name) {
    // Held until the method returns, so removing the collection and applying the result count as
    // one step for others that take this folder's lock.
    std::lock_guard edits(host_->folder_lock(root));
    auto outcome = host_->remove_collection_and_apply(root, std::string(name));
    if (!outcome) return message(outcome.error());
    return plan_words(*outcome);
}

DoorAnswer ProjectApiToolsDoor::update(const Root& root, std::string_view collection, std::string_view id,
                                       const Json& changes) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    auto changed = engine->update_record(std::string(collection), std::string(id), changes);
    if (!changed) return message(changed.error());
    host_->announce_changed(root);
    return *changed;
}

DoorDone ProjectApiToolsDoor::delete_record(const Root& root, std::string_view collection, std::string_view id) {
    auto engine = host_->running_api_for(root);
    // message() yields a DoorAnswer, which is not what this method returns, so the failure is
    // built directly with fail().
    if (!engine) return fail(Error::Kind::Other, std::string(kNotRunningHint));
    auto removed = engine->delete_record(std::string(collection), std::string(id));
    if (!removed) return fail(removed.error().kind, removed.error().message);
    host_->announce_changed(root);
    return {};
}

DoorAnswer ProjectApiToolsDoor::events(const Root& root, std::optional<std::uint64_t> since, std::uint32_t limit,
                                       const std::vector<std::string>& collections) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    // Only an absent number selects the newest events below; a given 0 still pages forward from
    // the start.
    if (since) {
        // Past the largest signed sequence nothing can follow, so such a number reads as the newest.
        const auto after = static_cast<std::int64_t>(std::min<std::uint64_t>(*since, INT64_MAX));
        auto page = engine->events_since(after, limit, collections);
        if (!page) return message(page.error());
        return door_page(*page);
    }
    auto latest = engine->latest_events(limit, collections);
    if (!latest) return message(latest.error());
    api::EventsPage page;
    page.events = std::move(*latest);
    // Read from page.events because latest has been moved from. Taking the final entry relies on
    // latest_events listing the oldest first: sequences 7, 8, 9 give 9. An empty page gives 0,
    // since back() on an empty list is undefined.
    page.last = page.events.empty() ? 0 : page.events.back().seq;
    return door_page(page);
}

// No settings means an empty sign-in is saved. Given settings are parsed first, so unreadable ones
// fail before anything is saved.
DoorDone ProjectApiToolsDoor::set_sign_in(const Root& root, const std::optional<Json>& settings) {
    std::optional<api::SignIn> sign_in;
    if (settings) {
        auto read = api::sign_in_from_json(nlohmann::ordered_json(*settings));
        if (!read) return fail(read.error().kind, "the sign-in settings cannot be read: " + read.error().message);
        sign_in = *read;
    }
    auto outcome = save_sign_in_and_apply(*host_, root, sign_in);
    if (!outcome) return fail(Error::Kind::Other, outcome.error().message);
    return {};
}

DoorAnswer ProjectApiToolsDoor::users(const Root& root, const std::optional<std::string>& like, std::uint32_t limit) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    auto listed = engine->list_users(like, limit);
    if (!listed) return message(listed.error());
    Json users = Json::array();
    for (const auto& u : listed->first) users.push_back(api::user_json(u));
    // The total is the engine's own figure, not the length of the array beside it.
    return Json{{"users", std::move(users)}, {"total", listed->second}};
}

// One call deletes, changes or creates, chosen in that order: a true "delete" wins over any role
// or password sent with it, an existing account is changed, and an unknown one is created. Any
// other lookup failure is reported as it is.
DoorAnswer ProjectApiToolsDoor::set_user(const Root& root, std::string_view who_text, const Json& change) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    const std::string who(who_text);
    const std::string role = text_of(change, "role"), password = text_of(change, "password");
    // Presence is tested apart from the text, so an empty string counts as sent, while null or a
    // number counts as left out.
    const bool has_role = member(change, "role").is_string(), has_password = member(change, "password").is_string();
    // Only the JSON boolean true deletes; "true", 1 and a missing member all compare unequal.
    const bool remove = member(change, "delete") == true;
    auto account_message = [](const Error& e) {
        if (e.is(api::ApiReason::NoSignIn))
            return message("this API has no sign-in, so it has no users to make: turn it on first (api_set_sign_in)");
        return message(e);
    };
    std::string did;
    api::User user;
    if (remove) {
        // The engine hands back the account it removed, which lets the answer still show it.
        auto removed = engine->delete_user(who);
        if (!removed) return account_message(removed.error());
        did = "deleted";
        user = *removed;
    } else if (auto found = engine->find_user(who); found) {
        // Replaced after each step that runs, so the answer shows the account as the last one left
        // it.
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
    } else if (found.error().is(api::ApiReason::UserNotFound)) {
        // A role alone cannot make an account, so this asks for the password instead of calling
        // the engine.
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

DoorDone ProjectApiToolsDoor::set_secret(const Root& root, std::string_view name,
                                         const std::optional<std::string>& value) {
    auto engine = host_->running_api_for(root);
    if (!engine) return fail(Error::Kind::Other, std::string(kNotRunningHint));
    auto kept = api::set_secret(*engine, std::string(name), value);
    if (!kept) return fail(kept.error().kind, kept.error().message);
    host_->announce_changed(root);
    return {};
}

// Sends a real HTTP request to the running API, optionally as a signed-in user, then looks in the
// request log for what the API noted about it.
DoorAnswer ProjectApiToolsDoor::call(const Root& root, std::string_view method_text, std::string_view path_text,
                                     const std::optional<Json>& body, const std::optional<std::string>& as) {
    auto engine = host_->running_api_for(root);
    if (!engine) return message(kNotRunningHint);
    const auto url = host_->url_for(root);
    if (!url) return message(kApiNotRunning);
    std::string base = *url;
    // The name localhost can resolve to an IPv6 address first, so the literal IPv4 loopback is
    // used. The 9 is the length of "localhost", and the loop ends because the replacement does not
    // contain that word.
    for (auto at = base.find("localhost"); at != std::string::npos; at = base.find("localhost"))
        base.replace(at, 9, "127.0.0.1");
    const std::string method(method_text), path(path_text);
    // The method is written into the request line, where a space or line break would change its
    // meaning. Checking before the sign-in also means a bad method opens no session.
    if (!is_method_token(method)) return message("\"" + method + "\" is not a method");
    std::optional<std::string> token;
    if (as) {
        auto session = engine->sign_in_as(*as);
        if (!session) {
            if (session.error().is(api::ApiReason::NoSignIn))
                return message(
                    "this API has no sign-in, so a call cannot be made as a user: turn it on first (api_set_sign_in), or "
                    "call as a visitor");
            return message(session.error());
        }
        token = session->token;
    }
    // The highest sequence logged before the call, so the search afterwards starts from there: if
    // the log ends at 41, the call's own entry comes later than 41.
    std::uint64_t noted = 0;
    for (const auto& e : engine->request_log().recent_requests(0)) noted = std::max(noted, e.seq);

    net::ClientOptions options;
    // Bounds the whole exchange, so a handler that hangs cannot hold the tool call open.
    options.timeouts.total = std::chrono::seconds(30);
    options.http2 = false;
    net::HttpClient client(options);
    net::ClientRequest outgoing;
    outgoing.method = method;
    outgoing.url = base + path;
    if (token) outgoing.headers.set("Authorization", "Bearer " + *token);
    if (body) {
        outgoing.body = body->dump();
        outgoing.headers.set("Content-Type", "application/json");
    }
    auto answer = client.send(outgoing);
    // The call's session never outlives the call, whatever its outcome.
    if (token) (void)engine->end_session(*token);
    // Only a call that got no response fails here; a 404 or 500 is still an answer and is returned
    // with its status.
    if (!answer) return message("the API did not answer: " + answer.error().message);

    Json out{{"status", answer->status}, {"body", answer->body}};
    // The log keeps paths without their query, so the call's is compared up to its "?".
    const std::string bare_path = path.substr(0, path.find('?'));
    // Other clients may log requests meanwhile, so entries for other paths are skipped and the
    // first match is used. A call to "/notes?limit=5" matches "/notes". Without a match, "said"
    // and "why" are left out.
    for (const auto& e : engine->request_log().recent_requests(noted)) {
        if (e.path != bare_path) continue;
        if (e.log) out["said"] = *e.log;
        if (e.error && answer->status >= 400) out["why"] = *e.error;
        break;
    }
    // Announced for any call that was answered, whatever its method or status, as a handler may
    // have changed records before it failed.
    host_->announce_changed(root);
    return out;
}

}  // namespace quorvane::server
