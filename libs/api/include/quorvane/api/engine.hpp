#pragma once
// A project's API opened on its folder: the one write connection to its data
// database, a small pool of read-only connections beside it, the definition
// in force, the request log, the change signal. Every operation blocks and
// runs on the caller's thread.
//
// Two locks: the connection mutex over all writes (and the reads that decide
// a write, such as the owner check of an update), and the definition lock
// held only to copy or swap the shared pointer. Record reads, event reads and
// session lookups run on a pooled reader without the mutex, so they neither
// wait for a write nor for each other; each sees the last committed state.
// Record work takes the mutex (or a reader) and then snapshots; event reads
// and the status report snapshot first; apply swaps the pointer only after
// releasing the mutex.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/api/sessions.hpp"
#include "quorvane/api/credentials.hpp"
#include "quorvane/api/definition.hpp"
#include "quorvane/api/events.hpp"
#include "quorvane/api/read_pool.hpp"
#include "quorvane/api/record_ids.hpp"
#include "quorvane/api/records.hpp"
#include "quorvane/api/request_log.hpp"
#include "quorvane/api/schema.hpp"
#include "quorvane/base/sqlite.hpp"

namespace quorvane::api {

struct CollectionStatus {
    Collection collection;
    std::uint64_t records = 0;
};

struct ApiStatusReport {
    std::vector<CollectionStatus> collections;
    Plan plan;
    Problems problems;
};
nlohmann::json status_json(const ApiStatusReport& report);

// A counter of record writes with a condition that wakes every waiter; a
// waiter sees that the counter moved, or that the engine is gone.
class ChangeSignal {
public:
    std::uint64_t value() const;
    void raise();
    // Waits until the counter differs from `seen`, the deadline passes or the
    // signal is closed; answers the counter then.
    std::uint64_t wait_past(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const;
    // Calls `wake` once, when the counter differs from `seen` or the signal
    // closes: at once when it already does, else on the thread that raises
    // or closes (keep it short). A waiter whose `owner` is gone by then is
    // dropped uncalled.
    void when_past(std::uint64_t seen, std::weak_ptr<const void> owner, std::function<void()> wake);
    void close();
    bool closed() const;

private:
    struct Waiter {
        std::weak_ptr<const void> owner;
        std::function<void()> wake;
    };
    void wake_all(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t counter_ = 0;
    bool closed_ = false;
    std::vector<Waiter> waiters_;
    std::size_t prune_at_ = 64;
};

class ApiEngine {
public:
    ~ApiEngine();
    ApiEngine(const ApiEngine&) = delete;
    ApiEngine& operator=(const ApiEngine&) = delete;

    const std::optional<std::filesystem::path>& project() const { return project_; }
    std::shared_ptr<const Definition> definition() const;

    Result<nlohmann::json> get_record(const std::string& collection, const std::string& id);
    Result<RecordPage> list_records(const std::string& collection, const QueryPairs& query);
    Result<nlohmann::json> create_record(const std::string& collection, const nlohmann::json& body);
    Result<nlohmann::json> update_record(const std::string& collection, const std::string& id,
                                         const nlohmann::json& body);
    Result<void> delete_record(const std::string& collection, const std::string& id);

    Result<ApplyOutcome> apply_definition(bool allow_delete);
    Result<ApiStatusReport> api_status_report();

    Result<std::vector<ChangeEvent>> latest_events(std::uint32_t limit, const std::vector<std::string>& collections);
    Result<EventsPage> events_since(std::int64_t after, std::uint32_t limit,
                                    const std::vector<std::string>& collections);
    std::int64_t last_event_seq();

    std::vector<std::string> secret_names() const;

    // Accounts and sessions of the API's own sign-in.
    std::optional<SignIn> sign_in_settings() const;
    Result<SignIn> require_sign_in() const;
    Result<std::int64_t> user_count();
    // Newest first; the total counts every account, filtered or not.
    Result<std::pair<std::vector<User>, std::int64_t>> list_users(const std::optional<std::string>& like,
                                                                  std::uint32_t limit);
    Result<User> find_user(const std::string& who);
    Result<User> insert_user(const SignIn& settings, const std::string& email, const std::string& password,
                             const std::string& role);
    Result<User> create_user(const std::string& email, const std::string& password,
                             const std::optional<std::string>& role);
    Result<Session> sign_up(const std::string& email, const std::string& password);
    Result<Session> sign_in(const std::string& email, const std::string& password);
    Result<Session> sign_in_as(const std::string& who);
    Result<Session> open_session(const User& user, std::uint32_t days);
    // Nobody (none) without sign-in or token; signed_out for a token that names no live session.
    Result<std::optional<User>> user_for_session(const std::optional<std::string>& token);
    Result<std::int64_t> end_session(const std::string& token);
    Result<void> change_own_password(const std::optional<std::string>& token, const std::string& current,
                                     const std::string& fresh);
    Result<User> set_user_password(const std::string& who, const std::string& password);
    Result<User> set_user_role(const std::string& who, const std::string& role);
    Result<User> delete_user(const std::string& who);
    TryLimiter& tries() { return tries_; }

    RequestLog& request_log() { return request_log_; }
    // Record writes advance it; so does every end or change of a caller's
    // rights (a session ended, a user's password or role changed, a user
    // removed, the admin key changed), so that a follower waiting on it
    // identifies its caller again.
    ChangeSignal& change_signal() { return change_signal_; }

    // The admin key: absent after opening; whoever serves the API sets it.
    std::optional<std::string> admin_key() const;
    void set_admin_key(std::optional<std::string> key);

    // Runs `work` on the connection under the connection lock, with a
    // snapshot of the definition taken inside it.
    template <typename F>
    auto with_connection(F&& work) {
        std::lock_guard lock(connection_mutex_);
        auto snapshot = definition();
        return work(connection_, *snapshot);
    }

    // Runs read-only `work` on a pooled reader inside one read transaction,
    // with a snapshot of the definition taken once the reader is held; on
    // the write connection under its lock when no reader can be opened.
    template <typename F>
    auto with_reader(F&& work) {
        if (auto reader = readers_.lease()) {
            auto snapshot = definition();
            return work(**reader, *snapshot);
        }
        return with_connection(std::forward<F>(work));
    }

    const ReadPool& readers() const { return readers_; }

private:
    friend Result<std::shared_ptr<ApiEngine>> open_api_engine(const std::filesystem::path& project);
    ApiEngine(std::filesystem::path project, base::Connection connection, Definition definition,
              std::filesystem::path database);

    std::optional<std::filesystem::path> project_;
    mutable std::mutex connection_mutex_;
    base::Connection connection_;
    ReadPool readers_;
    mutable std::shared_mutex definition_mutex_;
    std::shared_ptr<const Definition> definition_;
    mutable std::mutex admin_key_mutex_;
    std::optional<std::string> admin_key_;
    RequestLog request_log_;
    ChangeSignal change_signal_;
    TryLimiter tries_;
};

Result<std::shared_ptr<ApiEngine>> open_api_engine(const std::filesystem::path& project);

// The secrets in force: .quorvane-api/secrets.json (empty when missing or
// unreadable) overridden by QUORVANE_API_SECRET_<NAME> variables.
std::map<std::string, std::string> all_secrets(const std::filesystem::path& project);
// The reason a secret's name breaks the rule, or none.
std::optional<std::string> check_secret_name(std::string_view name);

}  // namespace quorvane::api
