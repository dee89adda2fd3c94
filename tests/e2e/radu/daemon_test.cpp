// The daemon: its control socket, HTTP API (port 8010, in this test's own
// network namespace), reload, shutdown and the scheduler.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <regex>
#include <thread>

#include "quorvane/testing/private_network.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::radu::e2e {
namespace {

using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class RaduDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (!quorvane::testing::in_private_network()) GTEST_SKIP() << "needs a private network namespace (run as root)";
    }
    World world;
};

TEST_F(RaduDaemon, ApiEditsJobsAndRewritesTheFile) {
    world.write_jobs("[jobs.keep]\ncmd = \"true\"\n");
    // The user closed the file (it may hold secrets in `env`); the rewrite keeps that.
    ASSERT_EQ(::chmod(world.config().c_str(), 0600), 0);
    Daemon daemon(world);
    ASSERT_TRUE(daemon.wait_line("quorvane-trig http up — 127.0.0.1:8010"));
    struct stat st {};
    ASSERT_EQ(::stat(world.token_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Api api(world);
    EXPECT_EQ(api.token.size(), 64u);

    auto created = api.send("PUT", "/api/jobs/a", R"({"cmd":"echo a","cron":"*/5 * * * *"})",
                            {{"content-type", "application/json"}});
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(created.body, R"({"created":true,"job":"a"})");
    EXPECT_TRUE(contains(world.read_jobs(), "[jobs.a]\ncmd = \"echo a\"\ncron = \"*/5 * * * *\"\noverlap = \"skip\"\n"))
        << world.read_jobs();
    EXPECT_TRUE(daemon.wait_line("schedule changed — recomputing"));
    struct stat jobs_st {};
    ASSERT_EQ(::stat(world.config().c_str(), &jobs_st), 0);
    EXPECT_EQ(jobs_st.st_mode & 0777, 0600u);

    auto again = api.send("PUT", "/api/jobs/a", R"({"cmd":"echo a","cron":"*/5 * * * *"})",
                          {{"content-type", "application/json"}});
    EXPECT_EQ(again.body, R"({"created":false,"job":"a"})");

    auto named = api.send("PUT", "/api/jobs/b", R"({"cmd":"x","name":"b"})", {{"content-type", "application/json"}});
    EXPECT_EQ(named.status, 422);
    auto bad_cron =
        api.send("PUT", "/api/jobs/b", R"({"cmd":"x","cron":"* * * * * *"})", {{"content-type", "application/json"}});
    EXPECT_EQ(bad_cron.status, 400);
    EXPECT_EQ(bad_cron.body,
              "job 'b': invalid cron '* * * * * *': Invalid pattern: Pattern must consist of five fields, seconds are "
              "not allowed by configuration.");
    EXPECT_FALSE(contains(world.read_jobs(), "jobs.b"));
    auto bell = api.send("PUT", "/api/jobs/b%07", R"({"cmd":"x"})", {{"content-type", "application/json"}});
    EXPECT_EQ(bell.status, 400);
    EXPECT_EQ(bell.body, "job name holds a control character: b\\u{7}");
    EXPECT_FALSE(contains(world.read_jobs(), "jobs.b"));

    auto jobs = nlohmann::json::parse(api.send("GET", "/api/jobs").body);
    ASSERT_EQ(jobs.size(), 2u);
    std::string next = jobs[0]["next_fire"];
    EXPECT_TRUE(std::regex_match(next, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d[05]:00Z)"))) << next;
    EXPECT_TRUE(jobs[1]["next_fire"].is_null());

    auto status = nlohmann::json::parse(api.send("GET", "/api/status").body);
    EXPECT_EQ(status["jobs"], 2);
    EXPECT_EQ(status["running"], nlohmann::json::array());

    auto deleted = api.send("DELETE", "/api/jobs/a");
    EXPECT_EQ(deleted.body, R"({"deleted":true,"job":"a"})");
    EXPECT_FALSE(contains(world.read_jobs(), "jobs.a"));
    EXPECT_EQ(daemon.interrupt(), 0);
}

TEST_F(RaduDaemon, AJobsFileTheApiMakesIsTheOwnersAlone) {
    // No jobs file yet: the first job put through the API makes it, and a
    // job's `env` may hold a secret.
    ASSERT_FALSE(std::filesystem::exists(world.config()));
    Daemon daemon(world);
    ASSERT_TRUE(daemon.wait_line("http up"));
    Api api(world);
    auto created = api.send("PUT", "/api/jobs/a", R"({"cmd":"echo a","env":{"API_KEY":"k-123"}})",
                            {{"content-type", "application/json"}});
    ASSERT_EQ(created.status, 200) << created.body;
    struct stat st {};
    ASSERT_EQ(::stat(world.config().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The user edits jobs.toml by hand and has not reloaded yet when a change
// comes through the API (the task daemon makes one at every task save): the
// change lands on top of the edit instead of writing it away.
TEST_F(RaduDaemon, ApiChangesKeepWhatWasWrittenToTheFileByHand) {
    struct Case {
        std::string method, path, body;
        bool api_job, old_job;  // whether the file holds them after the change
    };
    const Case cases[] = {
        {"PUT", "/api/jobs/api", R"({"cmd":"echo api"})", true, true},
        {"DELETE", "/api/jobs/old", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        World world;
        world.write_jobs("[jobs.old]\ncmd = \"true\"\n");
        Daemon daemon(world);
        ASSERT_TRUE(daemon.wait_line("http up"));
        Api api(world);
        world.write_jobs("[jobs.old]\ncmd = \"true\"\n\n[jobs.mine]\ncmd = \"echo mine\"\nenv = { KEY = \"k-1\" }\n");

        auto changed = api.send(c.method, c.path, c.body, {{"content-type", "application/json"}});
        EXPECT_EQ(changed.status, 200) << changed.body;
        const std::string file = world.read_jobs();
        EXPECT_TRUE(contains(file, "[jobs.mine]\ncmd = \"echo mine\"\nenv = { KEY = \"k-1\" }\n")) << file;
        EXPECT_EQ(contains(file, "[jobs.api]\ncmd = \"echo api\"\n"), c.api_job) << file;
        EXPECT_EQ(contains(file, "[jobs.old]\ncmd = \"true\"\n"), c.old_job) << file;
        std::vector<std::string> names;
        for (const auto& job : nlohmann::json::parse(api.send("GET", "/api/jobs").body)) names.push_back(job["name"]);
        EXPECT_TRUE(std::find(names.begin(), names.end(), "mine") != names.end()) << "the edit is in force too";
    }

    // An edit that does not read (yet) is neither written away nor taken in.
    World world;
    world.write_jobs("[jobs.old]\ncmd = \"true\"\n");
    Daemon daemon(world);
    ASSERT_TRUE(daemon.wait_line("http up"));
    Api api(world);
    const std::string half = "[jobs.old]\ncmd = \"true\"\n[jobs.mine\n";
    world.write_jobs(half);
    auto refused = api.send("PUT", "/api/jobs/api", R"({"cmd":"echo api"})", {{"content-type", "application/json"}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_TRUE(
        refused.body.starts_with("the jobs file was changed on disk and does not read, so nothing was saved "
                                 "(fix it or reload): parsing "))
        << refused.body;
    EXPECT_EQ(world.read_jobs(), half);
    EXPECT_EQ(nlohmann::json::parse(api.send("GET", "/api/status").body)["jobs"], 1);

    // A delete is refused alike, yet its job goes off the schedule at once
    // (the task daemon drops the job of a deleted task so), and stays off
    // once the edit is mended and a change is saved on top of it.
    auto deleted = api.send("DELETE", "/api/jobs/old");
    EXPECT_EQ(deleted.status, 409);
    EXPECT_TRUE(contains(deleted.body, "(fix it or reload): parsing ")) << deleted.body;
    EXPECT_TRUE(deleted.body.ends_with(" — the job is off the schedule meanwhile")) << deleted.body;
    EXPECT_EQ(world.read_jobs(), half);
    EXPECT_EQ(nlohmann::json::parse(api.send("GET", "/api/status").body)["jobs"], 0);
    world.write_jobs("[jobs.old]\ncmd = \"true\"\n[jobs.mine]\ncmd = \"true\"\n");
    ASSERT_EQ(api.send("PUT", "/api/jobs/api", R"({"cmd":"echo api"})", {{"content-type", "application/json"}}).status,
              200);
    const std::string file = world.read_jobs();
    EXPECT_FALSE(contains(file, "[jobs.old]")) << file;
    EXPECT_TRUE(contains(file, "[jobs.mine]") && contains(file, "[jobs.api]")) << file;
}

// A jobs file kept elsewhere (a dotfiles folder) and linked into place stays
// linked: a change through the API lands in the file the link names, where
// the user's later edits and reloads find it.
TEST_F(RaduDaemon, ApiChangesWriteThroughALinkedJobsFile) {
    const auto kept = world.home() / "dotfiles" / "jobs.toml";
    std::filesystem::create_directories(kept.parent_path());
    std::filesystem::create_directories(world.config().parent_path());
    quorvane::testing::write_file(kept, "[jobs.old]\ncmd = \"true\"\n");
    std::filesystem::create_symlink(kept, world.config());
    Daemon daemon(world);
    ASSERT_TRUE(daemon.wait_line("http up"));
    Api api(world);

    auto put = api.send("PUT", "/api/jobs/api", R"({"cmd":"echo api"})", {{"content-type", "application/json"}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_TRUE(std::filesystem::is_symlink(world.config()));
    EXPECT_TRUE(contains(quorvane::testing::read_file(kept), "[jobs.api]")) << quorvane::testing::read_file(kept);

    quorvane::testing::write_file(kept, quorvane::testing::read_file(kept) + "\n[jobs.mine]\ncmd = \"true\"\n");
    auto reloaded = world.run({"reload"});
    EXPECT_EQ(reloaded.out, "daemon reloaded — 3 job(s)\n") << reloaded.err;
}

TEST_F(RaduDaemon, ApiRefusesPagesForeignHostsAndMissingTokens) {
    Daemon daemon(world);
    ASSERT_TRUE(daemon.wait_line("http up"));
    Api api(world);
    auto page = api.send("GET", "/api/status", "", {{"origin", "http://localhost:5173"}});
    EXPECT_EQ(page.status, 403);
    EXPECT_EQ(page.body, "radu takes no requests from web pages");
    auto host = api.send("GET", "/api/status", "", {{"host", "0.0.0.0:8010"}});
    EXPECT_EQ(host.status, 403);
    EXPECT_EQ(host.body, "request was addressed to a host that is not this machine");
    // The guard refuses pages before the token is even looked at.
    EXPECT_EQ(api.send("GET", "/api/status", "", {{"origin", "null"}}, false).status, 403);
    EXPECT_EQ(api.send("GET", "/api/status", "", {}, false).status, 401);
    EXPECT_EQ(api.send("GET", "/api/status", "", {{"x-quorvane-radu-token", "nope"}}, false).status, 401);
    EXPECT_EQ(api.send("GET", "/api/status").status, 200);
}

TEST_F(RaduDaemon, StatusRunAndReloadThroughTheSocket) {
    world.write_jobs("[jobs.slow]\ncmd = \"sleep 3\"\n[jobs.quick]\ncmd = \"echo hi\"\n");
    Daemon daemon(world);

    Outcome idle = world.run({"status"});
    EXPECT_EQ(idle.code, 0);
    EXPECT_TRUE(
        std::regex_match(idle.out, std::regex("daemon: up \\(\\d+s\\), 2 job\\(s\\) loaded\nrunning now: none\n")))
        << idle.out;

    Outcome triggered = world.run({"run", "slow", "--force"});
    EXPECT_EQ(triggered.code, 0);
    EXPECT_EQ(triggered.out, "triggered 'slow' via daemon — follow with: quorvane-trig log slow\n");
    EXPECT_TRUE(contains(world.run({"status"}).out, "running now: slow\n"));

    Outcome skipped = world.run({"run", "slow"});
    EXPECT_EQ(skipped.code, 1);
    EXPECT_EQ(skipped.out, "daemon skipped 'slow': already running (overlap=skip)\n");
    Outcome unknown = world.run({"run", "ghost"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.out, "daemon skipped 'ghost': unknown job 'ghost'\n");

    // A broken reload keeps the jobs in force.
    world.write_jobs("[jobs.slow]\ncmd = 3\n");
    Outcome broken = world.run({"reload"});
    EXPECT_EQ(broken.code, 1);
    EXPECT_EQ(
        broken.err.rfind("Error: reload failed, keeping old config: parsing " + world.config().string() + ": ", 0), 0u)
        << broken.err;
    EXPECT_TRUE(contains(world.run({"status"}).out, "2 job(s) loaded"));

    world.write_jobs("[jobs.only]\ncmd = \"true\"\n");
    Outcome reloaded = world.run({"reload"});
    EXPECT_EQ(reloaded.code, 0);
    EXPECT_EQ(reloaded.out, "daemon reloaded — 1 job(s)\n");
    EXPECT_TRUE(daemon.wait_line("config reloaded — 1 job(s)"));

    ASSERT_TRUE(daemon.wait_line("run done: slow exit=0", 10s));
    Outcome log = world.run({"log", "slow"});
    EXPECT_TRUE(contains(log.out, "slow                     on-demand  ")) << log.out;
    EXPECT_EQ(daemon.interrupt(), 0);
}

TEST_F(RaduDaemon, ASecondDaemonIsRefused) {
    Daemon first(world);
    Outcome same_socket = world.run({"daemon"}, 20s);
    EXPECT_EQ(same_socket.code, 1);
    EXPECT_EQ(
        same_socket.err.rfind(
            "Error: another quorvane-trig daemon is already running on " + world.socket() + "\n\nCaused by:\n", 0),
        0u)
        << same_socket.err;
    EXPECT_FALSE(contains(same_socket.out, "daemon up"));

    // Another socket name, the same jobs file: refused all the same.
    auto other_socket = world.home() / "sock2" / "radu.sock";
    std::vector<std::string> argv{QV_RADU_BIN, "daemon"};
    base::CommandOptions options;
    options.spawn.env = world.env();
    options.spawn.env["QUORVANE_RADU_SOCKET"] = other_socket.string();
    options.timeout = 20s;
    auto second = base::run_command(argv, options);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status.code, 1);
    EXPECT_TRUE(contains(second->stderr_text,
                         "Error: another quorvane-trig daemon is already running on " + world.config().string()))
        << second->stderr_text;

    EXPECT_TRUE(contains(world.run({"status"}).out, "daemon: up"));
    EXPECT_EQ(first.interrupt(), 0);
}

TEST_F(RaduDaemon, InterruptShutsDownCleanly) {
    Daemon daemon(world);
    EXPECT_EQ(daemon.interrupt(), 0);
    EXPECT_TRUE(daemon.wait_line("quorvane-trig daemon shutting down", 1s));
    EXPECT_FALSE(std::filesystem::exists(world.socket()));
    EXPECT_EQ(world.run({"status"}).out, "daemon: not running (socket " + world.socket() + ")\n");
}

TEST_F(RaduDaemon, ASkipJobRunTwiceAnswersConflict) {
    world.write_jobs("[jobs.slow]\ncmd = \"sleep 3\"\n");
    Daemon daemon(world);
    ASSERT_TRUE(daemon.wait_line("http up"));
    Api api(world);
    auto first = api.send("POST", "/api/jobs/slow/run");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"job":"slow","started":true})");
    auto second = api.send("POST", "/api/jobs/slow/run");
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, "already running (overlap=skip)");
    for (int i = 0; i < 100 && !contains(world.run({"log"}).out, "running"); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(daemon.interrupt(), 0);
    // The run was cut short with the daemon and stays open in the history.
    Outcome log = world.run({"log"});
    EXPECT_TRUE(contains(log.out, "running  -")) << log.out;
}

// How many process groups the run history holds (read with the sqlite3
// program, so the test does not share the daemon's connection code).
int recorded_groups(const std::filesystem::path& db) {
    const std::string command = "sqlite3 -readonly '" + db.string() + "' 'SELECT count(*) FROM run_groups' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char line[64] = {0};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::atoi(line) : -1;
}

TEST_F(RaduDaemon, AJobsChildrenEndWithItEvenWhenTheDaemonIsKilled) {
    const auto pid_file = world.home() / "job.pid";
    // `; true` keeps the shell from handing its place to sleep: the shell
    // leads the group, sleep is its child.
    world.write_jobs("[jobs.long]\ncmd = \"echo $$ > " + pid_file.string() + "; sleep 301; true\"\n");
    std::optional<pid_t> group;
    const quorvane::testing::KillGroupAtEnd leftovers(group);
    {
        Daemon daemon(world);
        ASSERT_EQ(world.run({"run", "long"}).code, 0);
        ASSERT_TRUE(quorvane::testing::wait_until(
            [&] {
                group = quorvane::testing::read_pid_file(pid_file);
                if (!group) return false;
                return quorvane::testing::process_group_members(*group).size() == 2;
            },
            20s));
        // The daemon records the group just after the spawn, beside the child
        // that already runs: crash it only once the record is there.
        ASSERT_TRUE(quorvane::testing::wait_until([&] { return recorded_groups(world.db()) == 1; }, 20s));
        (void)daemon.process().kill_group(SIGKILL);  // as a crash would end it
        (void)daemon.process().wait();
    }
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return quorvane::testing::process_ended(*group); }, 20s));
    ASSERT_EQ(quorvane::testing::process_group_members(*group).size(), 1u) << "the shell's child outlived the daemon";

    Daemon again(world);
    EXPECT_TRUE(again.wait_line("boot sweep: closed orphaned run #1 of long (killed its process group " +
                                std::to_string(*group) + ", still running)"));
    EXPECT_TRUE(
        quorvane::testing::wait_until([&] { return quorvane::testing::process_group_members(*group).empty(); }, 20s));
    const Outcome log = world.run({"log", "long"});
    EXPECT_FALSE(contains(log.out, "running")) << log.out;
    EXPECT_EQ(again.interrupt(), 0);
}

// A run the daemon's end cut off keeps what it had printed: the open row
// holds the output so far, and the next daemon closes the run with it, the
// orphaned mark on its own line after it.
TEST_F(RaduDaemon, ARunCutOffByTheDaemonsEndKeepsTheOutputItHad) {
    world.write_jobs("[jobs.cut]\ncmd = \"echo first part; echo a warning >&2; exec sleep 301\"\n");
    const std::string so_far = "first part\n\n--- stderr ---\na warning\n";
    auto stored_output = [&] {
        const std::string command =
            "sqlite3 -readonly '" + world.db().string() + "' 'SELECT output_tail FROM runs WHERE id = 1' 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return std::string();
        std::string text;
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        ::pclose(pipe);
        return text;  // sqlite3 ends the value with a line feed of its own
    };
    {
        Daemon daemon(world);
        ASSERT_EQ(world.run({"run", "cut"}).code, 0);
        ASSERT_TRUE(quorvane::testing::wait_until([&] { return recorded_groups(world.db()) == 1; }, 20s));
        EXPECT_TRUE(quorvane::testing::wait_until([&] { return stored_output() == so_far + "\n"; }, 20s))
            << "the open run does not hold its output so far: " << stored_output();
        (void)daemon.process().kill_group(SIGKILL);  // as a crash would end it
        (void)daemon.process().wait();
    }
    Daemon again(world);
    EXPECT_TRUE(again.wait_line("boot sweep: closed orphaned run #1 of cut"));
    const Outcome output = world.run({"output", "cut"});
    EXPECT_TRUE(contains(output.out, so_far + "[orphaned: the daemon stopped while the run was in flight]"))
        << output.out;
    EXPECT_EQ(again.interrupt(), 0);
}

// A run history that another program holds locked (a backup, a database
// browser) holds up no job: the daemon reads on from the job's pipes, so a
// job that prints more than a pipe holds runs to its end while the lock
// lasts, nothing the daemon writes gives up waiting, and the closed record
// holds the end of all it printed.
TEST_F(RaduDaemon, ALockedRunHistoryHoldsUpNeitherTheJobNorItsRecord) {
    const auto go = world.home() / "go";
    const auto done = world.home() / "done";
    world.write_jobs("[jobs.big]\ncmd = 'while [ ! -e " + go.string() +
                     " ]; do sleep 0.05; done; head -c 200000 /dev/zero | tr \"\\000\" x; echo; echo the end; "
                     "echo a warning >&2; touch " +
                     done.string() + "'\n");
    Daemon daemon(world);
    ASSERT_EQ(world.run({"run", "big"}).code, 0);
    // The run's row and process group are in; the job waits for its go.
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return recorded_groups(world.db()) == 1; }, 20s));

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(world.db().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::ofstream(go).put('\n');
    const bool ended = quorvane::testing::wait_until([&] { return std::filesystem::exists(done); }, 20s);
    EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    EXPECT_TRUE(ended) << "the job did not get to its end";
    EXPECT_TRUE(daemon.wait_line("run done: big exit=0", 20s));
    for (const auto& line : daemon.lines()) EXPECT_FALSE(contains(line, "run error")) << line;

    const std::string printed = std::string(200000, 'x') + "\nthe end\n\n--- stderr ---\na warning\n";
    const Outcome output = world.run({"output", "big"});
    EXPECT_TRUE(contains(output.out, "[...truncated...]\n" + printed.substr(printed.size() - 8192)))
        << output.out.substr(0, 200);
    EXPECT_EQ(daemon.interrupt(), 0);
}

TEST_F(RaduDaemon, ATakenPortLeavesTheDaemonWithoutItsApiOnly) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Connections of earlier tests in this namespace may still linger on the
    // port; a listener of ours takes it all the same.
    const int reuse = 1;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8010);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);

    world.write_jobs("[jobs.a]\ncmd = \"sleep 2\"\n[jobs.b]\ncmd = \"sleep 2\"\n");
    Daemon daemon(world);
    EXPECT_TRUE(daemon.wait_line("http server error: "));
    ASSERT_EQ(world.run({"run", "a"}).code, 0);
    ASSERT_EQ(world.run({"run", "b"}).code, 0);
    Outcome status = world.run({"status"});
    EXPECT_TRUE(contains(status.out, "running now: a, b\n") || contains(status.out, "running now: b, a\n"))
        << status.out;
    EXPECT_EQ(daemon.interrupt(), 0);
    ::close(fd);
}

TEST_F(RaduDaemon, AnEveryMinuteJobFiresOnceWithinAMinute) {
    world.write_jobs("[jobs.tick]\ncmd = \"echo tick\"\ncron = \"* * * * *\"\n");
    Daemon daemon(world);
    auto done = daemon.wait_line("run done: tick exit=0", 61s);
    ASSERT_TRUE(done) << "no cron run within 61 s";
    EXPECT_TRUE(daemon.wait_line("run start: tick (cron)"));
    std::this_thread::sleep_for(2s);
    Outcome log = world.run({"log"});
    auto count = std::count(log.out.begin(), log.out.end(), '\n');
    EXPECT_EQ(count, 4) << log.out;  // header, one run, blank, hint
    EXPECT_TRUE(contains(log.out, "tick                     cron       ")) << log.out;
    EXPECT_EQ(daemon.interrupt(), 0);
}

// A machine that sleeps: the steady clock stops, the wall clock jumps when
// it wakes. The daemon starts at ten to the hour by its wall clock (a clock
// of the test's own, preloaded), and `sleep_for` moves that clock on once the
// scheduler has read it and waits for its timer.
class SleepingMachine {
public:
    SleepingMachine(World& world, const std::string& jobs) : world_(world), offset_file_(world.home() / "wall-offset") {
        const auto real = std::chrono::system_clock::now().time_since_epoch();
        const long long into_hour = std::chrono::duration_cast<std::chrono::seconds>(real).count() % 3600;
        offset_ = ((50 * 60 - into_hour) % 3600 + 3600) % 3600;
        std::ofstream(offset_file_) << offset_;
        world.extra_env = {{"LD_PRELOAD", QV_FAKE_WALL_CLOCK_LIB}, {"QV_FAKE_WALL_CLOCK_FILE", offset_file_.string()}};
        world.write_jobs(jobs);
        daemon.emplace(world);
    }

    // Waits until the scheduler (the main thread, after "http up") sleeps on its timer.
    bool scheduler_waits() {
        if (!daemon->wait_line("quorvane-trig http up")) return false;
        const std::string pid = std::to_string(daemon->process().pid());
        return quorvane::testing::wait_until(
            [&] {
                std::ifstream wchan("/proc/" + pid + "/task/" + pid + "/wchan");
                std::string where;
                std::getline(wchan, where);
                return contains(where, "futex");
            },
            10s);
    }

    // The wall clock moves on by `minutes` at once (the file replaced whole, never read half written).
    void sleep_for(long long minutes) {
        offset_ += minutes * 60;
        std::ofstream(world_.home() / "wall-offset.new") << offset_;
        std::filesystem::rename(world_.home() / "wall-offset.new", offset_file_);
    }

    std::string lines() const {
        std::string out;
        for (const auto& line : daemon->lines()) out += line + "\n";
        return out;
    }

    std::optional<Daemon> daemon;

private:
    World& world_;
    std::filesystem::path offset_file_;
    long long offset_ = 0;
};

// A machine that sleeps through a job's hour fires the job on waking (within
// the minute the daemon reads the wall clock again), once, not the suspend's
// length later.
TEST_F(RaduDaemon, AJobDueDuringASuspendFiresOnWaking) {
    // Due on the hour and at two past: should the jump below land before the scheduler's first
    // read of the clock, it wakes at one past and fires at two past, a minute on, never failing
    // for the machine's slowness; a scheduler asleep on the steady clock fires neither in time.
    SleepingMachine machine(world, "[jobs.hourly]\ncmd = \"echo hourly\"\ncron = \"0,2 * * * *\"\ntz = \"utc\"\n");
    ASSERT_TRUE(machine.scheduler_waits());

    // Asleep from ten to the hour to a minute past it.
    machine.sleep_for(11);
    const auto fired = machine.daemon->wait_line("run done: hourly exit=0", 90s);
    EXPECT_TRUE(fired) << "the job did not fire on waking:\n" << machine.lines();
    const Outcome log = world.run({"log"});
    EXPECT_EQ(std::count(log.out.begin(), log.out.end(), '\n'), 4) << log.out;  // header, one run, blank, hint
    EXPECT_EQ(machine.daemon->interrupt(), 0);
}

// Every job that fell due while the machine slept fires on waking, each
// once, not only the one that was due first: a backup due at the hour and a
// clean-up due at five past both run when the lid opens at six past.
TEST_F(RaduDaemon, EveryJobDueDuringASuspendFiresOnWakingOnce) {
    SleepingMachine machine(world,
                            "[jobs.backup]\ncmd = \"echo backup\"\ncron = \"0 * * * *\"\ntz = \"utc\"\n"
                            "[jobs.cleanup]\ncmd = \"echo cleanup\"\ncron = \"5 * * * *\"\ntz = \"utc\"\n");
    ASSERT_TRUE(machine.scheduler_waits());
    // Asleep from ten to the hour to six past it.
    machine.sleep_for(16);
    for (const std::string job : {"backup", "cleanup"}) {
        EXPECT_TRUE(machine.daemon->wait_line("run done: " + job + " exit=0", 90s))
            << job << " did not fire on waking:\n"
            << machine.lines();
    }
    const Outcome log = world.run({"log"});
    for (const std::string job : {"backup", "cleanup"}) {
        const std::regex row(" " + job + " +cron ");
        EXPECT_EQ(std::distance(std::sregex_iterator(log.out.begin(), log.out.end(), row), std::sregex_iterator()), 1)
            << job << " did not run once:\n"
            << log.out;
    }
    EXPECT_EQ(machine.daemon->interrupt(), 0);
}

}  // namespace
}  // namespace quorvane::radu::e2e
