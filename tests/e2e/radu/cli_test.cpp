// The command line without a daemon: list, log, output, the direct run,
// parse errors and the error report.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "support.hpp"

namespace quorvane::radu::e2e {
namespace {

// An empty piece is found in any text, so a table row that expects "" checks nothing about the
// stream it is matched against.
bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Splits at line feeds and drops them. A final line feed opens no further line: "a\n" gives one
// line, "a\n\n" gives "a" and "". Empty text gives no lines at all, so an index into the result is
// valid only when output is known to be there.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its line feed. Taking the end of the text instead puts start past
        // the size, which ends the loop.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// An unfinished run as a crashed run leaves it.
std::int64_t insert_open_run(const World& world, const std::string& job) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(world.db().c_str(), &db), SQLITE_OK);
    // The table is created here as well, so a test can plant a row before the program has recorded
    // any run. finished_at, exit_code and output_tail stay NULL, which is what makes the run an
    // open one.
    std::string sql =
        "CREATE TABLE IF NOT EXISTS runs (id INTEGER PRIMARY KEY AUTOINCREMENT, job TEXT NOT NULL, trig TEXT NOT "
        "NULL, started_at TEXT NOT NULL, finished_at TEXT, exit_code INTEGER, output_tail TEXT);"
        "INSERT INTO runs (job, trig, started_at) VALUES ('" +
        job + "', 'cron', '2026-01-01 10:00:00');";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // The row id belongs to this connection, so it has to be read before the close.
    std::int64_t id = sqlite3_last_insert_rowid(db);
    sqlite3_close(db);
    return id;
}

TEST(RaduCli, ListShowsSchedulesNextFireAndLastRunFromAGivenFile) {
    World world;
    auto other = world.home() / "a.toml";
    std::ofstream(other) << R"(
[jobs.nightly]
cmd = "true"
cron = "0 3 * * *"
tz = "utc"

[jobs.adhoc]
cmd = "echo hi"

[jobs.never]
cmd = "true"
cron = "0 0 30 2 *"
)";
    // --config has to work both before and after the subcommand, with the same table as the
    // result.
    for (auto args : {std::vector<std::string>{"--config", other.string(), "list"},
                      std::vector<std::string>{"list", "--config", other.string()}}) {
        Outcome o = world.run(args);
        ASSERT_EQ(o.code, 0) << o.err;
        auto lines = lines_of(o.out);
        // One header and three jobs. The rows come sorted by name (adhoc, never, nightly), not in
        // the order of the file, and the indexes below rely on that.
        ASSERT_EQ(lines.size(), 4u) << o.out;
        EXPECT_EQ(lines[0],
                  "JOB                      SCHEDULE         NEXT              LAST RUN             LAST STATUS");
        // rfind with position 0 can match only at the very start, so a result of 0 means "starts
        // with". The tests below use the same idiom.
        EXPECT_EQ(
            lines[1].rfind("adhoc                    on-demand        -                 -                    -", 0), 0u)
            << lines[1];
        // The pattern asks for 30 February, a date that never comes, so the listing has to say so
        // instead of searching on or failing.
        EXPECT_TRUE(contains(lines[2], "0 0 30 2 *       never")) << lines[2];
        EXPECT_TRUE(contains(lines[3], "0 3 * * * UTC")) << lines[3];
    }

    // Once adhoc has run, its row, still the first after the header, ends in a status instead of
    // the dash seen above.
    Outcome ran = world.run({"--config", other.string(), "run", "adhoc"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    Outcome after = world.run({"--config", other.string(), "list"});
    EXPECT_TRUE(contains(lines_of(after.out)[1], " ok")) << after.out;
}

TEST(RaduCli, ListOfAMissingOrEmptyFileSaysSo) {
    World world;
    auto missing = world.home() / "nope" / "jobs.toml";
    Outcome o = world.run({"--config", missing.string(), "list"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "no jobs in " + missing.string() + "\n");
    // Listing only reads: it must not create the folder of a file that is not there.
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));

    world.write_jobs("");
    Outcome empty = world.run({"list"});
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, "no jobs in " + world.config().string() + "\n");
}

// One broken jobs file and the report it must produce. A fault found while parsing has a general
// first line and a cause below it; a fault found in values that did parse is told in a single
// line.
struct BadFile {
    std::string text;
    std::string top;    // after "Error: "
    std::string cause;  // empty when the report has no causes
};

TEST(RaduCli, BadJobsFilesEndWithTheErrorReport) {
    World world;
    std::string path = world.config().string();
    const BadFile cases[] = {
        {"[jobs.a]\ncron = \"* * * * *\"\n", "parsing " + path, "missing field `cmd`"},
        {"[jobs.a]\ncmd = \"x\"\nname = \"a\"\n", "parsing " + path, "unknown field `name`"},
        {"[jobs.a]\ncmd = \"x\"\ntz = \"UTC\"\n", "parsing " + path, "unknown variant `UTC`"},
        {"[jobs.a]\ncmd = \"x\"\ntimeout_secs = -1\n", "parsing " + path, "expected u64"},
        {"[jobs.a\n", "parsing " + path, "line 1"},
        {"[jobs.a]\ncmd = \"x\"\noverlap = \"Skip\"\n", "job 'a': overlap must be \"skip\" or \"allow\", got \"Skip\"",
         ""},
        {"[jobs.a]\ncmd = \"   \"\n", "job 'a': cmd is empty", ""},
        {"[jobs.\"a\\u001b[2J\"]\ncmd = \"x\"\n", "job name holds a control character: a\\u{1b}[2J", ""},
        {"[jobs.a]\ncmd = \"x\"\ncron = \"61 * * * *\"\n",
         "job 'a': invalid cron '61 * * * *': Invalid pattern: value 61 is out of range 0-59 in the minute field.", ""},
    };
    for (const auto& c : cases) {
        world.write_jobs(c.text);
        // Both commands must fail on the file itself. In the control character case there is no
        // job "a", yet "run a" gives the report about the file and not one about an unknown job.
        for (auto args : {std::vector<std::string>{"list"}, std::vector<std::string>{"run", "a"}}) {
            Outcome o = world.run(args);
            EXPECT_EQ(o.code, 1) << c.text;
            EXPECT_EQ(o.out, "") << c.text;
            if (c.cause.empty()) {
                EXPECT_EQ(o.err, "Error: " + c.top + "\n") << c.text;
            } else {
                // Only the start is compared exactly; the wording of the cause is searched for its
                // telling part.
                EXPECT_EQ(o.err.rfind("Error: " + c.top + "\n\nCaused by:\n    ", 0), 0u) << o.err;
                EXPECT_TRUE(contains(o.err, c.cause)) << o.err;
            }
        }
    }
}

TEST(RaduCli, DirectRunKeepsTheOutputTailAndExitsWithTheJobsCode) {
    World world;
    // The backslash is escaped for TOML, so the shell gets tr '\0' a, which turns the zero bytes
    // into letters.
    world.write_jobs(R"(
[jobs.big]
cmd = "head -c 8990 /dev/zero | tr '\\0' a; printf 'LAST-BYTES'; exit 4"
)");
    Outcome o = world.run({"run", "big"});
    EXPECT_EQ(o.code, 4) << o.err;
    auto lines = lines_of(o.out);
    ASSERT_GE(lines.size(), 5u) << o.out;
    EXPECT_EQ(lines[0], "running 'big' directly (no daemon)…");
    EXPECT_TRUE(lines[1].rfind("exit=4 in ", 0) == 0 && contains(lines[1], "s (run #1)")) << lines[1];
    EXPECT_EQ(lines[2], "--- output ---");
    EXPECT_EQ(lines[3], "[...truncated...]");
    // The job prints 8990 + 10 = 9000 bytes and the last 8192 are kept: 8182 letters and the 10
    // bytes of LAST-BYTES. The 808 bytes cut from the front are what the truncation mark stands
    // for.
    std::string expected_tail = std::string(8192 - 10, 'a') + "LAST-BYTES";
    EXPECT_EQ(lines[4], expected_tail);
    // The job printed no line feed at its end, so the eleventh character is one the program adds.
    EXPECT_EQ(o.out.substr(o.out.size() - 11), "LAST-BYTES\n");

    Outcome shown = world.run({"output", "big"});
    EXPECT_EQ(shown.code, 0);
    EXPECT_TRUE(contains(shown.out, "run #1 — big (manual) started ")) << shown.out;
    EXPECT_TRUE(contains(shown.out, " status=failed exit=4\n[...truncated...]\n")) << shown.out;
}

TEST(RaduCli, DirectRunOfASimpleJob) {
    World world;
    world.write_jobs("[jobs.hello]\ncmd = \"echo hello\"\n[jobs.quiet]\ncmd = \"true\"\n");
    Outcome o = world.run({"run", "hello"});
    EXPECT_EQ(o.code, 0);
    auto lines = lines_of(o.out);
    // The job's own line feed and the one the program adds leave an empty fifth line after
    // "hello".
    ASSERT_EQ(lines.size(), 5u) << o.out;
    EXPECT_EQ(lines[2], "--- output ---");
    EXPECT_EQ(lines[3], "hello");
    EXPECT_EQ(lines[4], "");

    // A job that prints nothing gets no output heading either.
    Outcome quiet = world.run({"run", "quiet"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_FALSE(contains(quiet.out, "--- output ---")) << quiet.out;

    Outcome unknown = world.run({"run", "ghost"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.err, "Error: unknown job 'ghost' (see: quorvane-trig list)\n");
}

// Whether a process still runs (a zombie waiting for its reaper counts as ended).
bool process_runs(pid_t pid) {
    std::string stat = quorvane::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The line reads like "42 (sleep) S 1": the state letter stands two characters after the
    // closing parenthesis. The program name may itself hold spaces or parentheses, so the last one
    // is searched for. Text without any counts as an ended process.
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Waits (bounded) for a condition that another process brings about.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The steady clock keeps the limit right when the wall clock is set. The condition is tested
    // before the deadline, so it is tried at least once even with a limit of zero.
    auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Ctrl-C, SIGTERM or a hang-up (the terminal or the remote session closed)
// on a direct run ends the whole job, the programs its shell started
// included, records the end and exits as a signalled program would.
TEST(RaduCli, AnInterruptedDirectRunEndsTheWholeJob) {
    // The expected codes are 128 plus the signal number: 2 gives 130, 15 gives 143 and 1 gives
    // 129.
    for (auto [sig, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
        SCOPED_TRACE(sig);
        World world;
        auto pid_file = world.home() / "child.pid";
        // The shell puts sleep in the background and writes down its process id, then stays in
        // wait so that the run remains open. The id goes to a temporary name first and is moved
        // into place, so once the file exists it holds the whole number.
        world.write_jobs("[jobs.long]\ncmd = \"sleep 600 & echo $! > '" + pid_file.string() + ".tmp' && mv '" +
                         pid_file.string() + ".tmp' '" + pid_file.string() + "'; wait\"\n");
        base::SpawnOptions options;
        options.env = world.env();
        auto radu = base::ChildProcess::spawn({QV_RADU_BIN, "run", "long"}, options);
        ASSERT_TRUE(radu) << radu.error().message;
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pid_file); })) << "the job did not start";
        pid_t child = std::stoi(quorvane::testing::read_file(pid_file));
        // Without this check, a child that had died early would pass for one ended by the signal.
        ASSERT_TRUE(process_runs(child));

        ASSERT_TRUE(radu->signal(sig));
        auto status = radu->wait_for(std::chrono::seconds(20));
        ASSERT_TRUE(status) << "the run did not end";
        EXPECT_EQ(status->code, code);
        // The child is not this test's own process and cannot be waited for directly, so its end
        // is polled.
        bool ended = eventually([&] { return !process_runs(child); });
        EXPECT_TRUE(ended) << "the job's child " << child << " outlived the interrupted run";
        // On a failure, the ten-minute sleep must not be left behind on the machine.
        if (!ended) ::kill(child, SIGKILL);

        // The run is recorded as ended, so the next run is not refused as still running.
        Outcome log = world.run({"log"});
        EXPECT_TRUE(contains(lines_of(log.out)[1], "manual")) << log.out;
        EXPECT_FALSE(contains(log.out, "running")) << log.out;
    }
}

TEST(RaduCli, AMissingWorkingFolderRecordsANoteAndNoExitCode) {
    World world;
    world.write_jobs("[jobs.lost]\ncmd = \"echo never\"\nworkdir = \"/nonexistent/radu-folder\"\n");
    Outcome o = world.run({"run", "lost"});
    // The job never started and so has no exit code to pass on; the command reports failure with
    // 1.
    EXPECT_EQ(o.code, 1);
    auto lines = lines_of(o.out);
    ASSERT_GE(lines.size(), 4u) << o.out;
    EXPECT_EQ(lines[1].rfind("exit=? in ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[3].rfind("[failed to spawn: ", 0), 0u) << lines[3];

    Outcome log = world.run({"log"});
    EXPECT_EQ(log.code, 0);
    auto log_lines = lines_of(log.out);
    ASSERT_EQ(log_lines.size(), 4u) << log.out;
    EXPECT_EQ(log_lines[0], "RUN    JOB                      TRIGGER    STARTED              STATUS   EXIT");
    EXPECT_EQ(log_lines[1].rfind("1      lost                     manual     ", 0), 0u) << log_lines[1];
    // A run that ended without an exit code is listed with the status "timeout" and a dash, where
    // the direct run printed "exit=?".
    EXPECT_EQ(log_lines[1].substr(log_lines[1].size() - 10), "timeout  -");
    EXPECT_EQ(log_lines[2], "");
    EXPECT_EQ(log_lines[3], "(output of a run: quorvane-trig output <run-id>)");
}

TEST(RaduCli, ForceClearsAStaleRunOfASkipJob) {
    World world;
    world.write_jobs("[jobs.nightly]\ncmd = \"echo fresh\"\n");
    // The job sets no overlap and so gets the skip behaviour, for which this open row looks like a
    // run in progress.
    std::int64_t stale = insert_open_run(world, "nightly");

    Outcome refused = world.run({"run", "nightly"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "'nightly' appears to be running (run #" + std::to_string(stale) +
                               " started 2026-01-01 10:00:00). Use --force to clear a stale marker.\n");

    // Force closes the old row first and then runs the job; the lines come out in that order.
    Outcome forced = world.run({"run", "--force", "nightly"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(lines_of(forced.out)[0], "cleared stale run #" + std::to_string(stale) + " (--force)");
    EXPECT_TRUE(contains(forced.out, "fresh"));

    Outcome shown = world.run({"output", std::to_string(stale)});
    // The cleared run is kept in the history: it is closed without an exit code, and the note
    // takes the place of its output.
    EXPECT_TRUE(contains(shown.out, "status=timeout exit=-\n[abandoned: marked cleared by --force]\n")) << shown.out;

    // An "allow" job never looks at open runs.
    world.write_jobs("[jobs.nightly]\ncmd = \"true\"\noverlap = \"allow\"\n");
    // The same kind of open row that led to the refusal above.
    insert_open_run(world, "nightly");
    EXPECT_EQ(world.run({"run", "nightly"}).code, 0);
}

TEST(RaduCli, LogAndOutputReadTheHistory) {
    World world;
    world.write_jobs("[jobs.a]\ncmd = \"echo A\"\n[jobs.b]\ncmd = \"true\"\n");
    EXPECT_EQ(world.run({"log"}).out, "no runs recorded\n");
    // The order fixes the run ids used below: a is 1, b is 2 and a again is 3.
    for (const char* job : {"a", "b", "a"}) ASSERT_EQ(world.run({"run", job}).code, 0);

    // Header, three runs, a blank line and the hint.
    EXPECT_EQ(lines_of(world.run({"log"}).out).size(), 6u);
    // The limit may stand before or after the job name and in each spelling. The newest run comes
    // first, so a limit of one for job a leaves run 3.
    for (auto args :
         {std::vector<std::string>{"log", "-n", "1", "a"}, std::vector<std::string>{"log", "a", "--limit", "1"},
          std::vector<std::string>{"log", "--limit=1", "a"}}) {
        auto lines = lines_of(world.run(args).out);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1].rfind("3      a ", 0), 0u) << lines[1];
    }
    EXPECT_EQ(world.run({"log", "-n", "0"}).out, "no runs recorded\n");

    // A number, even with a plus sign, picks a run by its id; a job name picks that job's latest
    // run, so "a" gives run 3 and not run 1.
    EXPECT_TRUE(contains(world.run({"output", "+2"}).out, "run #2 — b (manual)"));
    EXPECT_TRUE(contains(world.run({"output", "a"}).out, "run #3 — a (manual)"));
    EXPECT_TRUE(contains(world.run({"output", "b"}).out, "status=ok exit=0\n\n"));
    // The number is too large for a 64-bit integer. It must end as a run that is not found,
    // neither wrapping round to some other id nor crashing.
    Outcome none = world.run({"output", "99999999999999999999"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, "Error: no run found for '99999999999999999999'\n");

    // A name in the history that would drive the terminal is shown escaped.
    const std::int64_t odd = insert_open_run(world, "x\x1b[2J");
    for (const auto& args :
         {std::vector<std::string>{"log"}, std::vector<std::string>{"output", std::to_string(odd)}}) {
        const Outcome shown = world.run(args);
        // Both checks are needed: the escaped form could also appear beside the raw byte.
        EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << args[0];
        EXPECT_TRUE(contains(shown.out, "x\\u{1b}[2J")) << shown.out;
    }
}

struct ParseCase {
    std::vector<std::string> args;
    int code;
    std::string out_part;  // expected in standard output (0) or error (2)
};

TEST(RaduCli, ParsesTheCommandLineWithTheRightExitCodes) {
    World world;
    // The limit is bounded by 32 unsigned bits: 4294967295 is accepted and one more is refused.
    // Rows with an empty text check the exit code alone. The status row names a jobs file that
    // does not exist, which must not make the command fail.
    const ParseCase cases[] = {
        {{}, 2, "Usage"},
        {{"--version"}, 0, "quorvane-trig 0.43.0\n"},
        {{"-V"}, 0, "quorvane-trig 0.43.0\n"},
        {{"--help"}, 0, "Quorvane automations scheduler"},
        {{"help"}, 0, "Quorvane automations scheduler"},
        {{"log", "--help"}, 0, "LIMIT"},
        {{"run"}, 2, "JOB"},
        {{"output"}, 2, "TARGET"},
        {{"frobnicate"}, 2, "frobnicate"},
        {{"--config", "a.toml"}, 2, ""},
        {{"log", "-n", "ten"}, 2, ""},
        {{"log", "-n", "-1"}, 2, ""},
        {{"log", "--limit", "4294967296"}, 2, ""},
        {{"log", "--limit", "4294967295"}, 0, "no runs recorded"},
        {{"status", "--config", "/nonexistent/x.toml"}, 0, "daemon: not running"},
    };
    for (const auto& c : cases) {
        Outcome o = world.run(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(o.code, c.code) << shown << "\n" << o.out << o.err;
        // Help and version texts belong on standard output, usage errors on standard error; the
        // expected code decides which is searched.
        const std::string& stream = c.code == 0 ? o.out : o.err;
        EXPECT_TRUE(contains(stream, c.out_part)) << shown << ": " << stream;
    }
}

TEST(RaduCli, StatusAndReloadWithoutADaemon) {
    World world;
    Outcome status = world.run({"status"});
    // A daemon that is not running is a valid answer for status, so it exits with 0, while reload
    // cannot do its work and fails with 1.
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.out, "daemon: not running (socket " + world.socket() + ")\n");

    Outcome reload = world.run({"reload"});
    EXPECT_EQ(reload.code, 1);
    // The comparison stops where the cause begins, so its wording is left open.
    EXPECT_EQ(reload.err.rfind("Error: connecting to daemon at " + world.socket() + "\n\nCaused by:\n    ", 0), 0u)
        << reload.err;
}

}  // namespace
}  // namespace quorvane::radu::e2e
