/*
 * Serves the daemon's HTTP API: two guards that can answer a request before it reaches a route,
 * and handlers that turn job and run data into JSON. build_api_router ties them together and hands
 * the shared DaemonState to the handlers that need it. Job changes go through change_jobs or
 * delete_job, and their errors become status codes in change_refusal. Run data comes from the run
 * history, and run_view gives a run the same fields wherever it appears. Handlers answer failures
 * with a Response rather than an exception of their own.
 */
#include "quorvane/radu/http_api.hpp"

#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "quorvane/base/time.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/origin.hpp"
#include "quorvane/radu/paths.hpp"
#include "quorvane/radu/run_history.hpp"
#include "text_util.hpp"

namespace quorvane::radu {
namespace {

using net::Request;
using net::Response;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kWebPage = "radu takes no requests from web pages";
constexpr const char* kForeignHost = "request was addressed to a host that is not this machine";

// A header value as text: visible ASCII, blanks and tabs only; anything else reads as "".
std::string header_text(std::string_view value) {
    for (unsigned char c : value) {
        if (!((c >= 0x20 && c < 0x7F) || c == '\t')) return "";
    }
    return std::string(value);
}

// The debug form of an optional header: None, or Some("value") with escapes.
std::string debug_header(std::optional<std::string_view> value) {
    if (!value) return "None";
    std::string out = "Some(\"";
    // Reading bytes as unsigned keeps 0xE9 positive, so it prints as `\xe9` and not as a
    // sign-extended number that would overrun the buffer's eight characters.
    for (unsigned char c : *value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if ((c >= 0x20 && c < 0x7F) || c == '\t') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%x", c);
            out += buf;
        }
    }
    return out + "\")";
}

// The request path without its query, also for an absolute-form target.
std::string logged_path(const Request& request) {
    std::string_view path = request.path;
    if (!path.empty() && path.front() != '/') {
        if (auto scheme_end = path.find("://"); scheme_end != std::string_view::npos) {
            auto rest = path.substr(scheme_end + 3);
            auto slash = rest.find('/');
            path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        }
    }
    return path.empty() ? "/" : std::string(path);
}

Response refuse(const Request& request, std::string_view text) {
    std::string path = logged_path(request);
    std::string line = "origin guard: refused " + request.method + " " + path + ": " + std::string(text) + " (host " +
                       debug_header(request.header("host")) + ", origin " + debug_header(request.header("origin")) +
                       ")\n";
    // The line is built in full and written by one call, so lines from requests refused at the
    // same time do not mix within it.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return Response::text(403, std::string(text));
}

bool same_secret(std::string_view a, std::string_view b) {
    // Only the length can end the comparison early. The tokens made at start-up are 32 bytes in
    // hex, so their length is 64 for every boot and tells nothing about the content.
    if (a.size() != b.size()) return false;
    // Every byte is looked at, whatever the first difference, so the time taken
    // does not tell how much of a guess was right.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    // The empty asm statement makes the compiler assume that diff is read and changed here, so it
    // cannot turn the loop above into one that stops at the first difference.
    asm volatile("" : "+r"(diff));
    return diff == 0;
}

ordered_json run_view(const RunRow& row) {
    ordered_json v;
    v["id"] = row.id;
    v["job"] = row.job;
    v["trigger"] = row.trig;
    v["started_at"] = row.started_at;
    // A run that has not finished keeps this key with a null value, and so does exit_code, so
    // clients find the same set of keys for every run.
    v["finished_at"] = row.finished_at ? ordered_json(*row.finished_at) : ordered_json(nullptr);
    v["exit_code"] = row.exit_code ? ordered_json(*row.exit_code) : ordered_json(nullptr);
    v["status"] = run_status_word(row);
    return v;
}

Response change_refusal(const Error& error) {
    switch (error.kind) {
        case Error::Kind::NotFound: return Response::text(404, error.message);
        case Error::Kind::Conflict: return Response::text(409, error.message);
        // Any kind without its own case becomes a 500, so a new kind that the client can cause
        // needs a case above.
        default: return Response::text(500, error.message);
    }
}

std::string path_name(const Request& request) { return std::string(request.param("name").value_or("")); }

// ---- handlers -----------------------------------------------------------

Response api_status(DaemonState& state) {
    json body;
    body["running"] = state.running_names();
    body["uptime_secs"] = state.uptime_secs();
    body["jobs"] = state.job_count();
    return Response::json(body);
}

Response api_jobs(DaemonState& state) {
    JobRegistry jobs = state.jobs_copy();
    std::unordered_map<std::string, std::uint64_t> live;
    {
        // The counts are copied under the lock and the lock is released before the loop, so the
        // history lookups below do not hold up threads that need live_mutex.
        std::lock_guard lock(state.live_mutex);
        live = state.live_runs;
    }
    ordered_json list = ordered_json::array();
    for (const auto& [name, job] : jobs) {
        auto last = latest_run_for_job(name);
        // One failed lookup fails the whole list; a partial list is not sent.
        if (!last) return Response::text(500, last.error().message);
        ordered_json view;
        view["name"] = name;
        job_to_json(job, view);
        auto next = next_fire(job, std::chrono::system_clock::now());
        view["next_fire"] = next ? ordered_json(base::format_rfc3339_seconds(*next)) : ordered_json(nullptr);
        auto it = live.find(name);
        // An entry whose count is zero is treated like no entry: the job is not running.
        view["running"] = it != live.end() && it->second > 0;
        // The outer layer of last is the Result checked above, the inner one is empty when the job
        // has no run yet.
        view["last_run"] = *last ? run_view(**last) : ordered_json(nullptr);
        list.push_back(std::move(view));
    }
    return Response::json(list);
}

Response api_put_job(DaemonState& state, const Request& request) {
    if (!net::is_json_content_type(request.header("content-type").value_or(""))) {
        return net::reject_json_content_type();
    }
    auto text = net::whole_body(request);
    if (!text) return std::move(text).error();
    auto job = job_from_json_text(*text);
    if (!job) {
        // The field errors job_from_json_text raises itself are InvalidInput and take the second
        // branch, for JSON that is well formed but does not describe a job.
        return job.error().kind == Error::Kind::Parse ? net::reject_json_syntax(job.error().message)
                                                      : net::reject_json_data(job.error().message);
    }
    std::string name = path_name(request);
    // The reader checks only the shape of the JSON. The name comes from the URL and not from the
    // body, so both are checked together here, before the registry is touched.
    if (auto valid = validate_job(name, *job); !valid) return Response::text(400, valid.error().message);

    bool created = false;
    auto changed = change_jobs(state, [&](JobRegistry& jobs) -> Status {
        // This has to come before the assignment, because `jobs[name]` inserts a missing entry and
        // contains() would then be true for a new job as well.
        created = !jobs.contains(name);
        jobs[name] = std::move(*job);
        return {};
    });
    if (!changed) return change_refusal(changed.error());
    json body;
    body["created"] = created;
    body["job"] = name;
    return Response::json(body);
}

Response api_delete_job(DaemonState& state, const Request& request) {
    std::string name = path_name(request);
    auto changed = delete_job(state, name);
    if (!changed) return change_refusal(changed.error());
    json body;
    body["deleted"] = true;
    body["job"] = name;
    return Response::json(body);
}

// Takes the shared_ptr and not a plain reference like the other job handlers, because trigger_job
// is given the pointer itself.
Response api_run_job(const std::shared_ptr<DaemonState>& state, const Request& request) {
    std::string name = path_name(request);
    if (auto started = trigger_job(state, name, "on-demand"); !started)
        return Response::text(409, started.error().message);
    json body;
    body["job"] = name;
    body["started"] = true;
    return Response::json(body);
}

Response api_runs(const Request& request) {
    net::QueryReader reader(request.query);
    std::optional<std::string> job;
    std::uint32_t limit = 50;
    reader.optional("job", job);
    reader.with_default("limit", limit);
    // One check after both reads covers a bad value in either parameter. Without a `limit` the
    // list asks for 50 runs, and without a `job` it covers all jobs.
    if (!reader.ok()) return net::reject_query(reader.error());
    auto rows = list_runs(job, limit);
    if (!rows) return Response::text(500, rows.error().message);
    ordered_json list = ordered_json::array();
    for (const auto& row : *rows) list.push_back(run_view(row));
    return Response::json(list);
}

Response api_run_detail(const Request& request) {
    std::string raw(request.param("id").value_or(""));
    auto id = parse_i64(raw);
    if (!id) return Response::text(400, "Invalid URL: Cannot parse `" + raw + "` to a `i64`");
    auto row = get_run(*id);
    if (!row) return Response::text(500, row.error().message);
    // The Result was checked above, so an empty value here means that the query worked and found
    // no such id.
    if (!*row) return Response::text(404, "no run #" + std::to_string(*id));
    ordered_json view = run_view(**row);
    // Only the detail view carries the output; the lists built from run_view alone leave it out.
    view["output_tail"] = (*row)->output_tail ? ordered_json(*(*row)->output_tail) : ordered_json(nullptr);
    return Response::json(view);
}

}  // namespace

Response origin_guard(Request& request, const net::Next& next) {
    std::optional<std::string> host;
    if (auto h = request.header("host")) {
        host = header_text(*h);
    } else {
        // The target's authority is asked only when there is no Host header; a header that is
        // present decides alone.
        if (auto authority = net::target_authority(request.target)) host = std::string(*authority);
    }
    bool origin_present = request.headers.contains("origin");
    // A web page whose own domain name resolves to this machine still sends that name as the host,
    // so the connection arriving locally is not enough. This test comes first, so a request that
    // fails both gets the host message.
    if (host && !net::is_loopback_host(*host)) return refuse(request, kForeignHost);
    // The value is not looked at: even an Origin naming this machine is refused, since browsers
    // add the header and command-line clients normally do not.
    if (origin_present) return refuse(request, kWebPage);
    return next(request);
}

net::Layer token_guard(std::string token) {
    return [token = std::move(token)](Request& request, const net::Next& next) {
        // A missing header and a wrong token get the same 401 text, which names the header but
        // repeats neither value.
        auto given = request.header(kApiTokenHeader);
        if (!given || !same_secret(*given, token)) {
            return Response::text(401, std::string("missing or wrong ") + kApiTokenHeader + " header");
        }
        return next(request);
    };
}

net::Router build_api_router(std::shared_ptr<DaemonState> state, std::string token) {
    net::Router router;
    router.layer(origin_guard);
    router.layer(token_guard(std::move(token)));
    // Each lambda holds its own shared_ptr copy, so the state lives as long as the routes do.
    router.get("/api/status", [state](Request&) { return api_status(*state); });
    router.get("/api/jobs", [state](Request&) { return api_jobs(*state); });
    // The names in braces must match what the handlers ask request.param for, `name` here and `id`
    // for runs; otherwise they read an empty string.
    router.put("/api/jobs/{name}", [state](Request& r) { return api_put_job(*state, r); });
    router.del("/api/jobs/{name}", [state](Request& r) { return api_delete_job(*state, r); });
    router.post("/api/jobs/{name}/run", [state](Request& r) { return api_run_job(state, r); });
    router.get("/api/runs", [](Request& r) { return api_runs(r); });
    router.get("/api/runs/{id}", [](Request& r) { return api_run_detail(r); });
    return router;
}

}  // namespace quorvane::radu
