#include "session.hpp"

#include "quorvane/api/code.hpp"
#include "quorvane/api/config.hpp"
#include "quorvane/api/endpoints.hpp"
#include "quorvane/api/secrets.hpp"
#include "quorvane/api/guarded.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"

namespace quorvane::api_probe {

using nlohmann::json;

namespace {

// A refusal of the request itself (a missing or mistyped member).
struct BadRequest {
    std::string message;
};

const json& member(const json& request, const char* name) {
    static const json kNull;
    auto it = request.find(name);
    return it == request.end() ? kNull : *it;
}

std::string text_member(const json& request, const char* name) {
    const json& v = member(request, name);
    if (!v.is_string()) throw BadRequest{std::string("\"") + name + "\" must be a string"};
    return v.get<std::string>();
}

template <typename T>
T number_member(const json& request, const char* name, T fallback) {
    const json& v = member(request, name);
    if (v.is_null()) return fallback;
    if (!v.is_number_integer()) throw BadRequest{std::string("\"") + name + "\" must be a whole number"};
    return v.get<T>();
}

std::optional<std::string> optional_text(const json& request, const char* name) {
    const json& v = member(request, name);
    if (v.is_null()) return std::nullopt;
    return text_member(request, name);
}

std::vector<std::string> text_list(const json& request, const char* name) {
    const json& v = member(request, name);
    std::vector<std::string> out;
    if (v.is_null()) return out;
    if (!v.is_array()) throw BadRequest{std::string("\"") + name + "\" must be a list of strings"};
    for (const auto& item : v) {
        if (!item.is_string()) throw BadRequest{std::string("\"") + name + "\" must be a list of strings"};
        out.push_back(item.get<std::string>());
    }
    return out;
}

api::QueryPairs query_pairs(const json& request) {
    const json& v = member(request, "query");
    api::QueryPairs pairs;
    if (v.is_null()) return pairs;
    if (!v.is_array()) throw BadRequest{"\"query\" must be a list of [key, value] pairs"};
    for (const auto& pair : v) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            throw BadRequest{"\"query\" must be a list of [key, value] pairs"};
        pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return pairs;
}

json ok(json value) { return json{{"ok", std::move(value)}}; }

// "admin", "anonymous" or a user object {"id", "email", "role"}.
api::Caller caller_member(const json& request) {
    const json& v = member(request, "caller");
    if (v == "admin") return api::Caller::admin();
    if (v.is_null() || v == "anonymous") return api::Caller::anonymous();
    if (v.is_object()) {
        api::User user;
        user.id = text_member(v, "id");
        user.email = v.contains("email") && v["email"].is_string() ? v["email"].get<std::string>() : "";
        user.role = v.contains("role") && v["role"].is_string() ? v["role"].get<std::string>() : "user";
        user.created = v.contains("created") && v["created"].is_string() ? v["created"].get<std::string>() : "";
        return api::Caller::signed_in(std::move(user));
    }
    throw BadRequest{"\"caller\" is \"admin\", \"anonymous\" or a user object"};
}

json caller_user(const api::Caller& caller) {
    return caller.kind == api::Caller::Kind::SignedIn ? json(api::user_json(caller.user)) : json();
}

json failure_answer(const api::ApiFailure& failure) {
    json err{{"code", failure.code}, {"message", failure.message}, {"status", failure.status}};
    if (failure.fields) err["fields"] = *failure.fields;
    if (failure.why) err["why"] = *failure.why;
    return json{{"err", std::move(err)}};
}

json record_failure(const Error& error) {
    json err{{"code", api::failure_code(error)}, {"message", error.message}};
    if (error.is(api::ApiReason::RecordRefused)) err["fields"] = api::refused_problems(error);
    return json{{"err", std::move(err)}};
}

template <typename T>
json record_answer(const Result<T>& result, auto&& to_json) {
    if (!result) return record_failure(result.error());
    return ok(to_json(*result));
}

json record_answer(const Status& result) {
    if (!result) return record_failure(result.error());
    return ok(nullptr);
}

json problems_answer(const Result<void, api::Problems>& result) {
    if (result) return ok(nullptr);
    return json{{"err",
                 {{"code", "problems"},
                  {"message", api::problems_text(result.error())},
                  {"problems", json(api::problems_json(result.error()))}}}};
}

json engine_failure(const Error& error) { return error_answer("engine", error.message); }

}  // namespace

json Session::run_endpoint(const json& r) {
    const std::string file = text_member(r, "file");
    const api::Caller caller = caller_member(r);
    const std::string method = member(r, "method").is_string() ? member(r, "method").get<std::string>() : "GET";
    const json& given = member(r, "request");
    json request{{"method", method},
                 {"path", member(r, "path").is_string() ? member(r, "path") : json("")},
                 {"params", json::object()},
                 {"query", json::object()},
                 {"headers", json::object()},
                 {"body", nullptr},
                 {"text", ""},
                 {"user", caller_user(caller)}};
    if (given.is_object())
        for (const auto& [key, value] : given.items())
            if (!value.is_null()) request[key] = value;
    api::EndpointRun run;
    if (auto code = base::read_file(project_ / file); !code) {
        run.outcome = api::code_failure(file + " cannot be read: " + code.error().message);
    } else {
        run = api::run_endpoint(engine_, file, *code, method, std::move(request), caller);
    }
    json answer;
    if (auto* done = std::get_if<api::EndpointAnswer>(&run.outcome))
        answer = ok(json{{"status", done->status}, {"headers", done->headers}, {"body", done->body}});
    else
        answer = failure_answer(std::get<api::ApiFailure>(run.outcome));
    if (!run.log.empty()) answer["log"] = run.log;
    return answer;
}

json error_answer(std::string code, std::string message) {
    return json{{"err", {{"code", std::move(code)}, {"message", std::move(message)}}}};
}

json Session::answer(const std::string& line) {
    auto request = base::parse_json_strict(line);
    if (!request) return error_answer("request", request.error().message);
    if (!request->is_object() || !request->contains("op") || !(*request)["op"].is_string())
        return error_answer("request", "a request is an object with \"op\"");
    try {
        return dispatch((*request)["op"].get<std::string>(), *request);
    } catch (const BadRequest& bad) {
        return error_answer("request", bad.message);
    }
}

json Session::dispatch(const std::string& op, const json& r) {
    auto& engine = *engine_;
    auto same = [](const json& v) { return v; };
    if (op == "status") {
        auto report = engine.api_status_report();
        if (!report) return engine_failure(report.error());
        return ok(api::status_json(*report));
    }
    if (op == "apply") {
        const json& flag = member(r, "allow_delete");
        if (!flag.is_null() && !flag.is_boolean()) throw BadRequest{"\"allow_delete\" must be true or false"};
        auto outcome = engine.apply_definition(flag.is_boolean() && flag.get<bool>());
        if (!outcome) return engine_failure(outcome.error());
        return ok(api::apply_outcome_json(*outcome));
    }
    if (op == "get") return record_answer(engine.get_record(text_member(r, "collection"), text_member(r, "id")), same);
    if (op == "create")
        return record_answer(engine.create_record(text_member(r, "collection"), member(r, "body")), same);
    if (op == "update")
        return record_answer(
            engine.update_record(text_member(r, "collection"), text_member(r, "id"), member(r, "body")), same);
    if (op == "delete") return record_answer(engine.delete_record(text_member(r, "collection"), text_member(r, "id")));
    if (op == "list")
        return record_answer(engine.list_records(text_member(r, "collection"), query_pairs(r)),
                             [](const api::RecordPage& page) { return api::page_json(page); });
    if (op == "events_since")
        return record_answer(
            engine.events_since(number_member<std::int64_t>(r, "after", 0),
                                number_member<std::uint32_t>(r, "limit", 100), text_list(r, "collections")),
            [](const api::EventsPage& page) { return api::events_page_json(page); });
    if (op == "latest_events")
        return record_answer(
            engine.latest_events(number_member<std::uint32_t>(r, "limit", 100), text_list(r, "collections")),
            [](const std::vector<api::ChangeEvent>& events) {
                json list = json::array();
                for (const auto& e : events) list.push_back(api::change_event_json(e));
                return list;
            });
    if (op == "read_as")
        return record_answer(
            api::read_record_as(engine, caller_member(r), text_member(r, "collection"), text_member(r, "id")), same);
    if (op == "list_as")
        return record_answer(
            api::list_records_as(engine, caller_member(r), text_member(r, "collection"), query_pairs(r)),
            [](const api::RecordPage& page) { return api::page_json(page); });
    if (op == "create_as")
        return record_answer(
            api::create_record_as(engine, caller_member(r), text_member(r, "collection"), member(r, "body")), same);
    if (op == "update_as")
        return record_answer(api::update_record_as(engine, caller_member(r), text_member(r, "collection"),
                                                   text_member(r, "id"), member(r, "body")),
                             same);
    if (op == "delete_as")
        return record_answer(
            api::delete_record_as(engine, caller_member(r), text_member(r, "collection"), text_member(r, "id")), same);
    if (op == "endpoint") return run_endpoint(r);
    if (op == "check_endpoint") {
        const std::string file = text_member(r, "file");
        auto code = base::read_file(project_ / file);
        if (!code) return error_answer("code_error", file + " cannot be read: " + code.error().message);
        if (auto failed = api::check_endpoint_code(*code)) return error_answer("code_error", *failed);
        return ok(nullptr);
    }
    if (op == "last_event_seq") return ok(engine.last_event_seq());
    if (op == "change_signal") return ok(engine.change_signal().value());
    if (op == "log_request") {
        engine.request_log().log_request(text_member(r, "method"), text_member(r, "path"),
                                         number_member<std::uint16_t>(r, "status", 200),
                                         number_member<std::uint64_t>(r, "ms", 0), optional_text(r, "error"),
                                         optional_text(r, "body"), optional_text(r, "log"));
        return ok(nullptr);
    }
    if (op == "recent_requests") {
        json list = json::array();
        for (const auto& e : engine.request_log().recent_requests(number_member<std::uint64_t>(r, "after", 0)))
            list.push_back(api::request_log_json(e));
        return ok(std::move(list));
    }
    if (op == "secret_names") return ok(engine.secret_names());
    if (op == "set_secret") {
        auto kept = api::set_secret(engine, text_member(r, "name"), optional_text(r, "value"));
        if (!kept) return error_answer("secret", kept.error().message);
        return ok(nullptr);
    }
    if (op == "list_endpoints") {
        json list = json::array();
        for (const auto& e : api::list_endpoints(project_)) list.push_back(api::endpoint_json(e));
        return ok(std::move(list));
    }
    if (op == "find_endpoint") {
        auto match = api::find_endpoint(project_, text_member(r, "path"));
        if (!match) return ok(nullptr);
        return ok(json{{"route_file", match->route_file}, {"params", match->params}});
    }
    if (op == "write_collection") {
        auto collection = api::collection_from_value(nlohmann::ordered_json(member(r, "collection")));
        if (!collection) return error_answer("request", "the collection cannot be read: " + collection.error().message);
        return problems_answer(api::write_collection(project_, *collection));
    }
    if (op == "remove_collection")
        return problems_answer(api::remove_collection_file(project_, text_member(r, "name")));
    if (op == "write_sign_in") {
        const json& settings = member(r, "settings");
        std::optional<api::SignIn> sign_in;
        if (!settings.is_null()) {
            auto read = api::sign_in_from_json(nlohmann::ordered_json(settings));
            if (!read) return error_answer("request", "the sign-in settings cannot be read: " + read.error().message);
            sign_in = *read;
        }
        return problems_answer(api::write_sign_in_settings(project_, sign_in));
    }
    if (op == "config") {
        auto config = api::read_api_config(project_);
        if (!config) return error_answer("config", config.error().message);
        return ok(json{{"port", config->port}, {"origins", config->origins}});
    }
    if (op == "turn_on") {
        auto written = api::write_api_config(project_);
        if (!written) return error_answer("turn_on", written.error().message);
        return ok(nullptr);
    }
    return error_answer("request", "there is no operation \"" + op + "\"");
}

}  // namespace quorvane::api_probe
