#include "quorvane/radu/protocol.hpp"

#include <nlohmann/json.hpp>

#include "json_read.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::radu {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Reader {
    const json& object;
    std::string_view text;

    std::string at_end() const { return " at line 1 column " + std::to_string(text.size()); }

    Result<const json*> field(const char* key) const {
        auto it = object.find(key);
        if (it == object.end()) return fail(Error::Kind::Parse, "missing field `" + std::string(key) + "`" + at_end());
        return &*it;
    }
    Result<std::string> string(const char* key) const {
        auto f = field(key);
        if (!f) return std::unexpected(f.error());
        if (!(*f)->is_string())
            return fail(Error::Kind::Parse, "invalid type: " + json_kind(**f) + ", expected a string" + at_end());
        return (*f)->get<std::string>();
    }
    Result<std::uint64_t> u64(const char* key) const {
        auto f = field(key);
        if (!f) return std::unexpected(f.error());
        if (!(*f)->is_number_unsigned())
            return fail(Error::Kind::Parse, "invalid type: " + json_kind(**f) + ", expected u64" + at_end());
        return (*f)->get<std::uint64_t>();
    }
};

Result<json> read_object(std::string_view& text) {
    text = base::trim_unicode_whitespace(text);
    auto parsed = read_json_record(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object())
        return fail(Error::Kind::Parse, "invalid type: " + json_kind(*parsed) + ", expected an object");
    return std::move(*parsed);
}

std::string quoted(const std::string& s) { return json(s).dump(); }

}  // namespace

std::string request_to_json(const Request& r) {
    ordered_json j;
    switch (r.kind) {
        case Request::Kind::Run:
            j["cmd"] = "run";
            j["job"] = r.job;
            break;
        case Request::Kind::Status: j["cmd"] = "status"; break;
        case Request::Kind::Reload: j["cmd"] = "reload"; break;
    }
    return j.dump();
}

std::string response_to_json(const Response& r) {
    ordered_json j;
    switch (r.kind) {
        case Response::Kind::Started:
            j["result"] = "started";
            j["job"] = r.job;
            break;
        case Response::Kind::Skipped:
            j["result"] = "skipped";
            j["job"] = r.job;
            j["reason"] = r.reason;
            break;
        case Response::Kind::Status:
            j["result"] = "status";
            j["uptime_secs"] = r.uptime_secs;
            j["jobs"] = r.jobs;
            j["running"] = r.running;
            break;
        case Response::Kind::Reloaded:
            j["result"] = "reloaded";
            j["jobs"] = r.jobs;
            break;
        case Response::Kind::Error:
            j["result"] = "error";
            j["message"] = r.message;
            break;
    }
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<Request> request_from_json(std::string_view text) {
    auto obj = read_object(text);
    if (!obj) return std::unexpected(obj.error());
    Reader rd{*obj, text};
    auto tag = rd.string("cmd");
    if (!tag) return std::unexpected(tag.error());
    Request r;
    if (*tag == "run") {
        auto job = rd.string("job");
        if (!job) return std::unexpected(job.error());
        r.kind = Request::Kind::Run;
        r.job = std::move(*job);
    } else if (*tag == "status") {
        r.kind = Request::Kind::Status;
    } else if (*tag == "reload") {
        r.kind = Request::Kind::Reload;
    } else {
        return fail(Error::Kind::Parse,
                    "unknown variant `" + *tag + "`, expected one of `run`, `status`, `reload`" + rd.at_end());
    }
    return r;
}

Result<Response> response_from_json(std::string_view text) {
    auto obj = read_object(text);
    if (!obj) return std::unexpected(obj.error());
    Reader rd{*obj, text};
    auto tag = rd.string("result");
    if (!tag) return std::unexpected(tag.error());
    Response r;
    auto take = [](auto&& value, auto& into) -> Result<void> {
        if (!value) return std::unexpected(value.error());
        into = std::move(*value);
        return {};
    };
    Result<void> ok;
    if (*tag == "started") {
        r.kind = Response::Kind::Started;
        ok = take(rd.string("job"), r.job);
    } else if (*tag == "skipped") {
        r.kind = Response::Kind::Skipped;
        ok = take(rd.string("job"), r.job);
        if (ok) ok = take(rd.string("reason"), r.reason);
    } else if (*tag == "status") {
        r.kind = Response::Kind::Status;
        ok = take(rd.u64("uptime_secs"), r.uptime_secs);
        if (ok) ok = take(rd.u64("jobs"), r.jobs);
        if (ok) {
            auto running = rd.field("running");
            if (!running) return std::unexpected(running.error());
            if (!(*running)->is_array()) {
                return fail(Error::Kind::Parse,
                            "invalid type: " + json_kind(**running) + ", expected a sequence" + rd.at_end());
            }
            for (const auto& name : **running) {
                if (!name.is_string()) {
                    return fail(Error::Kind::Parse,
                                "invalid type: " + json_kind(name) + ", expected a string" + rd.at_end());
                }
                r.running.push_back(name.get<std::string>());
            }
        }
    } else if (*tag == "reloaded") {
        r.kind = Response::Kind::Reloaded;
        ok = take(rd.u64("jobs"), r.jobs);
    } else if (*tag == "error") {
        r.kind = Response::Kind::Error;
        ok = take(rd.string("message"), r.message);
    } else {
        return fail(Error::Kind::Parse, "unknown variant `" + *tag +
                                            "`, expected one of `started`, `skipped`, `status`, `reloaded`, `error`" +
                                            rd.at_end());
    }
    if (!ok) return std::unexpected(ok.error());
    return r;
}

std::string debug_form(const Response& r) {
    switch (r.kind) {
        case Response::Kind::Started: return "Started { job: " + quoted(r.job) + " }";
        case Response::Kind::Skipped: return "Skipped { job: " + quoted(r.job) + ", reason: " + quoted(r.reason) + " }";
        case Response::Kind::Status: {
            std::string names;
            for (const auto& n : r.running) names += (names.empty() ? "" : ", ") + quoted(n);
            return "Status { uptime_secs: " + std::to_string(r.uptime_secs) + ", jobs: " + std::to_string(r.jobs) +
                   ", running: [" + names + "] }";
        }
        case Response::Kind::Reloaded: return "Reloaded { jobs: " + std::to_string(r.jobs) + " }";
        case Response::Kind::Error: return "Error { message: " + quoted(r.message) + " }";
    }
    return "";
}

}  // namespace quorvane::radu
