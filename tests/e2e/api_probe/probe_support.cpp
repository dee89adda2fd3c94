/*
 * Runs the probe program as a child process and opens its database directly, so that tests see the
 * engine only from the outside. run_session sends a whole list of requests to a child that ends by
 * itself; ServedApi keeps one child for its lifetime, talks to it over stdin and stdout or over
 * HTTP, and ends it by closing its stdin. Failures to run, connect or open are reported through
 * gtest where they happen, and the functions that return a value then give back an empty one.
 */
#include "probe_support.hpp"

#include <gtest/gtest.h>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/sqlite.hpp"

namespace qv_api_probe {

namespace stdfs = std::filesystem;

// The copy is named after the fixture. Copying the same one twice into a folder throws, since
// existing files are not overwritten.
stdfs::path copy_fixture(const quorvane::testing::TempDir& dir, const std::string& name) {
    const stdfs::path project = dir.path() / name;
    stdfs::copy(stdfs::path(QV_FIXTURES_DIR) / "api" / name, project, stdfs::copy_options::recursive);
    return project;
}

SessionRun run_session(const stdfs::path& project, const std::vector<json>& requests) {
    std::string input;
    for (const auto& r : requests) input += r.dump() + "\n";
    quorvane::base::CommandOptions options;
    options.stdin_data = input;
    options.timeout = std::chrono::seconds(120);
    auto ran = quorvane::base::run_command({QV_API_PROBE_BIN, "session", project.string()}, options);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
    SessionRun run;
    if (!ran) return run;
    // A child that ended without an exit code counts as -1, so a comparison with 0 fails.
    run.exit_code = ran->status.code.value_or(-1);
    run.stderr_text = ran->stderr_text;
    std::size_t start = 0;
    const std::string& out = ran->stdout_text;
    while (start < out.size()) {
        const auto end = out.find('\n', start);
        run.answers.push_back(json::parse(out.substr(start, end - start)));
        // The last line may lack its line break. substr then takes the rest, and the loop has to
        // stop here: npos + 1 is 0 and would start it over from the beginning.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return run;
}

std::vector<std::vector<std::string>> query_db(const stdfs::path& db, const std::string& sql) {
    quorvane::base::OpenOptions options;
    // Looking at the data must not change it.
    options.read_only = true;
    options.wal = false;
    options.foreign_keys = false;
    auto conn = quorvane::base::Connection::open(db, options);
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().message);
    std::vector<std::vector<std::string>> rows;
    if (!conn) return rows;
    auto st = conn->prepare_uncached(sql);
    EXPECT_TRUE(st) << (st ? "" : st.error().message);
    if (!st) return rows;
    while (true) {
        auto more = st->step();
        if (!more || !*more) break;
        std::vector<std::string> row;
        for (int i = 0; i < st->column_count(); ++i) row.push_back(st->column_text(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Returns once the server has said where it listens. A constructor cannot use ASSERT, so each
// failure is an EXPECT and an early return that leaves base_url_ empty.
ServedApi::ServedApi(const stdfs::path& project, std::vector<std::string> extra_args, std::optional<stdfs::path> home)
    : client_(quorvane::net::ClientOptions{
          {std::chrono::seconds(10), std::chrono::seconds(60), {}}, "qv-test", false, false}) {
    std::vector<std::string> argv{QV_API_PROBE_BIN, "serve", project.string()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    quorvane::base::SpawnOptions options;
    // The pipe serves twice: ask writes its requests to it, and closing it tells the server to
    // end. The child's stderr shows up among the test's own output.
    options.stdin_mode = quorvane::base::Stdio::Pipe;
    options.stderr_mode = quorvane::base::Stdio::Inherit;
    if (home) options.env["HOME"] = home->string();
    auto child = quorvane::base::ChildProcess::spawn(argv, options);
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (!child) return;
    child_.emplace(std::move(*child));
    // The reader takes over the child's stdout, and the first line and all later answers go
    // through it, so nothing it has buffered is lost between them.
    lines_ = std::make_unique<quorvane::base::LineReader>(std::move(child_->stdout_pipe()));
    auto first = lines_->next_line(std::chrono::seconds(60));
    EXPECT_TRUE(first && *first) << "no first line";
    if (!first || !*first) return;
    const std::string prefix = "serving ";
    EXPECT_TRUE((*first)->starts_with(prefix)) << **first;
    if ((*first)->starts_with(prefix)) base_url_ = (*first)->substr(prefix.size());
}

ServedApi::~ServedApi() {
    if (!child_) return;
    child_->close_stdin();
    // Gives the server 30 seconds to end in its own time before its whole process group is killed.
    if (!child_->wait_for(std::chrono::seconds(30))) (void)child_->kill_group();
}

// One request line, one answer line. Answers carry nothing that ties them to a request, so each
// must be read before the next request is written.
json ServedApi::ask(const json& request) {
    if (!child_) return json();
    EXPECT_TRUE(child_->write_stdin(request.dump() + "\n"));
    auto line = lines_->next_line(std::chrono::seconds(60));
    EXPECT_TRUE(line && *line) << "no answer to " << request.dump();
    if (!line || !*line) return json();
    return json::parse(**line);
}

ServedApi::Answer ServedApi::http(const std::string& method, const std::string& path, const std::string& body,
                                  std::vector<std::pair<std::string, std::string>> headers) const {
    quorvane::net::ClientRequest request;
    request.method = method;
    request.url = base_url_ + path;
    request.body = body;
    for (auto& [name, value] : headers) request.headers.add(name, value);
    auto sent = client_.send(request);
    EXPECT_TRUE(sent) << method << " " << path << ": " << (sent ? "" : sent.error().message);
    // Only a request that got no answer at all ends here; a status such as 404 or 500 is an answer
    // like any other.
    if (!sent) return {};
    return Answer{sent->status, sent->headers, sent->body};
}

// For tests that change the data behind the engine's back. A failed ASSERT leaves only this
// function, not the test that called it.
void exec_db(const stdfs::path& db, const std::string& sql) {
    quorvane::base::OpenOptions options;
    options.foreign_keys = false;
    auto conn = quorvane::base::Connection::open(db, options);
    ASSERT_TRUE(conn) << conn.error().message;
    auto done = conn->exec(sql);
    ASSERT_TRUE(done) << done.error().message;
}

}  // namespace qv_api_probe
