/*
 * Keeps successful runner answers for a limited time, one entry per key. A lookup takes the map's
 * lock briefly and then the entry's own lock for as long as the runner is asked, so callers with
 * the same key wait for one request while other keys go on.
 */
#include "quorvane/server/claude/control_cache.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "quorvane/sdk/runner_request.hpp"

namespace quorvane::server {

namespace {

struct Entry {
    std::mutex ask;  // held across the runner request: one in flight per key
    std::optional<std::pair<std::chrono::steady_clock::time_point, nlohmann::json>> kept;
};

struct Cache {
    std::mutex mutex;  // held only to find, make or drop entries
    // Shared ownership keeps an entry alive for a caller still using it after a clear has dropped
    // it.
    std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

std::shared_ptr<Entry> control_cache_entry(std::string_view key) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(key);
    if (it == c.entries.end()) it = c.entries.emplace(std::string(key), std::make_shared<Entry>()).first;
    return it->second;
}

bool reports_failure(const nlohmann::json& answer) {
    if (!answer.is_object()) return false;
    // A null "error" is no failure, while {"ok": false} is one even without a text.
    if (auto it = answer.find("error"); it != answer.end() && !it->is_null()) return true;
    if (auto it = answer.find("ok"); it != answer.end() && it->is_boolean() && !it->get<bool>()) return true;
    return false;
}

}  // namespace

Result<nlohmann::json> cached_runner_answer(std::string_view key, std::chrono::seconds ttl,
                                            const CachedRunnerRequest& request,
                                            const sdk::RunnerCredentials& credentials) {
    auto entry = control_cache_entry(key);
    std::lock_guard ask(entry->ask);
    // With a ttl of 300 seconds, an answer 299 seconds old is served and one of 300 is asked for
    // again.
    if (entry->kept && std::chrono::steady_clock::now() - entry->kept->first < ttl) return entry->kept->second;
    auto answer = sdk::timed_runner_request(request.payload, request.provider, request.op, credentials);
    if (!answer || reports_failure(*answer)) {
        entry->kept.reset();
        return answer;
    }
    // Timed after the answer came, so a slow request does not shorten its life.
    entry->kept.emplace(std::chrono::steady_clock::now(), *answer);
    return answer;
}

void clear_control_cache() {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.clear();
}

}  // namespace quorvane::server
