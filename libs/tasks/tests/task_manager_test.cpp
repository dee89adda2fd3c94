// The task manager over a real runs ledger and a runner of our own, whose
// handles end as each test says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "quorvane/tasks/record_reader.hpp"
#include "quorvane/tasks/sqlite_run_store.hpp"
#include "quorvane/tasks/task_manager.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "record_fixtures.hpp"

namespace quorvane::tasks {
namespace {

namespace fs = std::filesystem;

// A run that is already over: wait returns the exit given at construction without blocking, and
// cancel has nothing to stop.
class ScriptedHandle final : public RunHandle {
public:
    explicit ScriptedHandle(RunExit exit) : exit_(std::move(exit)) {}
    RunExit wait() override { return exit_; }
    void cancel() override {}

private:
    RunExit exit_;
};

// Starts runs that end with `exit` at once; remembers every start request.
class ScriptedRunner final : public TaskRunner {
public:
    // The list is borrowed, not owned, so it must outlive the runner. With null, requests are not
    // recorded.
    explicit ScriptedRunner(std::string kind, std::vector<RunRequest>* seen = nullptr)
        : kind_(std::move(kind)), seen_(seen) {}
    const std::string& kind() const override { return kind_; }
    Result<std::unique_ptr<RunHandle>> start(RunRequest request) override {
        // Recorded before the failure check, so a start that fails is listed too when a list was
        // given.
        if (seen_) seen_->push_back(request);
        if (fail_start) return fail(runner_error("no luck"));
        // Converted to the base handle pointer first, so that the Result is built from exactly the
        // type it holds.
        return std::unique_ptr<RunHandle>(std::make_unique<ScriptedHandle>(RunExit{"out", RunOutcome::succeeded()}));
    }
    // Accepts each payload, so a refusal in these tests comes from the manager and not from the
    // runner.
    Status validate(const nlohmann::json&, const TaskDocument&) const override { return {}; }
    bool fail_start = false;

private:
    std::string kind_;
    std::vector<RunRequest>* seen_;
};

// The changes are merged into the minimal document recursively: setting execution.overlap leaves
// the other members of execution as they were. A change that does not read as a task document
// fails the test at the expectation.
TaskDocument document(const std::string& id, nlohmann::ordered_json changes = nlohmann::ordered_json::object()) {
    auto value = testing::minimal_document();
    value["id"] = id;
    value.update(changes, true);
    auto read = from_value<TaskDocument>(value);
    EXPECT_TRUE(read) << read.error().message;
    return *read;
}

FiredBy manual() { return FiredBy{"studio", fire_cause::Manual{"me"}}; }
// The link is the run's place in a chain of runs started by other tasks' runs, which is what the
// chain limit is checked against.
FiredBy by_task(std::uint32_t link) { return FiredBy{"tasks", fire_cause::Task{"a", "run-a", TaskMoment::End, link}}; }

class TaskManagerTest : public ::testing::Test {
protected:
    void SetUp() override { reopen(std::nullopt); }

    // Acts as a daemon restart. The old manager goes first, and its ledger with it, before the
    // same file is opened again. Runs that are still live stay in the file, but the registry is
    // new and in memory, so tasks put earlier are gone. The runner must be registered again and
    // keeps adding to the same list.
    void reopen(std::optional<std::string> device) {
        manager.reset();
        auto store = open_runs_store(dir / "tasks.db");
        ASSERT_TRUE(store) << store.error().message;
        manager =
            std::make_unique<TaskManager>(std::move(device), std::make_unique<MemoryTaskRegistry>(), std::move(*store));
        manager->register_runner(std::make_unique<ScriptedRunner>("shell", &seen));
    }

    // The result has two layers, a store error and a run that may not exist, and both must be good
    // before it is read. On failure a blank run is returned, so the test reports its mismatch
    // instead of reading an empty value.
    TaskRun stored(const std::string& run_id) {
        auto run = manager->get_run(run_id);
        EXPECT_TRUE(run && *run);
        return run && *run ? **run : TaskRun{};
    }

    // The ledger lists newest first, so a limit of 1 gives the run stored last.
    TaskRun newest() {
        auto runs = manager->recent_runs(std::nullopt, 1);
        EXPECT_TRUE(runs && runs->size() == 1);
        return runs && !runs->empty() ? runs->front() : TaskRun{};
    }

    quorvane::testing::TempDir dir;
    // Declared before the manager, so it is destroyed after the manager and the runner that points
    // to it.
    std::vector<RunRequest> seen;
    std::unique_ptr<TaskManager> manager;
};

TEST_F(TaskManagerTest, RefusalsBeforeAnyRunStoreNothingAndMintNoId) {
    struct Case {
        nlohmann::ordered_json changes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"proposal", {{"by", "agent"}, {"proposed_at", "2024-01-15T12:00:00Z"}}}},
         "task t is a proposal awaiting the user's approval"},
        {{{"archived_at", "2024-01-15T12:00:00Z"}}, "task is archived: t"},
        {{{"enabled", false}}, "task is disabled: t"},
        {{{"execution", {{"device", "devB"}}}}, "task t runs on device devB, not this one"},
    };
    // The same id is put each time, so each document takes the place of the last. This manager was
    // given no device name, so a task bound to devB counts as belonging elsewhere.
    for (const auto& c : cases) {
        ASSERT_TRUE(manager->put_task(document("t", c.changes)));
        auto fired = manager->fire_task("t", manual());
        ASSERT_FALSE(fired);
        EXPECT_EQ(fired.error().message, c.message);
    }
    EXPECT_EQ(manager->fire_task("nope", manual()).error().message, "unknown task: nope");
    // These refusals leave no trace in the ledger, unlike the chain, gate and overlap refusals in
    // the tests below, which store a skipped run.
    EXPECT_TRUE(manager->recent_runs(std::nullopt, 10)->empty());

    ASSERT_TRUE(manager->put_task(document("t")));
    auto fired = manager->fire_task("t", manual());
    ASSERT_TRUE(fired);
    // Run ids end in a counter. The suffix -1 after five refused fires shows that none of them
    // used up a number.
    EXPECT_TRUE(fired->run_id.ends_with("-1")) << fired->run_id;
}

TEST_F(TaskManagerTest, ChainLimitRunsTenAndRefusesElevenWithAStoredSkip) {
    // Overlap must be allowed, because the run with link 10 is still live at the second fire and
    // the default of skip could refuse that one for another reason.
    ASSERT_TRUE(manager->put_task(document("t", {{"execution", {{"overlap", "allow"}}}})));
    // The limit is inclusive: link 10 still starts and link 11 is the first to be refused.
    ASSERT_TRUE(manager->fire_task("t", by_task(10)));
    auto refused = manager->fire_task("t", by_task(11));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(TaskReason::Refused));
    const std::string reason =
        "chain stopped: this would be run 11 in a row started by another task's run (the limit is 10) — fire it "
        "yourself to start again";
    // The error wraps the reason with the task id, while the stored skip holds the bare reason.
    // The skip also has finished_at set, so it does not look like a live run, and it keeps the
    // cause that asked for it.
    EXPECT_EQ(refused.error().message, "fire refused for task t: " + reason);
    const TaskRun skipped = newest();
    EXPECT_EQ(skipped.state, RunState(run_state::Skipped{reason}));
    EXPECT_TRUE(skipped.finished_at);
    EXPECT_EQ(skipped.fired_by, by_task(11));
}

TEST_F(TaskManagerTest, GateRefusalIsAStoredSkip) {
    ASSERT_TRUE(manager->put_task(document("t")));
    // Text returned by the gate refuses the run, and that text becomes the reason in both the
    // error and the stored skip.
    manager->set_run_gate([](const TaskDocument&) { return std::optional<std::string>("project is not open"); });
    auto fired = manager->fire_task("t", manual());
    ASSERT_FALSE(fired);
    EXPECT_EQ(fired.error().message, "fire refused for task t: project is not open");
    EXPECT_EQ(newest().state, RunState(run_state::Skipped{"project is not open"}));
}

TEST_F(TaskManagerTest, OverlapSkipStoresSkippedOverlapWhileAllowStartsAnother) {
    ASSERT_TRUE(manager->put_task(document("t")));
    ASSERT_TRUE(manager->fire_task("t", manual()));
    // The first run is still live although its handle already holds an exit: these tests close
    // runs through finish_run, and it has not been called. The default overlap of skip therefore
    // refuses this fire.
    auto second = manager->fire_task("t", manual());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "task already running (overlap=skip): t");
    EXPECT_EQ(newest().state, RunState(run_state::SkippedOverlap{}));

    // Putting the task again with overlap set to allow is enough to let another run start beside
    // the first.
    ASSERT_TRUE(manager->put_task(document("t", {{"execution", {{"overlap", "allow"}}}})));
    EXPECT_TRUE(manager->fire_task("t", manual()));
}

TEST_F(TaskManagerTest, RunFoldersFollowTheBaseRuleAndFolderNames) {
    const fs::path base = dir / "runs";
    // The blanks around the path are trimmed before use. The id holds a slash and a colon, and
    // both become dashes, so it gives one folder, a-b-c, and not a nested path.
    ASSERT_TRUE(manager->put_task(document("a/b:c", {{"execution", {{"data_dir", "  " + base.string() + " "}}}})));
    auto fired = manager->fire_task("a/b:c", manual());
    ASSERT_TRUE(fired) << fired.error().message;
    const fs::path folder = base / "a-b-c" / fired->run_id;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(stored(fired->run_id).run_dir, folder.string());
    ASSERT_EQ(seen.size(), 1u);
    // The run's environment, the request's run_folder and the stored run_dir must name the same
    // folder, since a task writes there and the manager reads its result from there.
    EXPECT_EQ(seen[0].execution.env.at("QUORVANE_TASK_DATA_DIR"), folder.string());
    EXPECT_EQ(seen[0].run_folder, folder);

    // Left as they are, the ids . and .. would point at the base folder itself and at its parent,
    // so their dots become dashes.
    for (const auto& [id, name] : std::map<std::string, std::string>{{".", "-"}, {"..", "--"}, {"x\\y", "x-y"}})
        EXPECT_EQ(run_folder_name(id), name);
}

TEST_F(TaskManagerTest, RelativeDataDirLeavesAnErroredRun) {
    ASSERT_TRUE(manager->put_task(document("t", {{"execution", {{"data_dir", "  rel "}}}})));
    auto fired = manager->fire_task("t", manual());
    ASSERT_FALSE(fired);
    // The message quotes the path after trimming, rel without its blanks. Unlike the early
    // refusals, this failure is stored as an errored run with the same text.
    const std::string message = "runner error: data dir base \"rel\" must be an absolute path";
    EXPECT_EQ(fired.error().message, message);
    EXPECT_EQ(newest().state, RunState(run_state::Errored{message, std::nullopt}));
}

TEST_F(TaskManagerTest, StartFailureAndMissingRunner) {
    auto failing = std::make_unique<ScriptedRunner>("shell");
    failing->fail_start = true;
    manager->register_runner(std::move(failing));  // replaces the first
    ASSERT_TRUE(manager->put_task(document("t")));
    auto fired = manager->fire_task("t", manual());
    ASSERT_FALSE(fired);
    EXPECT_EQ(newest().state, RunState(run_state::Errored{"runner error: no luck", std::nullopt}));
    // The replacement was built without a list, so an empty one shows that the first shell runner
    // was not started.
    EXPECT_TRUE(seen.empty());

    // Putting a task does not check its kind. The missing runner comes to light when the task is
    // fired or validated, with the same message.
    ASSERT_TRUE(manager->put_task(document("k", {{"kind", "nope"}})));
    EXPECT_EQ(manager->fire_task("k", manual()).error().message, "no runner registered for kind: nope");
    EXPECT_EQ(manager->validate_task(document("k", {{"kind", "nope"}})).error().message,
              "no runner registered for kind: nope");
}

TEST_F(TaskManagerTest, FinishMapsOutcomesAndAddsResultProblemsUnderTheTail) {
    ASSERT_TRUE(
        manager->put_task(document("t", {{"execution", {{"data_dir", (dir / "runs").string()}, {"overlap", "allow"}}},
                                         {"result", {{"mode", "data"}, {"shape", {{"a", 1}, {"b", 1}}}}}})));
    auto fired = manager->fire_task("t", manual());
    ASSERT_TRUE(fired);
    // Must be written before finish_run, which picks the file up from the run folder. The
    // temporary stream is closed at the end of the statement, so the content is on disk by then.
    std::ofstream(*seen[0].run_folder / "result.json") << R"({"data":{"b":1,"c":2}})";
    ASSERT_TRUE(manager->finish_run(fired->run_id, RunExit{"tail", RunOutcome::failed(3)}));
    const TaskRun run = stored(fired->run_id);
    EXPECT_EQ(run.state, RunState(run_state::Failed{3}));
    // The shape asks for a and b and the data has b and c, so a is reported missing and c as
    // extra, each on its own line under the tail. The state stays Failed with code 3, and the data
    // is kept despite the mismatch.
    EXPECT_EQ(run.output_tail,
              "tail\n\"data\" is missing keys the task's shape asks for: a\n"
              "\"data\" has keys the task's shape does not: c");
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->data, (nlohmann::json{{"b", 1}, {"c", 2}}));

    // An orphaned outcome has no state of its own: it becomes Errored with a fixed message and
    // device as its second value, while a plain error leaves that value empty.
    const std::vector<std::pair<RunOutcome, RunState>> table = {
        {RunOutcome::succeeded(), run_state::Succeeded{}},
        {RunOutcome::timed_out(), run_state::TimedOut{}},
        {RunOutcome::cancelled(), run_state::Cancelled{}},
        {RunOutcome::errored("boom"), run_state::Errored{"boom", std::nullopt}},
        {RunOutcome::orphaned(), run_state::Errored{"orphaned: daemon stopped while the run was in flight", "device"}},
    };
    // Each outcome needs a fresh run. Only the state is compared here, as these runs write no
    // result file.
    for (const auto& [outcome, state] : table) {
        auto again = manager->fire_task("t", manual());
        ASSERT_TRUE(again);
        ASSERT_TRUE(manager->finish_run(again->run_id, RunExit{std::nullopt, outcome}));
        EXPECT_EQ(stored(again->run_id).state, state);
    }
    EXPECT_EQ(manager->finish_run("run-0-0", RunExit{}).error().message, "unknown run: run-0-0");
}

TEST_F(TaskManagerTest, CancelSkipRecordsTheReasonOnlyForCancelledRuns) {
    // Both runs are live at the same time, which the default overlap of skip would not permit.
    ASSERT_TRUE(manager->put_task(document("t", {{"execution", {{"overlap", "allow"}}}})));
    auto cancelled = manager->fire_task("t", manual());
    auto done = manager->fire_task("t", manual());
    ASSERT_TRUE(cancelled && done);
    ASSERT_TRUE(manager->finish_run(cancelled->run_id, RunExit{std::nullopt, RunOutcome::cancelled()}));
    ASSERT_TRUE(manager->finish_run(done->run_id, RunExit{std::nullopt, RunOutcome::succeeded()}));
    // A run that succeeded gives an empty value and not an error, so the star opens the Result and
    // the expectation looks at the optional inside it.
    EXPECT_FALSE(*manager->record_cancel_skip(done->run_id, "cap"));
    auto skip = manager->record_cancel_skip(cancelled->run_id, "paused at the cap");
    ASSERT_TRUE(skip && *skip);
    EXPECT_EQ((*skip)->state, RunState(run_state::Skipped{"paused at the cap"}));
    // The skip carries the cause of the run that was cancelled, so it can still be traced to
    // whoever fired it.
    EXPECT_EQ((*skip)->fired_by, manual());
}

TEST_F(TaskManagerTest, BootSweepClosesLiveRunsAndStepsOverADamagedRow) {
    ASSERT_TRUE(manager->put_task(document("t", {{"execution", {{"overlap", "allow"}}}})));
    auto first = manager->fire_task("t", manual());
    auto second = manager->fire_task("t", manual());
    ASSERT_TRUE(first && second);
    // Neither run was finished, so the new manager finds both still live in the file, as after a
    // daemon that stopped midway.
    reopen(std::nullopt);
    {
        // A second connection of its own, kept in a block so that it is closed before the manager
        // goes back to the ledger.
        auto db = base::Connection::open(dir / "tasks.db");
        ASSERT_TRUE(db);
        auto damage = db->prepare("UPDATE runs SET row = '{broken' WHERE id = ?1");
        ASSERT_TRUE(damage && damage->bind(1, first->run_id) && damage->run());
    }
    // The ordinary list fails as a whole because of one bad row. The sweep must not, or a single
    // damaged row would keep the other orphans open.
    EXPECT_TRUE(manager->recent_runs(std::nullopt, 10).error().is(TaskReason::Store));
    auto report = manager->boot_sweep();
    ASSERT_TRUE(report) << report.error().message;
    // The readable run is closed, while the damaged one is reported by its id, which can still be
    // read although its JSON cannot.
    EXPECT_EQ(report->closed, std::vector<std::string>{second->run_id});
    ASSERT_EQ(report->unreadable.size(), 1u);
    EXPECT_EQ(report->unreadable[0].first, first->run_id);
    EXPECT_EQ(stored(second->run_id).state,
              RunState(run_state::Errored{"orphaned: daemon stopped while the run was in flight", "device"}));
}

TEST(TaskError, DisplayAndDebugForms) {
    EXPECT_EQ(fire_refused("t", "why").message, "fire refused for task t: why");
    // The debug form names the reason and lists its fields with quoted values, while message is
    // the sentence meant for display.
    EXPECT_EQ(task_error_debug(fire_refused("t", "why")), "Refused { task: \"t\", reason: \"why\" }");
    EXPECT_EQ(other_device("t", "devB").message, "task t runs on device devB, not this one");
    EXPECT_EQ(task_error(TaskReason::UnservedTrigger, "t").message, "no trigger source serves a trigger on task: t");
    EXPECT_EQ(store_error("x").message, "store error: x");
    EXPECT_EQ(task_error(TaskReason::Trigger, "x").message, "trigger source error: x");
}

}  // namespace
}  // namespace quorvane::tasks
