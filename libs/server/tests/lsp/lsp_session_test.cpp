// The language-server bridge against a fake server (a Python script that
// speaks the framing and reports what it receives), through an in-process
// HTTP server and a real WebSocket client.
#include "quorvane/server/lsp/language_server.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "quorvane/base/log.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/net/router.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/net/websocket_client.hpp"
#include "quorvane/testing/note_listener.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::NoteListener;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// Run in the place of Node, with the script path and `--stdio` as its arguments, so the file has
// to be executable by itself.
const std::string kFake = std::string(QV_FIXTURES_DIR) + "/lsp/fake_language_server.py";

// Log lines of the lsp module, with a wait for one to appear.
class LspLog {
public:
    LspLog() : sink_(std::make_shared<Sink>()) {
        base::LogOptions options;
        // Debug level for the lsp module only, so that its debug lines reach the sink as well.
        options.filter = "info,quorvane_server::modules::lsp=debug";
        options.to_stderr = false;
        (void)base::init_logging(options);
        base::add_log_sink(sink_);
    }
    // Takes the sink out again, so that later tests do not log into it; each `LspLog` starts from
    // an empty list.
    ~LspLog() { base::remove_log_sink(sink_); }

    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(sink_->lines_mutex);
        // The condition is tested before the first wait, so a line logged earlier counts at once.
        // The lock is released while waiting, which lets the sink add lines; false means the time
        // ran out.
        return sink_->changed.wait_for(lock, timeout, [&] { return count_locked(text) > 0; });
    }
    std::size_t count(const std::string& text) {
        std::lock_guard lock(sink_->lines_mutex);
        return count_locked(text);
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        // Separate from the mutex `base_sink` holds around `sink_it_`: this one guards `lines` and
        // is the one the waiting test thread shares with the logging thread.
        std::mutex lines_mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            {
                std::lock_guard lock(lines_mutex);
                // Copies the text, because the payload is a view into memory that may be gone
                // after the call. It is the bare message, without time or level.
                lines.emplace_back(msg.payload.data(), msg.payload.size());
            }
            // Called after the inner block has released the lock, so a woken thread can take it
            // straight away.
            changed.notify_all();
        }
        void flush_() override {}
    };
    // The caller must hold `lines_mutex`, as both callers above do. A line counts once, however
    // often it contains the text.
    std::size_t count_locked(const std::string& text) {
        return std::count_if(sink_->lines.begin(), sink_->lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::shared_ptr<Sink> sink_;
};

// Runs the bridge behind a `/ws` route of a local server, with the fake reporting to `notes`. The
// order of the members matters: the listener needs the folder, the variable needs the listener's
// path, and `server` comes last so that it is destroyed first, while `program` and `dir`, which
// its route reads, still exist.
class LspSession : public ::testing::Test {
protected:
    TempDir dir;
    NoteListener notes{dir / "notes.sock"};
    ScopedEnv events{"FAKE_LSP_EVENTS", notes.path().string()};
    // Set so that the first note can prove the language server does not receive it: the test below
    // expects `token=absent`.
    ScopedEnv token{"QUORVANE_LOCAL_TOKEN", "secret-token"};
    LspLog log;
    std::string program = kFake;
    std::unique_ptr<net::Server> server;

    void SetUp() override {
        net::Router router;
        router.get("/ws", [this](net::Request& request) {
            // Built anew for each connection, so a test can change `program` after `SetUp()` as
            // long as it does so before `connect()`.
            LaunchSpec spec{program, {(dir / "cli.mjs").string(), "--stdio"}, dir.path()};
            return net::websocket_upgrade(request, run_language_server(std::move(spec)));
        });
        server = std::move(*net::Server::start(std::move(router)));
    }

    std::unique_ptr<net::WebSocketClient> connect() {
        auto client = net::WebSocketClient::connect("ws://127.0.0.1:" + std::to_string(server->port()) + "/ws");
        EXPECT_TRUE(client) << (client ? "" : client.error().message);
        // Null after a failed connection, which is already recorded as a failure, so callers check
        // the pointer before using it.
        return client ? std::move(*client) : nullptr;
    }
    // Takes the next note in order, so a test has to read them in the sequence the fake sends
    // them. The text for a timeout equals no expected note.
    std::string note() { return notes.next_line(10s).value_or("<no note>"); }
    // Waits for the socket's end and answers how it was closed.
    net::WebSocketClose closed_by_server(net::WebSocketClient& client) {
        auto message = client.receive(10s);
        EXPECT_FALSE(message) << "unexpected frame: " << (message ? message->data : "");
        // Code 0 is no valid WebSocket close code, so a socket still open cannot pass for a closed
        // one.
        return client.closed().value_or(net::WebSocketClose{0, "not closed"});
    }
};

TEST_F(LspSession, RelaysFramesBothWaysAndEndsTheServerPolitely) {
    auto client = connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(note(), "start token=absent args=" + (dir / "cli.mjs").string() + " --stdio cwd=" + dir.path().string());

    const std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
    ASSERT_TRUE(client->send_text(initialize));
    EXPECT_EQ(note(), "recv " + std::to_string(initialize.size()) + " " + initialize);
    auto answer = client->receive(10s);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->binary);
    EXPECT_EQ(answer->data, R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"hoverProvider":true}}})");

    ASSERT_TRUE(client->send_binary(R"({"b":"ü"})"));
    // A binary frame is passed on like a text frame. The body has 9 characters but 10 bytes, since
    // the ü takes two in UTF-8.
    EXPECT_EQ(note(), R"(recv 10 {"b":"ü"})");
    answer = client->receive(10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data, R"(got:{"b":"ü"})");

    // The client sends no shutdown of its own: the bridge does it when the socket closes, first
    // the request and then the exit notification, and the process ends with code 0.
    client->close();
    EXPECT_EQ(note(), "recv 76 " + std::string(kLspShutdownRequest));
    EXPECT_EQ(note(), "recv 47 " + std::string(kLspExitNotification));
    EXPECT_TRUE(notes.wait_end(10s));
    EXPECT_TRUE(log.wait_for("lsp: TypeScript server ended (exit code: 0)"));
}

TEST_F(LspSession, AServerThatEndsByItselfClosesTheSocket) {
    // Set before `connect()`, because the fake gets its mode from the environment it is started
    // with.
    ScopedEnv mode("FAKE_LSP_MODE", "exit-now");
    auto client = connect();
    ASSERT_TRUE(client);
    const auto close = closed_by_server(*client);
    EXPECT_EQ(close.code, kLspCloseCode);
    EXPECT_EQ(close.reason, "the language server stopped");
    EXPECT_TRUE(log.wait_for("lsp: TypeScript server ended (exit code: 3)"));
}

TEST_F(LspSession, AProgramThatCannotStart) {
    program = (dir / "no-such-node").string();
    auto client = connect();
    ASSERT_TRUE(client);
    const auto close = closed_by_server(*client);
    // The upgrade has succeeded by then, so the failure to start reaches the client as a close
    // code and reason and not as an HTTP error.
    EXPECT_EQ(close.code, kLspCloseCode);
    EXPECT_EQ(close.reason, "the language server could not start");
    // The match stops before the system's own error text, which differs between platforms.
    EXPECT_TRUE(log.wait_for("lsp: the TypeScript server could not start (" + program + "): "));
}

TEST_F(LspSession, OutputOverTheLimitStopsTheSession) {
    ScopedEnv mode("FAKE_LSP_MODE", "huge-header");
    auto client = connect();
    ASSERT_TRUE(client);
    const auto close = closed_by_server(*client);
    EXPECT_EQ(close.code, kLspCloseCode);
    // The client gets the same reason as for a server that ended by itself; the cause, one byte
    // over the limit, is only in the log.
    EXPECT_EQ(close.reason, "the language server stopped");
    EXPECT_TRUE(log.wait_for(
        "lsp: the TypeScript server's output could not be read: a 67108865-byte message is over the 67108864-byte limit"));
}

TEST_F(LspSession, LogsTheFirst200LinesOfErrorOutput) {
    ScopedEnv mode("FAKE_LSP_MODE", "stderr-500");
    auto client = connect();
    ASSERT_TRUE(client);
    // Waits for the closing line first, so that the counts below are taken once logging of this
    // output has stopped.
    ASSERT_TRUE(log.wait_for("lsp: TypeScript server: (further stderr not logged)"));
    EXPECT_EQ(log.count("lsp: TypeScript server: line "), 200u);
    // Numbering starts at 0, so the 200 logged lines are 0 to 199.
    EXPECT_EQ(log.count("lsp: TypeScript server: line 199"), 1u);
    EXPECT_EQ(log.count("lsp: TypeScript server: line 200"), 0u);
    // The rest is drained: the server goes on answering.
    ASSERT_TRUE(client->send_text("{}"));
    auto answer = client->receive(10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data, "got:{}");
}

TEST_F(LspSession, AServerThatIgnoresShutdownIsKilledWithItsGroup) {
    ScopedEnv mode("FAKE_LSP_MODE", "ignore-shutdown");
    auto client = connect();
    ASSERT_TRUE(client);
    // Proves that the process is running and takes its first note off the queue, so that the next
    // two are the shutdown messages.
    EXPECT_TRUE(note().starts_with("start "));
    client->close();
    EXPECT_EQ(note(), "recv 76 " + std::string(kLspShutdownRequest));
    EXPECT_EQ(note(), "recv 47 " + std::string(kLspExitNotification));
    // The server and the child it keeps both hold the report socket; its end
    // means both are gone.
    EXPECT_TRUE(notes.wait_end(4s));
    EXPECT_TRUE(log.wait_for("lsp: the TypeScript server did not end when asked, and was killed"));
}

}  // namespace
}  // namespace quorvane::server
