#include "quorvane/vizede/hydration.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/tasks/record_reader.hpp"
#include "quorvane/vizede/api.hpp"
#include "quorvane/vizede/door.hpp"

namespace quorvane::vizede {
namespace {

// FNV-1a, 64 bits.
void mix(std::uint64_t& hash, std::string_view bytes) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
}

// The legacy table's documents, or none when there is no such table.
std::vector<tasks::TaskDocument> legacy_documents(const std::filesystem::path& db) {
    std::vector<tasks::TaskDocument> documents;
    base::OpenOptions options;
    options.create = false;
    auto connection = base::Connection::open(db, options);
    if (!connection) return documents;
    auto exists = connection->prepare_uncached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'tasks'");
    if (!exists || !exists->step().value_or(false)) return documents;
    auto rows = connection->prepare_uncached("SELECT doc FROM tasks ORDER BY id");
    if (!rows) return documents;
    for (;;) {
        auto stepped = rows->step();
        if (!stepped || !*stepped) break;
        if (rows->column_is_null(0)) continue;
        if (auto document = tasks::read_json<tasks::TaskDocument>(rows->column<std::string>(0)))
            documents.push_back(std::move(*document));
    }
    return documents;
}

void migrate_legacy(DaemonState& state, std::vector<tasks::TaskDocument>& set) {
    auto legacy = legacy_documents(state.runs_db());
    bool complete = true;
    bool had_table = false;
    {
        base::OpenOptions options;
        options.create = false;
        auto connection = base::Connection::open(state.runs_db(), options);
        if (connection)
            if (auto exists =
                    connection->prepare_uncached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'tasks'"))
                had_table = exists->step().value_or(false);
    }
    if (!had_table) return;
    for (auto& document : legacy) {
        const bool on_server = std::any_of(set.begin(), set.end(), [&](const auto& d) { return d.id == document.id; });
        if (on_server) continue;
        if (auto put = put_task_document(state.token_file(), document); !put) {
            std::fprintf(stderr, "legacy task upload failed (%s): %s\n", document.id.c_str(),
                         put.error().message.c_str());
            complete = false;
            continue;
        }
        set.push_back(std::move(document));
    }
    if (!complete) return;
    auto connection = base::Connection::open(state.runs_db());
    Status dropped =
        connection ? connection->exec("DROP TABLE IF EXISTS tasks") : Status(std::unexpected(connection.error()));
    if (dropped) {
        std::printf("legacy tasks migrated to the server; local table dropped\n");
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "legacy tasks table drop failed (retry next boot): %s\n", dropped.error().message.c_str());
    }
}

}  // namespace

std::uint64_t task_set_fingerprint(const std::vector<tasks::TaskDocument>& documents) {
    std::vector<std::string> texts;
    for (const auto& document : documents) texts.push_back(tasks::write_json(document));
    std::sort(texts.begin(), texts.end());
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const std::uint64_t count = texts.size();
    mix(hash, std::string_view(reinterpret_cast<const char*>(&count), sizeof count));
    for (const auto& text : texts) {
        mix(hash, text);
        mix(hash, "\xFF");
    }
    return hash;
}

namespace {

// `ours`: the saves' hold this hydration took itself, let go once the task set
// is changed (the trigger sync after it may wait on a slow trigger daemon).
Result<std::optional<std::size_t>> hydrate_once(DaemonState& state, bool refresh, TaskSavesHeld* ours) {
    auto set = QV_TRY(hydrate_task_documents(state.token_file()));
    std::erase_if(set, [](const tasks::TaskDocument& d) { return is_system_task_id(d.id); });
    const std::uint64_t fingerprint = task_set_fingerprint(set);
    if (refresh && fingerprint == state.fingerprint) return std::optional<std::size_t>{};
    migrate_legacy(state, set);
    {
        std::lock_guard lock(state.manager_lock);
        auto held = state.manager->list_tasks();
        if (!held) return fail(Error::Kind::Internal, held.error().message);
        std::set<std::string> wanted;
        for (const auto& d : set) wanted.insert(d.id);
        for (const auto& d : *held)
            if (!wanted.contains(d.id) && !is_system_task_id(d.id)) (void)state.manager->remove_task(d.id);
        for (const auto& d : set)
            if (auto put = state.manager->put_task(d); !put) return fail(Error::Kind::Internal, put.error().message);
    }
    if (ours) ours->release();
    state.radu->tasks_loaded = true;
    sync_radu_jobs(*state.manager, state.manager_lock, *state.radu);
    // Read before anyone hears of it: a page that reads the tasks and the
    // daemon's status at the event must not find the last failure still set.
    state.task_list.succeeded();
    emit_event(state.events, nlohmann::json{{"type", "tasks_changed"}});
    state.fingerprint = fingerprint;
    return std::optional<std::size_t>(set.size());
}

// One hydration at a time, under the saves' hold: `ours` when it was taken
// for this hydration alone, none when the caller's save holds it.
Result<std::optional<std::size_t>> hydrate_held(DaemonState& state, bool refresh, TaskSavesHeld* ours) {
    std::lock_guard lock(state.hydration_lock);
    const bool was_failing = state.task_list.failure().has_value();
    auto hydrated = hydrate_once(state, refresh, ours);
    if (hydrated) {
        state.task_list.succeeded();
        // The list as it was, read again after a failure: the pages showing
        // that failure are told it is over.
        if (was_failing && !hydrated->has_value()) emit_event(state.events, nlohmann::json{{"type", "tasks_changed"}});
    } else {
        state.task_list.failed(hydrated.error().message);
    }
    return hydrated;
}

}  // namespace

Result<std::optional<std::size_t>> hydrate_tasks(DaemonState& state, bool refresh) {
    TaskSavesHeld held(state);
    return hydrate_held(state, refresh, &held);
}

Result<std::optional<std::size_t>> hydrate_tasks(DaemonState& state, bool refresh, const TaskSavesHeld&) {
    return hydrate_held(state, refresh, nullptr);
}

bool task_hydrator_step(DaemonState& state) {
    auto hydrated = hydrate_tasks(state, false);
    if (!hydrated) {
        std::fprintf(stderr, "task hydration failed (will retry): %s\n", hydrated.error().message.c_str());
        return false;
    }
    std::printf("hydrated %zu task docs from the server\n", hydrated->value_or(0));
    std::fflush(stdout);
    return true;
}

void refresh_tasks(DaemonState& state) {
    auto refreshed = hydrate_tasks(state, true);
    if (!refreshed) {
        std::fprintf(stderr, "task refresh failed (next minute retries): %s\n", refreshed.error().message.c_str());
        return;
    }
    if (*refreshed) {
        std::printf("refreshed: the account's task set changed (%zu task docs)\n", **refreshed);
        std::fflush(stdout);
    }
}

}  // namespace quorvane::vizede
