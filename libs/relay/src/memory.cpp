/*
 * Talks to the remote memory service around a run: dressing fetches an agent's memory block before
 * it, and sleeping sends the recorded calls back after it. RunMemories is the state the two phases
 * share, guarded by its mutex because dressing runs on threads of its own. dress_memory notes the
 * recalled names, record_sleep_call adds the calls, and sleep_memories later posts one body for
 * each agent that has calls. Failures come back as errors while dressing, and as readable lines
 * while sleeping.
 */
#include "quorvane/relay/memory.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/relay/stream_client.hpp"

namespace quorvane::relay {
namespace {

constexpr auto kDressLimit = std::chrono::seconds(60);
constexpr auto kSleepLimit = std::chrono::seconds(900);
constexpr auto kSleepCancelPoll = std::chrono::milliseconds(50);

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// A missing key or a value that is not an integer, such as "3" or 2.0, counts as 0, so an odd
// reply still yields a line.
std::int64_t int_or_zero(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return 0;
    return it->is_number_unsigned() ? static_cast<std::int64_t>(it->get<std::uint64_t>()) : it->get<std::int64_t>();
}

}  // namespace

// Only the agent id is encoded; `rest` is appended as it stands and must bring its own leading
// slash. The id ".." with "/dress" gives "/api/v1/memory/agents/%2E%2E/dress".
Result<std::string> memory_agent_path(std::string_view agent_id, std::string_view rest) {
    if (agent_id.empty()) return fail(Error::Kind::InvalidInput, "memory agent id is empty");
    // "." and ".." are unreserved yet would be folded away as dot segments.
    const std::string segment = agent_id == "."    ? "%2E"
                                : agent_id == ".." ? "%2E%2E"
                                                   : agent_tools::percent_encode(agent_id);
    return "/api/v1/memory/agents/" + segment + std::string(rest);
}

Result<nlohmann::json> memory_door_send(const net::HttpClient& client, const std::string& token,
                                        const std::string& path, const nlohmann::json& body,
                                        const net::CancelToken* cancel) {
    // The base is checked before the request is built, so neither the token nor a model key in the
    // body goes to a refused address.
    if (auto refused = refuse_plain_http_base())
        return fail(Error::Kind::Unreachable, "memory door unreachable: " + *refused);
    net::ClientRequest request;
    request.method = "POST";
    request.url = core::api_url(path);
    request.headers.set("Authorization", "Bearer " + token);
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    // Prompts and answers can hold broken UTF-8; the replace handler swaps such bytes for U+FFFD
    // where a strict dump would throw.
    request.body = body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    auto reply = client.send(request, cancel);
    // A timeout, a cancel and a lost connection all end up as Unreachable here. A caller that
    // needs to tell a cancel apart must look at its own token, as sleep_memories does.
    if (!reply) return fail(Error::Kind::Unreachable, "memory door unreachable: " + reply.error().message);
    if (!reply->ok()) {
        // The raw body is the fallback text. {"detail":{"message":"x"}} and {"detail":"x"} both
        // give "x", and a detail of another shape is shown as JSON.
        std::string text = reply->body;
        auto parsed = base::parse_json(reply->body);
        if (parsed && parsed->is_object() && parsed->contains("detail")) {
            const auto& detail = (*parsed)["detail"];
            if (detail.is_object() && detail.contains("message") && detail["message"].is_string())
                text = detail["message"].get<std::string>();
            else if (detail.is_string())
                text = detail.get<std::string>();
            else
                text = detail.dump();
        }
        return fail(Error(Error::Kind::Upstream, fmt::format("memory door refused (HTTP {}): {}", reply->status, text))
                        .coded(reply->status));
    }
    auto parsed = base::parse_json(reply->body);
    if (!parsed) return fail(Error::Kind::Parse, "memory door answered garbage: " + parsed.error().message);
    return std::move(*parsed);
}

Result<nlohmann::json> memory_door_request(const std::string& token, const std::string& path,
                                           const nlohmann::json& body, std::chrono::milliseconds time_limit) {
    // The limit is a property of the client, so each one-off request builds its own;
    // sleep_memories shares one client across its posts instead.
    net::ClientOptions options;
    options.timeouts.total = time_limit;
    const net::HttpClient client(options);
    return memory_door_send(client, token, path, body);
}

// A copy is handed out, so callers can loop over it and do network work without holding the lock.
std::vector<MemoryEntry> RunMemories::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

// The caller must hold mutex_, which is not recursive, so taking it here again would deadlock. The
// reference is good only under that same lock: a push_back for another agent may move the entries.
MemoryEntry& RunMemories::entry_locked(const std::string& agent) {
    for (auto& entry : entries_)
        if (entry.agent == agent) return entry;
    entries_.push_back(MemoryEntry{agent, {}, {}});
    return entries_.back();
}

void RunMemories::note_recalled(const std::string& agent, const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    // The entry is created even when no names were recalled. Names keep the order in which they
    // were first seen, and repeats are dropped.
    auto& entry = entry_locked(agent);
    for (const auto& name : names)
        if (std::find(entry.recalled.begin(), entry.recalled.end(), name) == entry.recalled.end())
            entry.recalled.push_back(name);
}

void RunMemories::record(const std::string& agent, SleepCall call) {
    std::lock_guard lock(mutex_);
    entry_locked(agent).calls.push_back(std::move(call));
}

// Starts the request at once on another thread. The future comes from std::async, so dropping it
// unread blocks until that thread is done. The lambda owns its inputs and shares ownership of the
// memories, so the caller may let go of them.
std::future<Result<std::string>> dress_memory(std::shared_ptr<RunMemories> memories, std::string agent,
                                              std::string input) {
    auto work = [memories = std::move(memories), agent = std::move(agent),
                 input = std::move(input)]() -> Result<std::string> {
        try {
            auto path = memory_agent_path(agent, "/dress");
            if (!path) return std::unexpected(path.error());
            // An empty or whitespace-only input is sent as "(no input)", so the query is not
            // blank.
            const nlohmann::json body = {{"query", is_blank(input) ? std::string("(no input)") : input}};
            auto answer = memory_door_request(memories->token(), *path, body, kDressLimit);
            if (!answer) return std::unexpected(answer.error());
            std::string block;
            std::vector<std::string> recalled;
            // Missing or wrongly typed members are passed over: the dress then succeeds with an
            // empty block or fewer recalled names.
            if (answer->is_object()) {
                if (auto it = answer->find("block"); it != answer->end() && it->is_string())
                    block = it->get<std::string>();
                if (auto it = answer->find("recalled"); it != answer->end() && it->is_array())
                    for (const auto& name : *it)
                        if (name.is_string()) recalled.push_back(name.get<std::string>());
            }
            memories->note_recalled(agent, recalled);
            return block;
        } catch (const std::exception& e) {
            // Turned into a Result so that get() does not rethrow it in the waiting thread.
            return fail(Error::Kind::Internal, std::string("memory dress task failed: ") + e.what());
        }
    };
    return std::async(std::launch::async, std::move(work));
}

void record_sleep_call(RunMemories& memories, const std::string& agent, SleepCall call) {
    memories.record(agent, std::move(call));
}

// Agents that were only dressed have entries too, but without calls they do not count.
bool has_sleep_calls(const RunMemories& memories) {
    for (const auto& entry : memories.entries())
        if (!entry.calls.empty()) return true;
    return false;
}

std::vector<std::string> sleep_memories(const RunMemories& memories, const nlohmann::json& sleep_model,
                                        const SleepStop& stopped) {
    // All bodies are built from one snapshot before the first post, so calls recorded after this
    // point are not part of this sleep.
    std::vector<std::pair<std::string, nlohmann::json>> bodies;
    for (const auto& entry : memories.entries()) {
        if (entry.calls.empty()) continue;
        nlohmann::json calls = nlohmann::json::array();
        for (const auto& call : entry.calls)
            calls.push_back({{"prompt", call.prompt}, {"answer", call.answer}, {"tool_trail", call.tool_trail}});
        nlohmann::json body = {{"calls", std::move(calls)},
                               {"custom_model", sleep_model},
                               {"run_id", memories.run_id()},
                               {"recalled", entry.recalled}};
        if (memories.project_path()) body["project_path"] = *memories.project_path();
        bodies.emplace_back(entry.agent, std::move(body));
    }
    std::vector<std::string> lines;
    if (bodies.empty()) return lines;
    net::ClientOptions options;
    // The 900 seconds apply to each agent's post, not to the whole loop.
    options.timeouts.total = kSleepLimit;
    const net::HttpClient client(options);
    // A sleep takes minutes; the run it follows may be cancelled or run out
    // of time meanwhile. The reason is kept before the call is abandoned.
    net::CancelToken abort;
    std::mutex reason_mutex;
    std::optional<std::string> reason;
    // The first reason wins. It is stored before the token is cancelled, so whoever sees the token
    // cancelled also finds the reason filled in.
    auto stop_now = [&](std::string why) {
        {
            std::lock_guard lock(reason_mutex);
            if (!reason) reason = std::move(why);
        }
        abort.cancel();
    };
    auto stopped_reason = [&]() -> std::optional<std::string> {
        if (!abort.is_cancelled()) return std::nullopt;
        std::lock_guard lock(reason_mutex);
        return reason;
    };
    // Asked once on this thread first, so a run that has already stopped posts nothing and needs
    // no watcher.
    if (stopped)
        if (auto why = stopped()) stop_now(std::move(*why));
    std::atomic<bool> over{false};
    std::thread watch;
    // The loop below blocks inside each post, so a second thread asks `stopped` every 50 ms and
    // cancels the post under way. `stopped` must therefore be callable from another thread.
    if (stopped && !abort.is_cancelled())
        watch = std::thread([&] {
            while (!over.load()) {
                if (auto why = stopped()) {
                    stop_now(std::move(*why));
                    return;
                }
                std::this_thread::sleep_for(kSleepCancelPoll);
            }
        });
    // Ends and joins the watcher on each way out, exceptions included, because destroying a
    // joinable std::thread terminates the process. It is declared after the token, the mutex and
    // the reason, so it is destroyed first, while the watcher's references still hold.
    struct StopWatch {
        std::atomic<bool>& over;
        std::thread& watch;
        ~StopWatch() {
            over.store(true);
            if (watch.joinable()) watch.join();
        }
    } stop_watch{over, watch};
    auto not_slept = [](const std::string& agent, const std::string& why) {
        return format_memory_changes({{"agent", agent}, {"error", "not slept \u2014 " + why}});
    };
    for (const auto& [agent, body] : bodies) {
        // After a stop, the remaining agents are not posted but still get a line each, so `lines`
        // has one entry per body.
        if (auto why = stopped_reason()) {
            lines.push_back(not_slept(agent, *why));
            continue;
        }
        auto path = memory_agent_path(agent, "/sleep/run");
        Result<nlohmann::json> answer = path ? memory_door_send(client, memories.token(), *path, body, &abort)
                                             : Result<nlohmann::json>(std::unexpected(path.error()));
        // A failed post may be the effect of the cancel, in which case the stop reason is shown
        // instead of the transport error. An answer that arrived in spite of a stop is kept.
        if (!answer)
            if (auto why = stopped_reason()) {
                lines.push_back(not_slept(agent, *why));
                continue;
            }
        // An answer that is not an object is formatted as an empty one, giving "memory: agent · 0
        // carved · 0 updated".
        if (answer && answer->is_object())
            lines.push_back(format_memory_changes(*answer));
        else if (answer)
            lines.push_back(format_memory_changes(nlohmann::json::object()));
        else
            lines.push_back(format_memory_changes({{"agent", agent}, {"error", answer.error().message}}));
    }
    return lines;
}

// {"agent_name":"notes","created":2,"updated":1,"dropped":3} gives "memory: notes · 2 carved · 1
// updated · 3 dropped". The first two counts are shown even at zero, the others only above it. A
// string "error" replaces the counts.
std::string format_memory_changes(const nlohmann::json& changes) {
    std::string name = "agent";
    // A present agent_name that is not a string leaves the name at "agent"; the "agent" key is
    // read only when agent_name is missing.
    if (changes.contains("agent_name")) {
        if (changes["agent_name"].is_string()) name = changes["agent_name"].get<std::string>();
    } else if (changes.contains("agent") && changes["agent"].is_string()) {
        name = changes["agent"].get<std::string>();
    }
    if (auto it = changes.find("error"); it != changes.end() && it->is_string())
        return fmt::format("memory: {} · {}", name, it->get<std::string>());
    std::string parts =
        fmt::format("{} carved · {} updated", int_or_zero(changes, "created"), int_or_zero(changes, "updated"));
    if (auto n = int_or_zero(changes, "protected"); n > 0) parts += fmt::format(" · {} protected", n);
    if (auto n = int_or_zero(changes, "dropped"); n > 0) parts += fmt::format(" · {} dropped", n);
    return fmt::format("memory: {} · {}", name, parts);
}

}  // namespace quorvane::relay
