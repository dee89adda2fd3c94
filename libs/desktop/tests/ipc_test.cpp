// The page's calls over the app scheme: the origin check, routing, answers.
#include <gtest/gtest.h>

#include "quorvane/desktop/shell/ipc.hpp"

namespace quorvane::desktop {
namespace {

// Drives the page's calls through the handler without a real window or browser. The fixture joins
// a command host, the application context and a recording window to one handler, and its call
// helper sends a request, waits for the runtime to go idle and returns the answer. Window commands
// leave their trace in the recording window and emitted events in the event log, so tests can
// check effects as well as answers. A request is judged by its origin, by the key if the handler
// has one, and by the permission table before its command runs.
class RecordingWindow : public PlatformWindow {
public:
    bool is_fullscreen() override { return fullscreen; }
    bool is_maximized() override { return true; }
    void maximize() override { calls.push_back("maximize"); }
    void minimize() override { calls.push_back("minimize"); }
    void toggle_maximize() override { calls.push_back("toggle_maximize"); }
    void close() override { calls.push_back("close"); }
    // Changes the state that is_fullscreen reports and adds nothing to calls, so tests see its
    // effect by asking and not in the recorded list.
    void set_fullscreen(bool on) override { fullscreen = on; }
    void start_dragging() override { calls.push_back("start_dragging"); }
    Status start_resize_dragging(std::string_view d) override {
        calls.push_back("resize " + std::string(d));
        return {};
    }
    bool fullscreen = false;
    std::vector<std::string> calls;
};

// Stands in for the page and keeps each event as its name, a space and the payload's JSON text.
// Channel messages are dropped.
class EventLog : public PageLink {
public:
    void deliver_event(std::string_view name, const std::string& payload) override {
        events.push_back(std::string(name) + " " + payload);
    }
    void deliver_channel(std::uint64_t, const std::string&) override {}
    std::vector<std::string> events;
};

struct Ipc : ::testing::Test {
    // Members are set up in declaration order, whatever the order written here. The handler is
    // given the host, the context and the window, so it must stay declared after them.
    Ipc()
        : context(build_app_context(embedded_assets()).value()),
          handler(host, context, window, "http://localhost:5173") {
        // The command states have to be in the host before the first call.
        register_default_states(host.states());
        host.events().attach(log);
    }

    // The defaults describe a well-formed JSON call from the application's own page, so a test
    // names only what it changes.
    IpcResponse call(std::string command, std::optional<std::string> origin = std::string(kAppOrigin),
                     std::string body = "{}", std::string method = "POST",
                     std::string content_type = "application/json") {
        IpcRequest request;
        request.method = std::move(method);
        request.command = std::move(command);
        request.origin = std::move(origin);
        request.content_type = std::move(content_type);
        request.body.assign(body.begin(), body.end());
        std::optional<IpcResponse> answer;
        handler.handle(std::move(request), [&](IpcResponse r) { answer = std::move(r); });
        // The answer may come from a task on the runtime, and the callback writes to a local
        // variable. Waiting here makes sure it has been written before it is read and before the
        // function returns.
        host.runtime().wait_idle();
        EXPECT_TRUE(answer);
        return answer.value_or(IpcResponse{});
    }
    static std::string body(const IpcResponse& r) { return std::string(r.body.begin(), r.body.end()); }
    // Returns the first header with exactly this name, or "(none)", so a missing header shows up
    // as a plain mismatch.
    static std::string header(const IpcResponse& r, std::string_view name) {
        for (const auto& [n, v] : r.headers)
            if (n == name) return v;
        return "(none)";
    }

    CommandHost host;
    AppContext context;
    RecordingWindow window;
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    IpcHandler handler;
};

TEST_F(Ipc, OnlyTheAppsOwnPageReachesNativeCode) {
    // Two origins count as the page: the application's scheme and the extra one handed to the
    // handler's constructor. The answer names whichever of them asked, as a browser requires
    // before it lets the page read it.
    for (std::string origin : {"quorvane://localhost", "http://localhost:5173"}) {
        auto answer = call("local_token", origin);
        EXPECT_EQ(answer.status, 200) << origin;
        EXPECT_EQ(body(answer), "null");
        EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), origin);
    }
    // A request that names no origin (WebKit's no-cors POST from any frame) proves nothing.
    for (std::optional<std::string> origin :
         {std::optional<std::string>(), std::optional<std::string>("null"),
          std::optional<std::string>("http://127.0.0.1:5173"), std::optional<std::string>("http://evil.example"),
          std::optional<std::string>("quorvane://localhost.evil")}) {
        auto answer = call("save_download", origin, R"({"filename":"x.txt","bytesB64":"QUJD"})");
        EXPECT_EQ(answer.status, 400) << origin.value_or("none");
        EXPECT_EQ(body(answer), "\"Command save_download not allowed by ACL\"") << origin.value_or("none");
        // A refusal names the application's origin and not the caller's, so a foreign page's
        // browser won't hand it the answer.
        EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "quorvane://localhost");
        EXPECT_EQ(call("plugin:window|minimize", origin).status, 400);
    }
    // The refused minimize calls must not have reached the window; the status alone wouldn't show
    // that.
    EXPECT_TRUE(window.calls.empty());
    // A preflight is decided by origin alone: "x" is no known command, yet the allowed origin gets
    // 204 and the foreign one 403.
    EXPECT_EQ(call("x", "http://evil.example", "", "OPTIONS").status, 403);
    auto preflight = call("x", "http://localhost:5173", "", "OPTIONS");
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(header(preflight, "Access-Control-Allow-Origin"), "http://localhost:5173");
}

// With the window's key, only a request that carries it is the page's, and a
// refused request or one too large is answered from its headers alone.
TEST_F(Ipc, TheWindowsKeyProvesThePageBeforeAnyBodyIsRead) {
    // Shares the fixture's host, context and window but also demands a key, which the fixture's
    // own handler doesn't.
    IpcHandler keyed(host, context, window, "http://localhost:5173", "k3y");
    struct Case {
        std::optional<std::string> origin, key;
        std::optional<std::uint64_t> size;
        std::string expected;  // "" = goes on to the body
    };
    const std::string refused = "\"Command save_download not allowed by ACL\"";
    // Origin and key must both be right: the right key without an origin, or from a foreign one,
    // is refused. The key is compared whole, so "k3" and "k3yy" fail as a missing key does. A call
    // that doesn't state its size passes this stage, while one byte over the limit is turned away
    // with its own message.
    const Case cases[] = {
        {"quorvane://localhost", "k3y", 20, ""},
        {"http://localhost:5173", "k3y", std::nullopt, ""},
        {"quorvane://localhost", std::nullopt, 20, refused},
        {"quorvane://localhost", "k3", 20, refused},
        {"quorvane://localhost", "k3yy", 20, refused},
        {std::nullopt, "k3y", 20, refused},
        {"http://evil.example", "k3y", 20, refused},
        {"quorvane://localhost", "k3y", kMaxCallBody + 1, "\"the call's body is larger than 512 MiB\""},
    };
    for (const auto& c : cases) {
        IpcRequest request;
        request.method = "POST";
        request.command = "save_download";
        request.origin = c.origin;
        request.call_key = c.key;
        request.body_size = c.size;
        // The request has no body at this point, so the decision can rest only on what its headers
        // tell. No answer means the call may go on.
        const auto answer = keyed.screen(request);
        const std::string what = c.origin.value_or("none") + " " + c.key.value_or("none");
        if (c.expected.empty()) {
            EXPECT_FALSE(answer) << what;
        } else {
            ASSERT_TRUE(answer) << what;
            EXPECT_EQ(answer->status, 400) << what;
            EXPECT_EQ(body(*answer), c.expected) << what;
        }
    }
    // The preflight carries no key; it only lets the page's origins send one.
    IpcRequest preflight;
    preflight.method = "OPTIONS";
    preflight.origin = "http://localhost:5173";
    EXPECT_EQ(keyed.screen(preflight).value().status, 204);
}

TEST_F(Ipc, PlatformCommandsRunTheWindowTheEventsAndTheAppIdentity) {
    EXPECT_EQ(body(call("plugin:window|minimize")), "null");
    EXPECT_EQ(body(call("plugin:window|start_resize_dragging", std::string(kAppOrigin),
                        R"({"label":"main","value":"SouthEast"})")),
              "null");
    EXPECT_EQ(body(call("plugin:window|set_fullscreen", std::string(kAppOrigin), R"({"value":true})")), "null");
    EXPECT_EQ(body(call("plugin:window|is_fullscreen")), "true");
    // Only two entries are expected, in call order: setting fullscreen isn't recorded, and its
    // effect was read back just above.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"minimize", "resize SouthEast"}));
    EXPECT_EQ(body(call("plugin:app|name")), "\"Quorvane Studio\"");
    EXPECT_EQ(body(call("plugin:app|identifier")), "\"com.quorvane.studio\"");
    // Listening answers with the handler number the page sent, here 4.
    EXPECT_EQ(body(call("plugin:event|listen", std::string(kAppOrigin), R"({"event":"server-log","handler":4})")), "4");
    EXPECT_EQ(body(call("plugin:event|emit", std::string(kAppOrigin), R"({"event":"ping","payload":{"n":1}})")),
              "null");
    // The event reaches the attached log although only "server-log" was listened for, and its
    // payload arrives as compact JSON text.
    EXPECT_EQ(log->events, std::vector<std::string>{"ping {\"n\":1}"});
    // Granted but not served here.
    auto unserved = call("plugin:window|inner_size");
    EXPECT_EQ(unserved.status, 400);
    EXPECT_EQ(body(unserved), "\"Command plugin:window|inner_size not found\"");
    // The permission check comes before the lookup: a command without a grant is "not allowed",
    // while a granted one that nothing serves is "not found".
    EXPECT_EQ(body(call("plugin:window|set_title")), "\"Command plugin:window|set_title not allowed by ACL\"");
}

TEST_F(Ipc, AnswersAreJsonRawBytesOrAJsonStringFailure) {
    auto bad = call("composer_get_flow", std::string(kAppOrigin), "{}");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.content_type, "application/json");
    // Command names are case-sensitive. The main window passes the permission check with this
    // spelling, and the call fails only when the command is looked up.
    EXPECT_EQ(body(call("Local_token")), "\"Command Local_token not found\"");
    EXPECT_EQ(body(call("recorder_supported")), R"({"supported":true,"reason":null,"how":"webview"})");
    // Arguments are looked up by key, and a raw byte body has no keys, so the message names the
    // missing argument and the kind of body received.
    auto raw = call("open_external", std::string(kAppOrigin), "\x01\x02", "POST", "application/octet-stream");
    EXPECT_EQ(body(raw),
              "\"invalid args `url` for command `open_external`: command open_external expected a value "
              "for key url but the IPC call used a bytes payload\"");
    EXPECT_EQ(call("local_token", std::string(kAppOrigin), "{not json").status, 400);
    // The query stays part of the path, and a bare origin means "/". The host must match whole, so
    // "localhostx" gives nothing.
    EXPECT_EQ(app_path("quorvane://localhost/a/b?x").value_or("-"), "/a/b?x");
    EXPECT_EQ(app_path("quorvane://localhost").value_or("-"), "/");
    EXPECT_FALSE(app_path("quorvane://localhostx/a"));
    // The separators arrive percent-encoded, "%3A" for the colon and "%7C" for the bar, and must
    // be decoded before the name can match a grant. A path outside "/ipc/" is no call at all.
    EXPECT_EQ(ipc_command_name("/ipc/plugin%3Awindow%7Cminimize").value_or("-"), "plugin:window|minimize");
    EXPECT_FALSE(ipc_command_name("/assets/x.js"));
}

TEST(AssetResponse, NamesTheAppOriginAndSendsNoPolicy) {
    // An unknown path gets the main page with status 200, so the headers checked below are those
    // of a served page and not of an error.
    auto response = asset_response(embedded_assets(), "/no/such/page");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "text/html");
    bool allow = false;
    for (const auto& [name, value] : response.headers) {
        EXPECT_NE(name, "Content-Security-Policy");
        // Once found the flag stays true, so the header may stand anywhere in the list.
        allow = allow || (name == "Access-Control-Allow-Origin" && value == "quorvane://localhost");
    }
    EXPECT_TRUE(allow);
}

}  // namespace
}  // namespace quorvane::desktop
