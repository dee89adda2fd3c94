/*
 * Covers how a shell line that would not end by itself is recognized, detached with its output
 * sent to a log, and reported. A program and its arguments first become one text, which is then
 * tested against the known long-running shapes; a match yields a bash script that writes to a log
 * in a private per-user folder. The folder tests use the real file system and point the
 * environment at temporary paths. The final test covers the separate check for error lines in
 * output.
 */
#include <quorvane/agent_tools/shell/long_running.hpp>
#include <quorvane/agent_tools/shell/output_patterns.hpp>
#include <quorvane/base/child_process.hpp>
#include <quorvane/testing/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

TEST(LongRunning, ShapesOfCommandLines) {
    // Leading assignments, a cd before &&, exec and npx with -y do not hide the command behind
    // them. A line that already limits or detaches itself, by timeout, nohup, setsid, a trailing &
    // or docker's -d, is not long-running. Names match as whole words, so viter is not vite, and a
    // subcommand can change the verdict, as in vite build.
    const std::pair<const char*, bool> cases[] = {
        {"npm run dev", true},
        {"PORT=3000 npm start", true},
        {"npx vite", true},
        {"npx -y vite --port 5000", true},
        {"cd web && pnpm dev", true},
        {"tail -f app.log", true},
        {"tail -n20 -F app.log", true},
        {"tail -n 20 -f app.log", false},  // a bare option value ends the option run
        {"docker compose up", true},
        {"docker-compose up web", true},
        {"python3 -m http.server 8000", true},
        {"python manage.py runserver", true},
        {"exec uvicorn app:main", true},
        {"tsc -p . --watch", true},
        {"watch ls", true},
        {"journalctl -u x -f", true},
        {"vite", true},
        {"vite build", false},
        {"docker compose up -d", false},
        {"docker compose up --build --detach", false},
        {"npm run build", false},
        {"timeout 60 npm run dev", false},
        {"nohup npm run dev", false},
        {"setsid npm run dev", false},
        {"npm run dev &", false},
        {"npm run dev & disown", false},
        {"cd x; timeout 5 tail -f y", false},
        {"", false},
        {"   \t ", false},
        {"npm test", false},
        {"viter", false},
        {"Npm run dev", false},  // case matters
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(is_long_running(line), expected) << line;
}

TEST(LongRunning, CommandTextOfAProgramAndItsArguments) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string text;
    };
    // A shell with -c gives just its script and drops later arguments; cmd with /C or /c joins the
    // rest with spaces. Everything else is quoted word by word, with inner quotes doubled. That
    // includes bash with -c but no script, and Bash or CMD, since program names are matched by
    // case.
    const Case cases[] = {
        {"bash", {"-lc", "npm run dev"}, "npm run dev"},
        {"sh", {"-c", "a | b", "ignored"}, "a | b"},
        {"zsh", {"-c", "x"}, "x"},
        {"bash", {"-c"}, R"("bash" "-c")"},
        {"Bash", {"-c", "x"}, R"("Bash" "-c" "x")"},
        {"cmd", {"/C", "npm", "run", "dev"}, "npm run dev"},
        {"cmd.exe", {"/c", "x"}, "x"},
        {"CMD", {"/C", "npm", "run", "dev"}, R"("CMD" "/C" "npm" "run" "dev")"},
        {"npm", {"run", "dev"}, R"("npm" "run" "dev")"},
        {"echo", {"say \"hi\""}, R"("echo" "say ""hi""")"},
    };
    for (const auto& c : cases) EXPECT_EQ(command_text(c.program, c.args), c.text) << c.program;
    // The quoted form does not match the long-running shapes, so npm with separate arguments is
    // left alone, while the same words behind cmd /C are recognized.
    EXPECT_FALSE(is_long_running(command_text("npm", {"run", "dev"})));
    EXPECT_TRUE(is_long_running(command_text("cmd", {"/C", "npm", "run", "dev"})));
}

TEST(LongRunning, LogNamesAndQuoting) {
    // Each run of characters other than ASCII letters and digits becomes one dash, and dashes at
    // the ends are dropped. So "ä tail -f /var/log/x.log" gives tail-f-var-log-x-log, and a line
    // with nothing left gives cmd.
    EXPECT_EQ(background_log_name("npm run dev", 1700000000123), "1700000000123-npm-run-dev.log");
    EXPECT_EQ(background_log_name("&& ;; ||", 5), "5-cmd.log");
    EXPECT_EQ(background_log_name("ä tail -f /var/log/x.log", 5), "5-tail-f-var-log-x-log.log");
    const std::string long_line(100, 'a');
    // The word part is cut to 40 characters, which bounds the file name however long the line is.
    EXPECT_EQ(background_log_name(long_line, 1), "1-" + std::string(40, 'a') + ".log");
    // A single-quoted shell string cannot contain a quote, so each one closes the string, adds an
    // escaped quote and opens it again.
    EXPECT_EQ(sh_single_quote("it's"), R"('it'\''s')");

    // The line is quoted once more as the argument of bash -c. set -m turns on job control, which
    // puts the background job into a process group of its own.
    const std::string script = wrap_background_sh("echo 'hi'", "/run/user/1/quorvane-bg/1-echo-hi.log");
    EXPECT_TRUE(script.starts_with(
        "log='/run/user/1/quorvane-bg/1-echo-hi.log'; set -m; nohup bash -c 'echo '\\''hi'\\''' > \"$log\""))
        << script;
    // $pid and $log stay as text here; the shell fills them in when the script runs.
    EXPECT_NE(script.find("[quorvane] long-running command detached so the turn does not hang — pid $pid, still "
                          "running. Output: $log (read it with tail; stop it with kill $pid)."),
              std::string::npos);
    EXPECT_NE(script.find("[quorvane] command exited within 1s — its output:"), std::string::npos);
}

TEST(LongRunning, TheWrapperRunsTheLineAndReportsItsEnd) {
    TempDir dir;
    const stdfs::path log = dir.path() / "it.log";
    // The line ends at once with status 3, so the wrapper prints the notice and then the log. The
    // log itself holds only what the line printed.
    auto ran = base::run_command({"bash", "-c", wrap_background_sh("echo 'quoted ok'; exit 3", log)});
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->stdout_text, "[quorvane] command exited within 1s — its output:\nquoted ok\n");
    EXPECT_EQ(ran->stderr_text, "");
    EXPECT_EQ(dir.read("it.log"), "quoted ok\n");
}

class BackgroundDir : public ::testing::Test {
protected:
    // TMPDIR points here or below in these tests, so the real temporary folder is not touched.
    TempDir base_;
};

TEST_F(BackgroundDir, PrivateRuntimeFolderFirst) {
    const stdfs::path runtime = base_.path() / "runtime";
    // The mode is set explicitly because the one from creation depends on the umask, and a runtime
    // folder open to others would be passed over.
    stdfs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
    // This folder does not exist, so the call can succeed only through the runtime folder.
    ScopedEnv tmp("TMPDIR", (base_.path() / "tmp").string());
    auto dir = background_log_dir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, runtime / "quorvane-bg");
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(BackgroundDir, OtherwiseAPerUserFolderInTheTemporaryFolder) {
    const stdfs::path open_runtime = base_.path() / "open";
    stdfs::create_directory(open_runtime);
    ::chmod(open_runtime.c_str(), 0777);
    const stdfs::path expected = base_.path() / ("quorvane-bg-" + std::to_string(::geteuid()));
    // Three reasons to pass over the runtime folder: it is unset, open to others, or a relative
    // path. The second and third rounds find the folder from the first already there and must
    // accept it.
    for (const std::optional<std::string>& runtime :
         {std::optional<std::string>(), std::optional<std::string>(open_runtime.string()),
          std::optional<std::string>("relative")}) {
        ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
        ScopedEnv tmp("TMPDIR", base_.path().string());
        auto dir = background_log_dir();
        ASSERT_TRUE(dir) << dir.error().message;
        EXPECT_EQ(*dir, expected);
    }
    // A folder left open to others is closed again.
    ::chmod(expected.c_str(), 0777);
    ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp("TMPDIR", base_.path().string());
    // Called for its effect on the existing folder, whose mode must go from 0777 back to 0700.
    ASSERT_TRUE(background_log_dir());
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(BackgroundDir, RefusesALinkOrAFileInItsPlace) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp("TMPDIR", base_.path().string());
    const stdfs::path place = base_.path() / ("quorvane-bg-" + std::to_string(::geteuid()));
    TempDir elsewhere;
    // The link leads to a real folder of the same user and is still refused, so the entry itself
    // is judged, not its target.
    stdfs::create_directory_symlink(elsewhere.path(), place);
    auto dir = background_log_dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message, place.string() + " is not a folder of this user");
    // Removes the link and not its target, which frees the name for the plain file.
    stdfs::remove(place);
    base_.write(place.filename().string(), "file");
    EXPECT_FALSE(background_log_dir());
}

TEST(DetachIfLongRunning, ReplacesOnlyLongRunningLines) {
    TempDir runtime;
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().string());
    ::chmod(runtime.path().c_str(), 0700);
    // Two layers: the outer result tells whether the check worked, and an empty optional inside it
    // means the command runs as given.
    auto kept = detach_if_long_running("npm", {"run", "build"});
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->has_value());
    auto detached = detach_if_long_running("bash", {"-lc", "npm run dev"});
    ASSERT_TRUE(detached);
    ASSERT_TRUE(detached->has_value());
    EXPECT_EQ((*detached)->program, "bash");
    ASSERT_EQ((*detached)->args.size(), 2u);
    EXPECT_EQ((*detached)->args[0], "-c");
    // The number at the front of the log name is not known here, so the folder and the end of the
    // name are matched separately.
    EXPECT_NE((*detached)->args[1].find("log='" + (runtime.path() / "quorvane-bg").string() + "/"), std::string::npos);
    EXPECT_NE((*detached)->args[1].find("-npm-run-dev.log'"), std::string::npos);
}

TEST(OutputPatterns, ErrorLines) {
    // The word error is neither enough nor required: a count of zero is no error, while FAIL and
    // Module not found are errors without it.
    const std::pair<const char*, bool> cases[] = {
        {"error TS2322: Type mismatch", true},
        {"src/a.ts(3,4): error TS2322: nope", true},
        {"npm ERR! missing script: dev", true},
        {"thread 'main' panicked at src/main.rs:2:5", true},
        {"Traceback (most recent call last):", true},
        {"Error: listen EADDRINUSE: address already in use", true},
        {"TypeError: x is not a function", true},
        {"✖ 0 errors, 2 warnings", false},
        {"Found 0 errors.", false},
        {"errors: 0", false},
        {"compiled successfully", false},
        {"FAIL src/a.test.ts", true},
        {"Module not found: Can't resolve './x'", true},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(is_error_line(line), expected) << line;
}

}  // namespace
}  // namespace quorvane::agent_tools
