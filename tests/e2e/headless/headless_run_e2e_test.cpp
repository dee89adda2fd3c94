// scripts/run without a display (no DISPLAY, no WAYLAND_DISPLAY): the server
// serves the built page at its own address and the script prints exactly one
// line, http://127.0.0.1:<port>/#token=<token>. The page's files pass without
// the token; every /api/ call still needs it (as a header, or a one-time
// ticket); the token is in no log, no page file and no command line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Reads the bytes unchanged, so the NUL-separated arguments of a /proc cmdline file stay
// searchable. A file that can't be opened gives an empty string, not an error.
std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file below `folder`, with its text.
std::vector<std::pair<fs::path, std::string>> files_below(const fs::path& folder) {
    // The error_code overloads keep a missing folder from throwing: the iterator starts out equal
    // to the end and the list comes back empty.
    std::vector<std::pair<fs::path, std::string>> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) out.emplace_back(it->path(), text_of(it->path()));
    }
    return out;
}

// Starts scripts/run on a fresh one-file project before the test body and ends its whole process
// group afterwards. Standard output is left for the test to read line by line, while a thread
// collects standard error.
class HeadlessRunE2e : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(outside.path() / "shop" / "src");
        // canonical() needs an existing path, so the folders are created first. The test later
        // compares this path as a string with the one the server reports, so symlinks in the
        // temporary path have to be resolved here.
        project = fs::canonical(outside.path() / "shop");
        std::ofstream(project / "src" / "main.py") << "def main():\n    return 1\n";

        base::SpawnOptions options;
        options.env = world.env();
        options.env["QUORVANE_LOCAL_TOKEN"] = std::nullopt;  // the server makes this boot's own
        options.env["DISPLAY"] = std::nullopt;
        options.env["WAYLAND_DISPLAY"] = std::nullopt;
        options.env["BUILD_DIR"] = std::string(QV_BUILD_DIR);
        options.stderr_mode = base::Stdio::Pipe;
        // Port 0 leaves the choice of a free port to the system, so the test learns the real one
        // only from the printed address.
        auto child = base::ChildProcess::spawn(
            {"bash", std::string(QV_SOURCE_DIR) + "/scripts/run", "--no-build", "--port", "0", project.string()},
            options);
        // A failure here skips the test body, but TearDown still runs, with `run` empty and no
        // thread started.
        ASSERT_TRUE(child) << child.error().message;
        run.emplace(std::move(*child));
        // Standard error is read on, so the script never blocks on a full pipe.
        errors = std::thread([this] {
            base::LineReader reader(std::move(run->stderr_pipe()));
            while (true) {
                auto line = reader.next_line(120s);
                // The outer result is empty on a failed read, the inner one at the end of the
                // stream; either ends the thread.
                if (!line || !*line) break;
                std::lock_guard lock(mutex);
                stderr_text += **line + "\n";
            }
        });
        stdout_reader.emplace(std::move(run->stdout_pipe()));
    }

    void TearDown() override {
        // The kill comes before the join because the reader thread ends once its pipe closes. The
        // signal goes to the group since processes started by the script can hold the same pipe
        // open.
        if (run && !run->reaped()) {
            (void)run->kill_group(SIGKILL);
            (void)run->wait();
        }
        // Destroying a std::thread that is still joinable terminates the program, so the join
        // can't be left out.
        if (errors.joinable()) errors.join();
    }

    // Returns a copy made under the lock, as the reader thread may still be appending while a
    // failure message is built.
    std::string stderr_copy() {
        std::lock_guard lock(mutex);
        return stderr_text;
    }

    World world;
    quorvane::testing::TempDir outside;
    fs::path project;
    // Optional because the child and its reader exist only once the spawn has succeeded.
    std::optional<base::ChildProcess> run;
    std::optional<base::LineReader> stdout_reader;
    std::thread errors;
    std::mutex mutex;
    std::string stderr_text;
};

TEST_F(HeadlessRunE2e, ServesThePageAndPrintsOneAddressWithTheTokenInItsFragmentOnly) {
    auto first = stdout_reader->next_line(180s);
    ASSERT_TRUE(first && *first) << "scripts/run printed no address; its standard error:\n" << stderr_copy();
    const std::string address = **first;
    std::smatch parts;
    // The task daemon's token rides beside the server's when the daemon started.
    const std::regex printed(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})(&tasks=[0-9a-f]{64})?)");
    ASSERT_TRUE(std::regex_match(address, parts, printed)) << address;
    const std::string port = parts[1];
    const std::string token = parts[2];
    const std::string page = "http://127.0.0.1:" + port;
    const std::string api = "http://localhost:" + port;

    net::ClientOptions options;
    // With redirects followed, the 308 checked below would be hidden behind the page it leads to.
    options.follow_redirects = false;
    net::HttpClient client(options);
    // A failed send is recorded as a test failure and yields a default response, so callers can
    // read the status and body without checking first.
    auto call = [&](const std::string& url, std::vector<std::pair<std::string, std::string>> headers = {},
                    std::string method = "GET") {
        net::ClientRequest request = net::ClientRequest::get(url);
        request.method = std::move(method);
        for (auto& [name, value] : headers) request.headers.set(name, value);
        auto answer = client.send(request);
        EXPECT_TRUE(answer) << url << ": " << (answer ? "" : answer.error().message);
        return answer ? *answer : net::ClientResponse{};
    };

    // The page's files, without the token.
    auto index = call(page + "/");
    ASSERT_EQ(index.status, 200) << index.body;
    EXPECT_EQ(index.headers.value_or("Content-Type", ""), "text/html; charset=utf-8");
    EXPECT_NE(index.body.find("window.__QUORVANE_API_BASE__ = \"" + api + "\";"), std::string::npos)
        << "the page calls the API under the other host of this machine";
    EXPECT_NE(index.body.find("/assets/main.js"), std::string::npos);
    auto script = call(page + "/assets/main.js", {{"Origin", page}});
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.headers.value_or("Content-Type", ""), "text/javascript; charset=utf-8");
    auto elsewhere = call(api + "/");
    EXPECT_EQ(elsewhere.status, 308) << "the page is served under its own host only";
    EXPECT_EQ(elsewhere.headers.value_or("Location", ""), page + "/");

    // Every /api/ call still needs the token, whoever serves the page.
    const struct {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    } guarded[] = {
        {"no token", {{"Origin", page}}, 403},
        {"a wrong token", {{"Origin", page}, {"x-quorvane-token", std::string(64, '0')}}, 403},
        {"a foreign page with the token", {{"Origin", "http://127.0.0.1:9"}, {"x-quorvane-token", token}}, 403},
        {"the page with the token", {{"Origin", page}, {"x-quorvane-token", token}}, 200},
        {"a plain caller with the token", {{"x-quorvane-token", token}}, 200},
    };
    // The rows show that the token is necessary but not sufficient: a foreign Origin is refused
    // even with the right token, while a request with no Origin passes with it.
    for (const auto& c : guarded) {
        auto answer = call(api + "/api/projects/active", c.headers);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    }
    // This call goes to the page's own host, and the body tells a missing token apart from other
    // reasons for a 403.
    EXPECT_EQ(call(page + "/api/projects/active", {{"Origin", page}}).body, "request carried no token");
    // The project may become active only after the address is printed, hence the polling. Parsing
    // without exceptions turns a body that isn't JSON into a non-object, which simply means
    // another try.
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            auto active =
                json::parse(call(api + "/api/projects/active", {{"x-quorvane-token", token}}).body, nullptr, false);
            return active.is_object() && active.value("path", "") == project.string();
        },
        60s))
        << "the page shows the project scripts/run opened";

    // Streams and sockets take a one-time ticket, as before.
    auto minted = call(api + "/api/local-ticket", {{"Origin", page}, {"x-quorvane-token", token}}, "POST");
    ASSERT_EQ(minted.status, 200) << minted.body;
    const std::string ticket = json::parse(minted.body)["ticket"];
    // The order matters: the first call spends the ticket, so the identical second one must be
    // refused. Neither carries the token header.
    EXPECT_EQ(call(api + "/api/projects/active?ticket=" + ticket, {{"Origin", page}}).status, 200);
    EXPECT_EQ(call(api + "/api/projects/active?ticket=" + ticket, {{"Origin", page}}).status, 403) << "spent";

    // The token is printed once, in the fragment, and nowhere else.
    for (const auto& [file, text] : files_below(world.data() / "logs"))
        EXPECT_EQ(text.find(token), std::string::npos) << file;
    EXPECT_EQ(index.body.find(token), std::string::npos);
    EXPECT_EQ(stderr_copy().find(token), std::string::npos) << stderr_copy();
    // Numeric names in /proc are processes; entries such as "meminfo" are skipped. This scan has
    // to run while the server is still up, and a process that exits meanwhile just reads as empty.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command = text_of(entry.path() / "cmdline");
        EXPECT_EQ(command.find(token), std::string::npos)
            << "process " << name << " carries the token in its command line";
    }

    // Nothing else is printed on standard output.
    ASSERT_TRUE(run->kill_group(SIGTERM));
    auto rest = stdout_reader->next_line(60s);
    EXPECT_TRUE(rest && !*rest) << "a second line: " << (rest && *rest ? **rest : std::string());
}

}  // namespace
}  // namespace quorvane::server::e2e
