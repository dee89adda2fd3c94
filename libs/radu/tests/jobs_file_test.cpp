#include "quorvane/radu/jobs_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::radu {
namespace {

using quorvane::testing::TempDir;

TEST(JobsFile, MissingEmptyAndJobLessFilesHoldNoJobs) {
    TempDir dir;
    for (const char* text : {"", "[jobs]\n", "title = \"mine\"\n"}) {
        auto path = dir.write("jobs.toml", text);
        auto jobs = load_jobs(path);
        ASSERT_TRUE(jobs) << joined(jobs.error());
        EXPECT_TRUE(jobs->empty());
    }
    auto missing = load_jobs(dir / "nowhere" / "jobs.toml");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

TEST(JobsFile, ReadsEveryKey) {
    TempDir dir;
    auto path = dir.write("jobs.toml", R"(
[jobs.backup]
cmd = "tar czf /tmp/b.tgz ."
cron = "0 3 * * *"
tz = "utc"
workdir = "/srv"
env = { B = "2", A = "1" }
timeout_secs = 60
overlap = "allow"

[jobs.on-demand]
cmd = "echo hi"
)");
    auto jobs = load_jobs(path);
    ASSERT_TRUE(jobs) << joined(jobs.error());
    ASSERT_EQ(jobs->size(), 2u);
    const Job& b = jobs->at("backup");
    EXPECT_EQ(b.cmd, "tar czf /tmp/b.tgz .");
    EXPECT_EQ(b.cron, "0 3 * * *");
    EXPECT_EQ(b.tz, Zone::Utc);
    EXPECT_EQ(b.workdir, "/srv");
    EXPECT_EQ(b.env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(b.timeout_secs, 60u);
    EXPECT_EQ(b.overlap, "allow");
    const Job& d = jobs->at("on-demand");
    EXPECT_EQ(d, (Job{.cmd = "echo hi"}));
}

struct BadFile {
    std::string name;
    std::string text;
    std::string top;    // the outer message ("{path}" stands for the file)
    std::string cause;  // a piece of the cause (empty: no cause expected)
};

TEST(JobsFile, RefusesBadFilesWithTheRightMessage) {
    const BadFile cases[] = {
        {"no cmd", "[jobs.a]\ncron = \"* * * * *\"\n", "parsing {path}", "missing field `cmd`"},
        {"unknown key", "[jobs.a]\ncmd = \"x\"\nname = \"a\"\n", "parsing {path}", "unknown field `name`"},
        {"zone in capitals", "[jobs.a]\ncmd = \"x\"\ntz = \"UTC\"\n", "parsing {path}", "unknown variant `UTC`"},
        {"negative timeout", "[jobs.a]\ncmd = \"x\"\ntimeout_secs = -5\n", "parsing {path}", "expected u64"},
        {"fractional timeout", "[jobs.a]\ncmd = \"x\"\ntimeout_secs = 1.5\n", "parsing {path}", "invalid type"},
        {"number as cmd", "[jobs.a]\ncmd = 5\n", "parsing {path}", "invalid type: integer `5`"},
        {"date as cmd", "[jobs.a]\ncmd = 1979-05-27\n", "parsing {path}", "invalid type"},
        {"array of tables", "[[jobs]]\ncmd = \"x\"\n", "parsing {path}", "invalid type: array"},
        {"syntax", "[jobs.a\ncmd = \"x\"\n", "parsing {path}", "line 1"},
        {"overlap capital", "[jobs.a]\ncmd = \"x\"\noverlap = \"Skip\"\n",
         "job 'a': overlap must be \"skip\" or \"allow\", got \"Skip\"", ""},
        {"blank name", "[jobs.\" \"]\ncmd = \"x\"\n", "job name is empty", ""},
        {"blank cmd", "[jobs.a]\ncmd = \"   \"\n", "job 'a': cmd is empty", ""},
        {"bad cron", "[jobs.a]\ncmd = \"x\"\ncron = \"* * *\"\n",
         "job 'a': invalid cron '* * *': Invalid pattern: Pattern must consist of five or six fields (minute, hour, "
         "day, month, day of week, and optional second).",
         ""},
        {"empty cron", "[jobs.a]\ncmd = \"x\"\ncron = \"\"\n",
         "job 'a': invalid cron '': CronPattern cannot be an empty string.", ""},
        {"first in name order wins", "[jobs.b]\ncmd = \" \"\n[jobs.a]\ncmd = \"x\"\noverlap = \"no\"\n",
         "job 'a': overlap must be \"skip\" or \"allow\", got \"no\"", ""},
        {"not utf-8", "[jobs.a]\ncmd = \"\xff\"\n", "reading config {path}", "UTF-8"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto path = dir.write("jobs.toml", c.text);
        auto jobs = load_jobs(path);
        ASSERT_FALSE(jobs) << c.name;
        std::string top = c.top;
        if (auto pos = top.find("{path}"); pos != std::string::npos) top.replace(pos, 6, path.string());
        EXPECT_EQ(jobs.error().message, top) << c.name;
        if (c.cause.empty()) {
            EXPECT_EQ(error_chain(jobs.error()).size(), 1u) << c.name;
        } else {
            ASSERT_EQ(error_chain(jobs.error()).size(), 2u) << c.name;
            EXPECT_NE(error_chain(jobs.error())[1].find(c.cause), std::string::npos)
                << c.name << ": " << error_chain(jobs.error())[1];
        }
    }
}

TEST(JobsFile, SaveWritesDefaultsSparinglyAndReadsBackTheSameJobs) {
    TempDir dir;
    auto path = dir / "new" / "deeper" / "jobs.toml";
    JobRegistry jobs;
    jobs["plain"] = Job{.cmd = "echo \"quoted\" \\ back"};
    jobs["full name.with dots"] = Job{.cmd = "run\tit\n",
                                      .cron = "@daily",
                                      .tz = Zone::Utc,
                                      .workdir = "/tmp",
                                      .env = {{"KEY WITH SPACE", "v\"1"}, {"PATH", "/bin"}},
                                      .timeout_secs = 9,
                                      .overlap = "allow"};
    ASSERT_TRUE(save_jobs(path, jobs));
    EXPECT_FALSE(std::filesystem::exists(dir / "new" / "deeper" / "jobs.toml.tmp"));

    auto text = quorvane::testing::read_file(path);
    // A job with default values is written as cmd and overlap only.
    EXPECT_NE(text.find("[jobs.plain]\ncmd = \"echo \\\"quoted\\\" \\\\ back\"\noverlap = \"skip\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("tz = \"local\""), std::string::npos);

    auto back = load_jobs(path);
    ASSERT_TRUE(back) << joined(back.error());
    EXPECT_EQ(*back, jobs);

    ASSERT_TRUE(save_jobs(path, {}));
    auto empty = load_jobs(path);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// The file may hold secrets in `env`: a rewrite keeps the mode and owner the
// user gave it.
TEST(JobsFile, SaveKeepsTheFilesModeAndOwner) {
    const bool root = ::geteuid() == 0;
    const uid_t other = 65534;  // nobody: only root may hand a file to another user
    for (mode_t mode : {0600, 0640, 0664, 0400}) {
        TempDir dir;
        auto path = dir.write("jobs.toml", "[jobs.old]\ncmd = \"x\"\n");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(::chown(path.c_str(), other, other), 0);
        }

        ASSERT_TRUE(save_jobs(path, {{"new", Job{.cmd = "y", .env = {{"TOKEN", "secret"}}}}}));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        if (root) {
            EXPECT_EQ(st.st_uid, other);
            EXPECT_EQ(st.st_gid, other);
        }
        EXPECT_NE(quorvane::testing::read_file(path).find("[jobs.new]"), std::string::npos);
    }
}

TEST(JobsFile, SaveRefusesInvalidJobsAndUnwritableValuesWithoutTouchingTheFile) {
    TempDir dir;
    auto path = dir.write("jobs.toml", "[jobs.keep]\ncmd = \"x\"\n");

    JobRegistry bad{{"a", Job{.cmd = "x", .overlap = "sometimes"}}};
    auto refused = save_jobs(path, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "job 'a': overlap must be \"skip\" or \"allow\", got \"sometimes\"");

    JobRegistry huge{{"a", Job{.cmd = "x", .timeout_secs = 18446744073709551615ull}}};
    auto too_big = save_jobs(path, huge);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().message, "serializing jobs registry");
    EXPECT_EQ(quorvane::testing::read_file(path), "[jobs.keep]\ncmd = \"x\"\n");
}

TEST(JobsFile, SaveReportsTheFolderItCannotCreate) {
    TempDir dir;
    auto blocker = dir.write("file", "x");
    auto result = save_jobs(blocker / "sub" / "jobs.toml", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "creating " + (blocker / "sub").string());
}

TEST(JobsFile, SaveLeavesTheTemporaryFileWhenTheFinalMoveFails) {
    TempDir dir;
    // The target is a non-empty folder: rename over it fails.
    std::filesystem::create_directories(dir / "jobs.toml" / "inside");
    auto result = save_jobs(dir / "jobs.toml", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "replacing " + (dir / "jobs.toml").string());
    EXPECT_TRUE(std::filesystem::exists(dir / "jobs.toml.tmp"));
}

struct ValidateCase {
    std::string name;
    Job job;
    std::string error;
};

TEST(JobsFile, ValidateChecksInOrder) {
    const ValidateCase cases[] = {
        {"ok", Job{.cmd = "x"}, ""},
        {" \t", Job{.cmd = ""}, "job name is empty"},
        {"\u3000", Job{.cmd = "x"}, "job name is empty"},
        {"a", Job{.cmd = " \u00a0 "}, "job 'a': cmd is empty"},
        {"a", Job{.cmd = "x", .cron = "0 0 * * * *", .overlap = "bad"},
         "job 'a': invalid cron '0 0 * * * *': Invalid pattern: Pattern must consist of five fields, seconds are not "
         "allowed by configuration."},
        {"a", Job{.cmd = "x", .overlap = "Allow"}, "job 'a': overlap must be \"skip\" or \"allow\", got \"Allow\""},
    };
    for (const auto& c : cases) {
        auto r = validate_job(c.name, c.job);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

TEST(JobJson, WritesKeysInOrderWithDefaultsLeftOut) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    job_to_json(Job{.cmd = "x"}, out);
    EXPECT_EQ(out.dump(), R"({"cmd":"x","overlap":"skip"})");
    nlohmann::ordered_json full = nlohmann::ordered_json::object();
    job_to_json(Job{.cmd = "x",
                    .cron = "* * * * *",
                    .tz = Zone::Utc,
                    .workdir = "/w",
                    .env = {{"A", "1"}},
                    .timeout_secs = 5,
                    .overlap = "allow"},
                full);
    EXPECT_EQ(
        full.dump(),
        R"({"cmd":"x","cron":"* * * * *","tz":"utc","workdir":"/w","env":{"A":"1"},"timeout_secs":5,"overlap":"allow"})");
}

struct JsonCase {
    std::string body;
    bool ok;
    Error::Kind fault;  // Parse: not JSON; InvalidInput: not a job
    std::string message_part;
};

TEST(JobJson, ReadsStrictly) {
    using F = Error::Kind;
    const JsonCase cases[] = {
        {R"({"cmd":"x"})", true, F::InvalidInput, ""},
        {R"({"cmd":"x","cron":null,"workdir":null,"timeout_secs":null})", true, F::InvalidInput, ""},
        {R"({"cmd":"x","timeout_secs":18446744073709551615})", true, F::InvalidInput, ""},
        {R"({"cron":"* * * * *"})", false, F::InvalidInput, "missing field `cmd`"},
        {R"({"cmd":"x","name":"a"})", false, F::InvalidInput, "unknown field `name`"},
        {R"({"cmd":"x","cmd":"y"})", false, F::InvalidInput, "duplicate field `cmd`"},
        {R"({"cmd":5})", false, F::InvalidInput, "invalid type: integer `5`, expected a string"},
        {R"({"cmd":"x","tz":"UTC"})", false, F::InvalidInput, "unknown variant `UTC`"},
        {R"({"cmd":"x","tz":null})", false, F::InvalidInput, "invalid type: null"},
        {R"({"cmd":"x","overlap":null})", false, F::InvalidInput, "invalid type: null"},
        {R"({"cmd":"x","env":{"A":1}})", false, F::InvalidInput, "invalid type: integer `1`"},
        {R"({"cmd":"x","timeout_secs":-1})", false, F::InvalidInput, "expected u64"},
        {R"({"cmd":"x","timeout_secs":1.5})", false, F::InvalidInput, "invalid type: floating point"},
        {R"(["cmd"])", false, F::InvalidInput, "expected struct Job"},
        {R"({"cmd":"x"} trailing)", false, F::Parse, ""},
        {R"({"cmd":)", false, F::Parse, ""},
    };
    for (const auto& c : cases) {
        auto job = job_from_json_text(c.body);
        EXPECT_EQ(job.has_value(), c.ok) << c.body << (job ? "" : ": " + job.error().message);
        if (!job && !c.ok) {
            EXPECT_EQ(job.error().kind, c.fault) << c.body;
            EXPECT_NE(job.error().message.find(c.message_part), std::string::npos) << job.error().message;
        }
    }
}

}  // namespace
}  // namespace quorvane::radu
