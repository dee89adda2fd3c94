// The five record routes under /data, judged by the collections' access
// rules through the guarded operations.
#include "quorvane/api/guarded.hpp"
#include "quorvane/api/service.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_events.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/extract.hpp"

namespace quorvane::api {

namespace {

// What the caller sent, for the log of a refused write: cut at 4000 characters.
SentNote sent_note(std::string_view body) {
    // The body may hold any bytes, so it is turned into valid UTF-8 text before characters are
    // counted.
    const std::string text = base::utf8_lossy(body);
    const std::string_view cut = base::truncate_chars(text, 4000);
    // The ellipsis marks a note that was shortened: a body of 4001 characters gives the first 4000
    // and the mark, one of exactly 4000 is kept as it is. The view points into the local text, so
    // the returned note holds its own copy.
    return SentNote{cut.size() < text.size() ? std::string(cut) + "\u2026" : text};
}

// Two layers of failure can arrive: the outer one is already an ApiFailure, the inner one is a
// plain error that failure_of turns into one. Both must be ruled out before the value is reached
// through two dereferences.
template <typename T>
net::Response record_answer(Result<Result<T>, ApiFailure> result, int status) {
    if (!result) return api_error_response(result.error());
    if (!*result) return api_error_response(failure_of(result->error()));
    // Tested before the value is looked at, so a delete answers without a body whatever the
    // operation returned.
    if (status == 204) return net::Response::empty(204);
    // Written straight to text: a page is mostly record text, which dump() escapes byte by byte.
    if constexpr (std::is_same_v<T, RecordPage>) {
        return net::Response::json_text(page_text(**result), status);
    } else {
        // An update whose record the caller may not read answers nothing of it.
        if ((**result).is_null()) return net::Response::empty(204);
        std::string text;
        base::append_json_value(text, **result);
        return net::Response::json_text(std::move(text), status);
    }
}

// A path parameter that is absent reads as an empty name, which then goes on to the guarded
// operation like any other.
std::string param(const net::Request& request, std::string_view name) {
    return std::string(request.param(name).value_or(""));
}

// A write: body bytes, caller, body as JSON, the operation; a refusal carries what was sent.
template <typename F>
net::Response write_route(ApiEngine& engine, net::Request& request, int status, F&& operation) {
    // The body is read before anything else because the note on a refusal quotes it. If the
    // reading itself fails, its error is already a finished response and goes out without a note.
    auto body = net::whole_body(request);
    if (!body) return body.error();
    net::Response response;
    // The caller is settled before the JSON is parsed, so a caller who cannot be identified gets
    // that failure even when the body is malformed too.
    auto caller = identify_caller(engine, request.headers);
    if (!caller) {
        response = api_error_response(caller.error());
    } else if (auto parsed = base::parse_json(*body); !parsed) {
        response = api_error_response(
            ApiFailure{400, "bad_body", "the body is not JSON: " + parsed.error().message, std::nullopt, std::nullopt});
    } else {
        // The lambda refers to locals of this call, so the work must be over before the function
        // returns; its result is used right here.
        response = record_answer(run_blocking([&] { return operation(*caller, *parsed); }), status);
    }
    // Each refusal on the branches above meets here, whether it came from the caller, the JSON or
    // the operation, so one test attaches the note.
    if (response.status >= 400) response.extensions.insert(sent_note(*body));
    return response;
}

}  // namespace

// Each handler holds its own shared pointer, so the engine lives as long as the router keeps the
// routes.
void add_data_routes(net::Router& router, const std::shared_ptr<ApiEngine>& engine) {
    router.get("/data/{collection}", [engine](net::Request& request) {
        const std::string collection = param(request, "collection");
        QueryPairs pairs(request.query.begin(), request.query.end());
        auto caller = identify_caller(*engine, request.headers);
        if (!caller) return api_error_response(caller.error());
        return record_answer(run_blocking([&] { return list_records_as(*engine, *caller, collection, pairs); }), 200);
    });
    router.post("/data/{collection}", [engine](net::Request& request) {
        const std::string collection = param(request, "collection");
        return write_route(*engine, request, 201, [&](const Caller& caller, const nlohmann::json& body) {
            return create_record_as(*engine, caller, collection, body);
        });
    });
    router.get("/data/{collection}/{id}", [engine](net::Request& request) {
        const std::string collection = param(request, "collection"), id = param(request, "id");
        auto caller = identify_caller(*engine, request.headers);
        if (!caller) return api_error_response(caller.error());
        return record_answer(run_blocking([&] { return read_record_as(*engine, *caller, collection, id); }), 200);
    });
    router.patch("/data/{collection}/{id}", [engine](net::Request& request) {
        const std::string collection = param(request, "collection"), id = param(request, "id");
        return write_route(*engine, request, 200, [&](const Caller& caller, const nlohmann::json& body) {
            return update_record_as(*engine, caller, collection, id, body);
        });
    });
    // A delete has no body to quote, so it takes the same path as the reads and not write_route.
    router.del("/data/{collection}/{id}", [engine](net::Request& request) {
        const std::string collection = param(request, "collection"), id = param(request, "id");
        auto caller = identify_caller(*engine, request.headers);
        if (!caller) return api_error_response(caller.error());
        return record_answer(run_blocking([&] { return delete_record_as(*engine, *caller, collection, id); }), 204);
    });
}

}  // namespace quorvane::api
