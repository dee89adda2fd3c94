// quorvane_task_run: drives the task daemon's task manager from outside.
//
//   quorvane_task_run [--db PATH] [--tasks FILE] [--device ID] [--events] COMMAND
//     fire ID... [--fired-by JSON] [--cancel-after-ms N [--cancel-reason TEXT]]
//     runs [--task ID] [--limit N]
//     sweep
//     door put FILE | door delete ID | door list
//
// --db defaults to ~/.quorvane/tasks/tasks.db; --tasks is a JSON array of
// task documents for the registry; --events prints every run event as a line
// {"event": {...}} on standard output. Exit 0, 1 when a command failed (or a fire
// was refused), 2 on a usage error.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/tasks/record_reader.hpp"
#include "quorvane/tasks/sqlite_run_store.hpp"
#include "quorvane/vizede/door.hpp"
#include "quorvane/vizede/paths.hpp"
#include "quorvane/vizede/task_setup.hpp"

namespace {

namespace tasks = quorvane::tasks;
namespace vizede = quorvane::vizede;

constexpr const char* kUsage =
    "usage: quorvane_task_run [--db PATH] [--tasks FILE] [--device ID] [--events] COMMAND\n"
    "  fire ID... [--fired-by JSON] [--cancel-after-ms N [--cancel-reason TEXT]]\n"
    "  runs [--task ID] [--limit N]\n"
    "  sweep\n"
    "  door put FILE | door delete ID | door list\n";

// What stands before the command word, plus the command itself. parse_global hands this out only
// with a nonempty command, which main needs for front().
struct Options {
    std::optional<std::string> db;
    std::optional<std::string> tasks_file;
    std::optional<std::string> device;
    bool events = false;
    std::vector<std::string> command;  // the command word and its arguments
};

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// For commands that were well formed but did not succeed; usage() covers the malformed ones with
// status 2.
int failed(const std::string& sentence) {
    std::fprintf(stderr, "%s\n", sentence.c_str());
    return 1;
}

// Global options end at the first word that is not one of them, and the rest is kept unread as the
// command. In "--db a.db fire t1 --events" the last word therefore belongs to fire, which rejects
// it.
std::optional<Options> parse_global(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i onto the value, so the loop's own increment then reaches the next option. The
        // next word is taken whatever it looks like; only the end of the line gives nullopt.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "--db")
            options.db = value();
        else if (a == "--tasks")
            options.tasks_file = value();
        else if (a == "--device")
            options.device = value();
        else if (a == "--events")
            options.events = true;
        else
            break;
        // A missing value leaves the field as empty as if the option had not been given, so the
        // option's name has to be checked along with it.
        if ((a == "--db" && !options.db) || (a == "--tasks" && !options.tasks_file) ||
            (a == "--device" && !options.device))
            return std::nullopt;
    }
    for (; i < argc; ++i) options.command.emplace_back(argv[i]);
    if (options.command.empty()) return std::nullopt;
    return options;
}

// Shared by the event sink and the fire command, which may print at the same time.
std::mutex print_mutex;

// The replace handler puts U+FFFD in place of bytes that are not valid UTF-8, where the default
// dump would throw.
void print_line(const nlohmann::json& value) {
    std::lock_guard lock(print_mutex);
    std::cout << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
}

// The one place that picks the ledger, so that fire, sweep and runs look at the same file.
std::filesystem::path ledger_path(const Options& options) {
    return options.db ? std::filesystem::path(*options.db) : vizede::runs_db_path();
}

// Sets up the manager first and then fills its registry from --tasks. Any error returns at once,
// and the manager is released with it.
quorvane::Result<std::unique_ptr<tasks::TaskManager>> open_manager(const Options& options) {
    const std::filesystem::path db = ledger_path(options);
    std::error_code ignored;
    // A bare name such as "tasks.db" has no parent to create. The error_code overload keeps a
    // failed creation from throwing.
    if (db.has_parent_path()) std::filesystem::create_directories(db.parent_path(), ignored);
    vizede::EventSink events;
    // Without --events the shipper stays at its default and no event lines are printed.
    if (options.events) events.shipper = [](const nlohmann::json& event) { print_line({{"event", event}}); };
    auto manager = QV_TRY(vizede::setup_task_manager(db, options.device, {}, events));
    if (options.tasks_file) {
        auto text = quorvane::base::read_file(*options.tasks_file);
        if (!text)
            return quorvane::fail(
                tasks::runner_error("cannot read " + *options.tasks_file + ": " + text.error().message));
        // The whole array is parsed before the first put_task, so a malformed file registers
        // nothing. A put_task that fails stops the loop there.
        auto documents = tasks::read_json<std::vector<tasks::TaskDocument>>(*text);
        if (!documents) return quorvane::fail(tasks::runner_error("tasks file: " + documents.error().message));
        for (auto& document : *documents) QV_TRY(manager->put_task(std::move(document)));
    }
    return manager;
}

// Works in four phases: read the arguments, fire every id, wait for all started runs while
// possibly cancelling them, then record each exit with the manager. The recording happens on this
// thread, after all waits have ended.
int run_fire(tasks::TaskManager& manager, const std::vector<std::string>& args) {
    std::vector<std::string> ids;
    tasks::FiredBy fired_by{"cli", tasks::fire_cause::Manual{"quorvane_task_run"}};
    std::optional<long long> cancel_after_ms;
    std::optional<std::string> cancel_reason;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that comes last without its value fails its own test, falls to the "--" branch
        // and ends as a usage error, so it is never taken for a task id.
        const bool has_value = i + 1 < args.size();
        if (a == "--fired-by" && has_value) {
            auto read = tasks::read_json<tasks::FiredBy>(args[++i]);
            if (!read) return failed("--fired-by: " + read.error().message);
            fired_by = std::move(*read);
        } else if (a == "--cancel-after-ms" && has_value) {
            // std::stoll throws when there is no number to read and when it overflows; both become
            // a usage error.
            try {
                cancel_after_ms = std::stoll(args[++i]);
            } catch (...) {
                return usage();
            }
        } else if (a == "--cancel-reason" && has_value) {
            cancel_reason = args[++i];
        } else if (a.starts_with("--")) {
            return usage();
        } else {
            ids.push_back(a);
        }
    }
    // A reason is only used by the timed cancel, so it is refused without a delay.
    if (ids.empty() || (cancel_reason && !cancel_after_ms)) return usage();

    bool refused = false;
    std::vector<tasks::FiredRun> started;
    for (const auto& id : ids) {
        auto fired = manager.fire_task(id, fired_by);
        // A refused fire does not hold back the remaining ids; it is remembered and makes the
        // final status 1. With two ids and one refusal, the other still runs to its end.
        if (!fired) {
            refused = true;
            print_line({{"fire", id}, {"error", fired.error().message}});
            continue;
        }
        print_line({{"fire", id}, {"run", fired->run_id}});
        started.push_back(std::move(*fired));
    }

    // Sized before the threads start and not resized later, so each watcher writes its own element
    // without a lock.
    std::vector<tasks::RunExit> exits(started.size());
    std::vector<std::thread> watchers;
    // i is copied because the loop changes it. The rest is captured by reference, which holds
    // because every watcher is joined before this function returns.
    for (std::size_t i = 0; i < started.size(); ++i)
        watchers.emplace_back([&, i] { exits[i] = started[i].handle->wait(); });
    // The delay starts once, after the last fire, and is slept in full even if the runs end
    // sooner. Every started run then gets the request. The watchers are already waiting in their
    // own threads meanwhile.
    if (cancel_after_ms && !started.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*cancel_after_ms));
        for (auto& run : started) {
            if (cancel_reason)
                run.cancel->request_with_reason(*cancel_reason);
            else
                run.cancel->request();
        }
    }
    // exits may be read only after these joins, which make the watchers' writes complete and
    // visible here.
    for (auto& watcher : watchers) watcher.join();

    bool finish_failed = false;
    for (std::size_t i = 0; i < started.size(); ++i) {
        // A run whose exit cannot be recorded is reported and skipped, so the others are still
        // recorded.
        if (auto finished = manager.finish_run(started[i].run_id, exits[i]); !finished) {
            finish_failed = true;
            std::fprintf(stderr, "%s\n", finished.error().message.c_str());
            continue;
        }
        // Reached only after finish_run has succeeded for this run, and only acts when its cancel
        // carries a reason.
        if (auto reason = started[i].cancel->reason()) {
            if (auto skipped = manager.record_cancel_skip(started[i].run_id, *reason); !skipped) {
                finish_failed = true;
                std::fprintf(stderr, "%s\n", skipped.error().message.c_str());
            }
        }
    }
    return refused || finish_failed ? 1 : 0;
}

// Reading the ledger writes nothing: a live daemon may hold it, and the
// purge of finished runs is the daemon's (and `sweep`'s) business.
int run_runs(const Options& options, const std::vector<std::string>& args) {
    std::optional<std::string> task;
    std::uint64_t limit = 1000;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--task" && i + 1 < args.size()) {
            task = args[++i];
        } else if (args[i] == "--limit" && i + 1 < args.size()) {
            try {
                limit = std::stoull(args[++i]);
            } catch (...) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    const std::filesystem::path db = ledger_path(options);
    std::error_code ec;
    // A ledger that does not exist yet means no runs, so this prints an empty array with status 0
    // and does not try to open it.
    if (!std::filesystem::exists(db, ec)) {
        std::cout << "[]\n";
        return 0;
    }
    auto store = tasks::open_runs_store_read_only(db);
    if (!store) return failed(store.error().message);
    auto runs = (*store)->recent(task, limit);
    if (!runs) return failed(runs.error().message);
    std::cout << tasks::write_json(*runs) << "\n";
    return 0;
}

// args[0] is the word "door", so the form is in args[1]. Each form demands its exact word count;
// "door list x" matches none and ends at the usage line.
int run_door(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage();
    const auto token = vizede::account_token_path();
    if (args[1] == "put" && args.size() == 3) {
        auto text = quorvane::base::read_file(args[2]);
        if (!text) return failed("cannot read " + args[2] + ": " + text.error().message);
        // Parsed before anything is sent, so a malformed file never reaches the door.
        auto document = tasks::read_json<tasks::TaskDocument>(*text);
        if (!document) return failed(document.error().message);
        if (auto put = vizede::put_task_document(token, *document); !put) return failed(put.error().message);
        return 0;
    }
    if (args[1] == "delete" && args.size() == 3) {
        auto deleted = vizede::task_door_request(token, vizede::DoorMethod::Delete, args[2], nullptr);
        if (!deleted) return failed("delete door: " + deleted.error().message);
        return 0;
    }
    if (args[1] == "list" && args.size() == 2) {
        auto documents = vizede::hydrate_task_documents(token);
        if (!documents) return failed(documents.error().message);
        std::cout << tasks::write_json(*documents) << "\n";
        return 0;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_global(argc, argv);
    if (!options) return usage();
    const std::string& command = options->command.front();
    if (command == "door") return run_door(options->command);
    // Checked before the manager is opened, so a mistyped command creates no directory or ledger.
    if (command != "fire" && command != "runs" && command != "sweep") return usage();
    if (command == "sweep" && options->command.size() != 1) return usage();
    // Must stay ahead of open_manager, which would create the directory and set up a manager on
    // the ledger that this command only reads.
    if (command == "runs") return run_runs(*options, options->command);

    auto manager = open_manager(*options);
    if (!manager) return failed(manager.error().message);
    if (command == "fire") return run_fire(**manager, options->command);
    // Only sweep is left here: the other commands have returned above.
    if (auto swept = vizede::run_boot_sweep(**manager); !swept) return failed(swept.error().message);
    return 0;
}
