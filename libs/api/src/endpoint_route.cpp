// The fallback of the service: a path that no built-in route serves runs the
// project's endpoint script for it, if there is one.
#include "quorvane/api/code.hpp"
#include "quorvane/api/endpoints.hpp"
#include "quorvane/api/service.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/extract.hpp"

namespace quorvane::api {

namespace {

// Accepts printable ASCII and tabs. An empty text passes.
bool visible(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 32 || u > 126)) return false;
    }
    return true;
}

// The characters that HTTP allows in a header name; an empty name is not one.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos))
            return false;
    return true;
}

// Turns what a script returned into a response. Text goes out as it is, null gives no body, and
// any other value is written as JSON.
net::Response render(const EndpointAnswer& answer) {
    net::Response response;
    // A status that is not a three-digit number becomes 200, so 99 and 1000 both end up as 200.
    response.status = answer.status >= 100 && answer.status <= 999 ? answer.status : 200;
    if (answer.body.is_string()) {
        response.body = answer.body.get<std::string>();
        response.headers.set("Content-Type", "text/plain; charset=utf-8");
    } else if (!answer.body.is_null()) {
        // The replace handler puts a substitute character in place of invalid UTF-8; with the
        // default one dump would throw.
        response.body = answer.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        response.headers.set("Content-Type", "application/json");
    }
    // The script's headers come after the default Content-Type, so its own choice is the later
    // one. Connection, Transfer-Encoding and Content-Length describe the transfer of the message,
    // so a script's values for them are dropped.
    for (const auto& [name, value] : answer.headers) {
        if (base::iequals_ascii(name, "connection") || base::iequals_ascii(name, "transfer-encoding") ||
            base::iequals_ascii(name, "content-length"))
            continue;
        // A line break in a value would start a new header line, so control characters other than
        // tab drop the whole header. Bytes above 127 are let through.
        const bool clean_value = std::none_of(value.begin(), value.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return (u < 32 && u != '\t') || u == 127;
        });
        if (!is_token(name) || !clean_value) continue;
        response.headers.set(name, value);
    }
    return response;
}

}  // namespace

// Finds the script, identifies the caller, builds the request object and runs the code. A project
// that is not there and a path without a script give the same answer, and both come before the
// caller is looked at.
net::Handler endpoint_fallback(const std::shared_ptr<ApiEngine>& engine) {
    return [engine](net::Request& request) {
        auto body = net::whole_body(request);
        if (!body) return body.error();
        if (!engine->project()) return api_error_response(nothing_here());
        const std::string path = request.path.empty() ? "/" : request.path;
        auto match = run_blocking([&] { return find_endpoint(*engine->project(), path); });
        if (!match || !*match) return api_error_response(nothing_here());
        auto caller = identify_caller(*engine, request.headers);
        if (!caller) return api_error_response(caller.error());

        nlohmann::json query = nlohmann::json::object(), headers = nlohmann::json::object();
        // A name given twice keeps its last value: "?a=1&a=2" reaches the script as a = 2.
        for (const auto& [name, value] : request.query) query[name] = value;
        for (const auto& [name, value] : request.headers) {
            // Names are put in lower case so that a script can look a header up under one
            // spelling. A value with other than printable characters is passed as empty text, and
            // the name stays present.
            std::string lower(name);
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            headers[lower] = visible(value) ? value : std::string();
        }
        // A body that is empty or not JSON is null for the script and not a refusal. The raw text
        // is passed beside it, so the script can still read what was sent.
        nlohmann::json parsed = body->empty() ? nlohmann::json() : base::parse_json(*body).value_or(nlohmann::json());
        nlohmann::json request_object{
            {"method", request.method},
            {"path", path},
            {"params", (*match)->params},
            {"query", std::move(query)},
            {"headers", std::move(headers)},
            {"body", std::move(parsed)},
            {"text", base::utf8_lossy(*body)},
            {"user", caller->kind == Caller::Kind::SignedIn ? user_json(caller->user) : nlohmann::json()}};
        const EndpointMatch& found = **match;
        EndpointRun run;
        // A file that was found but cannot be read takes the same way out as a failure of the
        // code, through the outcome.
        if (auto code = base::read_file(found.file); !code) {
            run.outcome = code_failure(found.route_file + " cannot be read: " + code.error().message);
        } else {
            // An exception from the run is answered as an internal failure here and goes no
            // further. No log is attached then, because run was not assigned.
            try {
                run = run_endpoint(engine, found.route_file, *code, request.method, std::move(request_object), *caller);
            } catch (const std::exception& e) {
                return api_error_response(
                    internal_failure(std::string("an endpoint's code did not finish: ") + e.what()));
            }
        }
        net::Response response = std::holds_alternative<EndpointAnswer>(run.outcome)
                                     ? render(std::get<EndpointAnswer>(run.outcome))
                                     : api_error_response(std::get<ApiFailure>(run.outcome));
        // Added to answers and failures alike, so what a script logged before it failed is kept.
        if (!run.log.empty()) response.extensions.insert(SaidNote{run.log});
        return response;
    };
}

}  // namespace quorvane::api
