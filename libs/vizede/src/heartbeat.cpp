/*
 * Sends the device heartbeat to the server and turns the answer into a reply, a typed error and
 * updated allowance slots. The token is read from disk for each beat, and a 200 answer passes its
 * body to the allowance readers before the reply is filled. Those readers take each record either
 * as an object or as an array in declared order, and yield nothing if a member has the wrong form.
 * Each slot has its own mutex, so the two are replaced independently.
 */
#include "quorvane/vizede/heartbeat.hpp"

#include <fmt/format.h>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/vizede/door.hpp"

namespace quorvane::vizede {
namespace {

using nlohmann::json;

// The members of `value` by name: an object, or an array of at least
// `required` values in declared order.
std::optional<std::vector<const json*>> members(const json& value, const std::vector<std::string_view>& names,
                                                std::size_t required) {
    // Members that are not found stay null. Just the first `required` entries are sure to be set
    // on success, so callers must test the others before using them.
    std::vector<const json*> out(names.size(), nullptr);
    if (value.is_object()) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (auto found = value.find(std::string(names[i])); found != value.end()) out[i] = &*found;
    } else if (value.is_array()) {
        if (value.size() < required) return std::nullopt;
        for (std::size_t i = 0; i < names.size() && i < value.size(); ++i) out[i] = &value[i];
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < required; ++i)
        if (!out[i]) return std::nullopt;
    return out;
}

bool read_unsigned(const json* value, std::uint64_t& out) {
    // Negative and fractional numbers are refused.
    if (!value || !value->is_number_integer()) return false;
    // Without this test -1 would be read as 18446744073709551615.
    if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return false;
    out = value->get<std::uint64_t>();
    return true;
}

// A signed 64-bit whole number; a fraction or a value beyond the range is refused.
bool read_signed(const json* value, std::int64_t& out) {
    if (!value || !value->is_number_integer()) return false;
    // The parser stores whole numbers from zero up as unsigned, so 9223372036854775808 arrives
    // intact here and would turn negative in the conversion.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    out = value->get<std::int64_t>();
    return true;
}

// A list of texts; a missing member is an empty list, and `null` is refused
// unless `null_is_empty`.
bool read_strings(const json* value, std::vector<std::string>& out, bool null_is_empty = true) {
    if (!value) return true;
    if (value->is_null()) return null_is_empty;
    if (!value->is_array()) return false;
    for (const auto& item : *value) {
        // One item that is not text refuses the whole list. Items before it are already in `out`,
        // so the caller must drop it on failure.
        if (!item.is_string()) return false;
        out.push_back(item.get<std::string>());
    }
    return true;
}

// Serves as both the connect limit and the total limit, so connecting uses up part of the same
// five seconds.
constexpr auto kHeartbeatLimit = std::chrono::seconds(5);

}  // namespace

std::optional<RunTime> read_run_time(const json& value) {
    // The array form holds all five values, in table order.
    if (value.is_array() && value.size() != 5) return std::nullopt;
    // Four members are required. An object may leave out stop_runs, which then reads as empty, but
    // a null there refuses the record.
    auto m = members(value, {"used_seconds", "max_seconds", "resets_at", "capped", "stop_runs"}, 4);
    if (!m) return std::nullopt;
    RunTime out;
    if (!read_signed((*m)[0], out.used_seconds) || !read_signed((*m)[1], out.max_seconds)) return std::nullopt;
    if (!(*m)[2]->is_string()) return std::nullopt;
    auto resets = base::parse_rfc3339_nanos((*m)[2]->get<std::string>());
    if (!resets) return std::nullopt;
    out.resets_at = *resets;
    if (!(*m)[3]->is_boolean()) return std::nullopt;
    out.capped = (*m)[3]->get<bool>();
    if (!read_strings((*m)[4], out.stop_runs, /*null_is_empty=*/false)) return std::nullopt;
    return out;
}

std::optional<TaskAllowance> read_task_allowance(const json& value) {
    // Just max_tasks is required at this step, which lets `paused` be missing or null. A missing
    // reason is caught below, so the array [5] is still refused.
    auto m = members(value, {"max_tasks", "paused", "reason"}, 1);
    if (!m) return std::nullopt;
    TaskAllowance out;
    if (!read_unsigned((*m)[0], out.max_tasks)) return std::nullopt;
    if (!read_strings((*m)[1], out.paused)) return std::nullopt;
    if (!(*m)[2] || !(*m)[2]->is_string()) return std::nullopt;
    out.reason = (*m)[2]->get<std::string>();
    return out;
}

// For each slot, a missing or null member clears it, a readable one replaces it, and an unreadable
// one leaves the last good value in place. An answer that is not an object changes neither slot.
void deserialize_task_allowance(AllowanceSlots& slots, const json& answer) {
    if (!answer.is_object()) return;
    auto run_time = answer.find("run_time");
    if (run_time == answer.end() || run_time->is_null()) {
        std::lock_guard lock(slots.run_time_mutex);
        slots.run_time.reset();
    } else if (auto read = read_run_time(*run_time)) {
        // The value is parsed before the lock is taken, so readers wait just for the move.
        std::lock_guard lock(slots.run_time_mutex);
        slots.run_time = std::move(*read);
    }
    auto tasks = answer.find("tasks");
    if (tasks == answer.end() || tasks->is_null()) {
        std::lock_guard lock(slots.tasks_mutex);
        slots.tasks.reset();
    } else if (auto read = read_task_allowance(*tasks)) {
        std::lock_guard lock(slots.tasks_mutex);
        slots.tasks = std::move(*read);
    }
}

Result<HeartbeatReply> device_heartbeat(const std::filesystem::path& token_file, const std::string& device_id,
                                        AllowanceSlots* slots) {
    // Reads at most 64 KiB. A file that cannot be read or is not UTF-8 counts as a rejected key,
    // and no request is sent.
    auto text = base::read_file(token_file, 64 * 1024);
    if (!text || !base::is_valid_utf8(*text)) {
        const std::string why = text ? "the file is not UTF-8" : text.error().message;
        return fail(Error::Kind::KeyRejected, fmt::format("no {} token on disk: {}", kAccountTokenPrefix, why));
    }
    // A line break at the end of the file must not end up inside the Authorization header.
    const std::string token(base::trim_unicode_whitespace(*text));
    net::ClientRequest request;
    request.method = "POST";
    request.url = core::api_url("/api/v1/tasks/devices/heartbeat");
    request.headers.set("Authorization", "Bearer " + token);
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    request.body = json{{"device_id", device_id}}.dump(2);
    net::Timeouts limits;
    limits.connect = kHeartbeatLimit;
    limits.total = kHeartbeatLimit;
    request.timeouts = limits;
    net::HttpClient client;
    auto answer = client.send(request);
    // No HTTP answer came back at all. An answer with a bad status is reported as Upstream further
    // down.
    if (!answer) return fail(Error::Kind::Unreachable, answer.error().message);
    // A body that does not parse stays null. With status 200 the beat still succeeds then, with
    // the slots untouched and the reply fields at their defaults.
    json body = nullptr;
    if (auto parsed = base::parse_json(answer->body)) body = std::move(*parsed);
    if (answer->status == 200) {
        if (slots) deserialize_task_allowance(*slots, body);
        HeartbeatReply reply;
        if (body.is_object()) {
            if (auto t = body.find("server_time"); t != body.end() && t->is_string())
                reply.server_time = t->get<std::string>();
            if (auto a = body.find("account_id"); a != body.end() && a->is_string())
                reply.account_id = a->get<std::string>();
        }
        return reply;
    }
    // The error code in the body, not the status number, marks a dead token. A 401 without
    // "not_authenticated" in detail.code is therefore reported as an upstream failure, "HTTP 401".
    if (body.is_object()) {
        auto detail = body.find("detail");
        if (detail != body.end() && detail->is_object()) {
            auto code = detail->find("code");
            if (code != detail->end() && code->is_string() && code->get<std::string>() == "not_authenticated")
                return fail(Error::Kind::KeyRejected, fmt::format("{} {}", answer->status, code->get<std::string>()));
        }
    }
    return fail(Error::Kind::Upstream, fmt::format("HTTP {}", answer->status));
}

// Gives the sentence that gate_run shows when it refuses a task for lack of a connection. Error
// kinds without wording of their own return the bare message.
std::string describe_door_error(const Result<HeartbeatReply>& health) {
    if (health) return "server reachable";
    const Error& error = health.error();
    switch (error.kind) {
        case Error::Kind::Unreachable: return "quorvane server unreachable — " + error.message;
        case Error::Kind::Upstream: return "quorvane server unhealthy — " + error.message;
        case Error::Kind::KeyRejected:
            return "not signed in — the device token is dead, a human must re-mint it (" + error.message + ")";
        default: break;
    }
    return error.message;
}

}  // namespace quorvane::vizede
