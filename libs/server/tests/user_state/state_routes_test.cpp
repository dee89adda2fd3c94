// The UI-state, preference and system-job routes through the whole route stack.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/system_jobs/system_jobs.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/user_state/preferences.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

// The full listing of a store that holds no preferences, compared as text, so key order, spacing
// and number forms all count.
constexpr const char* kDefaults =
    R"({"editor.font-size":14,"editor.line-wrapping":true,"editor.tab-size":2,"graph3d.background-color":"#000000",)"
    R"("panels.left-width":224,"panels.right-width":288})";

// Builds a fresh in-memory store, event bus and router per test, so nothing stored or published
// carries over. Requests go straight into the router, with no socket involved.
class StateRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        set_local_token(LocalToken{testing::kTestToken, false});
        auto store = core::Store::open_in_memory();
        ASSERT_TRUE(store);
        // The store is moved into the state, so from here on tests reach it through `with_store`.
        // The nullopt leaves the state without an active project.
        state = make_app_state(AppStateParts{std::move(*store), "/p", std::nullopt, std::make_shared<core::EventBus>(),
                                             std::make_shared<const std::filesystem::path>("/h/projects.json")});
        router = build_router(*state);
        // Subscribing before the first request lets `published()` see what that request sends.
        events = state->events->subscribe();
    }

    // Passing `headers` replaces the default list instead of extending it, so a JSON write that
    // also names an origin has to repeat Content-Type.
    net::Response send(const std::string& method, const std::string& target, std::string body = {},
                       std::vector<std::pair<std::string, std::string>> headers = {
                           {"Content-Type", "application/json"}}) {
        net::Request request = testing::page_request(method, target, std::move(body));
        for (auto& [n, v] : headers) request.headers.add(n, v);
        return router.dispatch(request);
    }

    // The events published so far, as their JSON text.
    std::vector<std::string> published() {
        // Drains the receiver: events handed out here are gone, so a second call in the same test
        // reports just what was published in between.
        std::vector<std::string> out;
        for (auto r = events.try_recv(); r.is_event(); r = events.try_recv()) out.push_back(r.event->to_json_text());
        return out;
    }

    // Writes past the routes, which is how text that the PUT route would refuse, or would store in
    // another form, gets into the store.
    void store_raw(const std::string& key, const std::string& text) {
        ASSERT_TRUE(state->with_store([&](core::Store& s) { return s.set_ui_state(key, text); }));
    }

    // Declared before the router and the receiver and so destroyed after them, since both were
    // made from it.
    std::unique_ptr<AppState> state;
    net::Router router;
    core::EventReceiver events;
};

// ---- UI state ------------------------------------------------------------------

TEST_F(StateRoutes, UiStateReadsBackTheStoredFormOfWhatWasWritten) {
    struct Case {
        std::string key;
        std::string written;
        std::string read;
    };
    // Object members come back sorted by name at any depth and spacing is dropped, while array
    // order stays: `[3, 1, ...]` still starts with 3.
    const Case cases[] = {
        {"k", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {"theme.mode", R"("dark")", R"("dark")"},
        {"layout.list", "[3, 1, {\"z\": null, \"y\": [true]}]", R"([3,1,{"y":[true],"z":null}])"},
        {"nothing", "null", "null"},
        {"a/b c", "1.5", "1.5"},
    };
    for (const auto& c : cases) {
        // The slash has to travel as %2F, or it would split the key into two path segments. The
        // route decodes it, so the key is `a/b c` again.
        std::string path = "/api/ui-state/" + (c.key == "a/b c" ? std::string("a%2Fb%20c") : c.key);
        auto put = send("PUT", path, c.written);
        EXPECT_EQ(put.status, 200) << c.key;
        EXPECT_EQ(put.body, R"({"ok":true})");
        auto get = send("GET", path);
        EXPECT_EQ(get.status, 200);
        EXPECT_EQ(get.headers.get("Content-Type").value_or(""), "application/json");
        EXPECT_EQ(get.body, c.read) << c.key;
    }
    // The GET above can't settle this: a bare `dark` in the store is not JSON and would also be
    // answered as `"dark"`. Only the raw text tells the two apart.
    auto raw = state->with_store([](core::Store& s) { return s.get_ui_state("theme.mode"); });
    // Two layers to check: the store call worked, and the key has a value.
    ASSERT_TRUE(raw && *raw);
    EXPECT_EQ(**raw, R"("dark")") << "a JSON string is stored with its quotes";
    EXPECT_TRUE(published().empty()) << "UI state publishes nothing";
}

TEST_F(StateRoutes, UiStateAnswersNullForMissingKeysAndTextForStoredNonJson) {
    EXPECT_EQ(send("GET", "/api/ui-state/never").body, "null");
    // Text that does not parse is answered as a JSON string, so the reply is valid JSON whatever
    // the store holds.
    store_raw("legacy", "not json {");
    EXPECT_EQ(send("GET", "/api/ui-state/legacy").body, R"("not json {")");
    // This text does parse, so the reply is its compact form, without the outer spaces and the
    // newline.
    store_raw("padded", "  [1]\n");
    EXPECT_EQ(send("GET", "/api/ui-state/padded").body, "[1]");

    EXPECT_EQ(send("DELETE", "/api/ui-state/legacy").body, R"({"ok":true})");
    EXPECT_EQ(send("GET", "/api/ui-state/legacy").body, "null");
    // Deleting a key that was never stored succeeds, so a delete can be repeated.
    EXPECT_EQ(send("DELETE", "/api/ui-state/never").status, 200);
}

TEST_F(StateRoutes, UiStateRefusesBodiesTheJsonReaderRefusesAndStoresNothing) {
    struct Case {
        std::string content_type;
        std::string body;
        int status;
    };
    // The content type is refused even though the body `1` is valid JSON. `1 2` fails because a
    // body must be one value with nothing after it.
    const Case cases[] = {
        {"text/plain", "1", 415},
        {"application/json", "{nope", 400},
        {"application/json", "1 2", 400},
    };
    for (const auto& c : cases) {
        auto r = send("PUT", "/api/ui-state/refused", c.body, {{"Content-Type", c.content_type}});
        EXPECT_EQ(r.status, c.status) << c.body;
    }
    // The refused writes share one key, and none of their bodies is `null`, so a single read shows
    // that none was stored.
    EXPECT_EQ(send("GET", "/api/ui-state/refused").body, "null");
}

// ---- preferences ------------------------------------------------------------------

TEST_F(StateRoutes, AFreshStoreListsExactlyTheSixDefaults) {
    auto r = send("GET", "/api/preferences");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kDefaults);
}

TEST_F(StateRoutes, TheSchemaListsTheSixRowsWithMembersByName) {
    auto r = send("GET", "/api/preferences/schema");
    ASSERT_EQ(r.status, 200);
    auto rows = nlohmann::json::parse(r.body);
    ASSERT_EQ(rows.size(), 6u);
    // Rows do not follow key order: `editor.font-size` is first among the defaults but second
    // here. The number limits are written as decimals (`8.0`), the default as an integer.
    EXPECT_EQ(
        rows[1].dump(),
        R"({"category":"editor","default":14,"description":"Editor font size in pixels","key":"editor.font-size",)"
        R"("label":"Font Size","pref_type":{"max":32.0,"min":8.0,"step":1.0,"type":"number"}})");
    EXPECT_NE(r.body.find(R"("default":"#000000")"), std::string::npos);
    EXPECT_NE(r.body.find(R"("pref_type":{"type":"color"})"), std::string::npos);
}

TEST_F(StateRoutes, TheListingOverlaysStoredKeysWithADot) {
    // Four raw rows for four paths: a known key replaced, an unknown key with broken JSON read as
    // a string, a key without a dot left out, and an unknown key with valid JSON.
    store_raw("editor.font-size", "16");
    store_raw("custom.thing", "oops not json");
    store_raw("nodot", "1");
    store_raw("theme.accent", R"("#ff0000")");
    auto values = nlohmann::json::parse(send("GET", "/api/preferences").body);
    EXPECT_EQ(values["editor.font-size"], 16);
    EXPECT_EQ(values["custom.thing"], "oops not json");
    EXPECT_EQ(values["theme.accent"], "#ff0000");
    EXPECT_FALSE(values.contains("nodot"));
    // Six defaults plus `custom.thing` and `theme.accent` make 8; `editor.font-size` replaces a
    // default and `nodot` does not count.
    EXPECT_EQ(values.size(), 8u);
}

TEST_F(StateRoutes, OneKeyWritesAndDeletesPublishTheirChange) {
    auto put = send("PUT", "/api/preferences/editor.font-size", "16",
                    {{"Content-Type", "application/json"}, {"x-quorvane-origin", "window-2"}});
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.body, R"({"ok":true})");
    EXPECT_EQ(nlohmann::json::parse(send("GET", "/api/preferences").body)["editor.font-size"], 16);

    // Writing null stores a null; it does not remove the key. The listing at the end therefore
    // shows null for it, not the default 2.
    EXPECT_EQ(send("PUT", "/api/preferences/editor.tab-size", "null").status, 200);
    // The origin holds bytes outside ASCII. That does not fail the request; the event just carries
    // a null origin.
    EXPECT_EQ(send("DELETE", "/api/preferences/editor.font-size", {}, {{"x-quorvane-origin", "caf\xc3\xa9"}}).status,
              200);
    // A delete announces its change even when there was nothing to remove.
    EXPECT_EQ(send("DELETE", "/api/preferences/never.stored").status, 200);

    // Read once, after the four requests, so this also pins their order. A null write and a delete
    // give the same kind of event; the listing is what tells them apart.
    EXPECT_EQ(published(),
              (std::vector<std::string>{
                  R"({"type":"PreferenceChanged","payload":{"key":"editor.font-size","value":16,"origin":"window-2"}})",
                  R"({"type":"PreferenceChanged","payload":{"key":"editor.tab-size","value":null,"origin":null}})",
                  R"({"type":"PreferenceChanged","payload":{"key":"editor.font-size","value":null,"origin":null}})",
                  R"({"type":"PreferenceChanged","payload":{"key":"never.stored","value":null,"origin":null}})",
              }));
    auto values = nlohmann::json::parse(send("GET", "/api/preferences").body);
    // With its stored row gone, the key falls back to its default.
    EXPECT_EQ(values["editor.font-size"], 14);
    EXPECT_TRUE(values["editor.tab-size"].is_null());
}

TEST_F(StateRoutes, ManyKeysAreWrittenTogetherAndAnnouncedInKeyOrder) {
    // The body names `panels.left-width` first, yet `editor.layout` is announced first, and its
    // own members are sorted too. An empty origin header stays an empty string and does not turn
    // into null.
    auto r = send("PUT", "/api/preferences", R"({"panels.left-width":300,"editor.layout":{"b":1,"a":0}})",
                  {{"Content-Type", "application/json"}, {"x-quorvane-origin", ""}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(published(),
              (std::vector<std::string>{
                  R"({"type":"PreferenceChanged","payload":{"key":"editor.layout","value":{"a":0,"b":1},"origin":""}})",
                  R"({"type":"PreferenceChanged","payload":{"key":"panels.left-width","value":300,"origin":""}})",
              }));
    auto stored = state->with_store([](core::Store& s) { return s.get_ui_state("editor.layout"); });
    ASSERT_TRUE(stored && *stored);
    // The stored text has the same sorted form as the event's value.
    EXPECT_EQ(**stored, R"({"a":0,"b":1})");

    // An empty object is a valid write of no keys. The earlier `published()` emptied the receiver,
    // so an event seen here would come from this request.
    EXPECT_EQ(send("PUT", "/api/preferences", "{}").status, 200);
    EXPECT_TRUE(published().empty());
}

TEST_F(StateRoutes, RefusedPreferenceWritesStoreAndPublishNothing) {
    struct Case {
        std::string target;
        std::string content_type;
        std::string body;
        int status;
    };
    // The many-key route needs an object, so `[1]` and `16` parse but answer 422, although `16` is
    // a fine body for a single key. The last case shows the content type refusing a body that
    // would otherwise succeed.
    const Case cases[] = {
        {"/api/preferences/editor.font-size", "text/plain", "16", 415},
        {"/api/preferences/editor.font-size", "application/json", "{", 400},
        {"/api/preferences", "application/json", "[1]", 422},
        {"/api/preferences", "application/json", "16", 422},
        {"/api/preferences", "text/plain", "{}", 415},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send("PUT", c.target, c.body, {{"Content-Type", c.content_type}}).status, c.status) << c.body;
    }
    EXPECT_TRUE(published().empty());
    EXPECT_EQ(send("GET", "/api/preferences").body, kDefaults);
}

TEST(PreferenceOrigin, OnlyPrintableAsciiAndTabsMakeAnOrigin) {
    struct Case {
        std::optional<std::string> header;
        std::optional<std::string> origin;
    };
    // The accepted characters are space to `~` (0x20 to 0x7e) and the tab. One byte outside that
    // range, such as 0x7f or 0x07, voids the whole origin. A missing header gives no origin, an
    // empty one gives an empty origin.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"settings-window", "settings-window"},
        {"", ""},
        {"a\tb ~", "a\tb ~"},
        {"del\x7f", std::nullopt},
        {"caf\xc3\xa9", std::nullopt},
        {"bell\x07", std::nullopt},
    };
    for (const auto& c : cases) {
        net::Request request;
        // Spelled with capitals here and in lower case by the route tests: the header name is
        // matched without regard to case.
        if (c.header) request.headers.add("X-Quorvane-Origin", *c.header);
        EXPECT_EQ(preference_origin(request), c.origin) << c.header.value_or("(none)");
    }
}

// ---- system jobs ------------------------------------------------------------------

TEST_F(StateRoutes, PingAnswersTheTimeAndOtherNamesAreUnknown) {
    auto ping = send("POST", "/api/system-jobs/ping");
    EXPECT_EQ(ping.status, 200);
    // The ordered parser keeps the members as they were sent; the plain one would sort them and
    // hide a change of order.
    auto reply = nlohmann::ordered_json::parse(ping.body);
    std::vector<std::string> members;
    for (const auto& [k, v] : reply.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"at", "job", "ok"}));
    EXPECT_EQ(reply["job"], "ping");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_TRUE(reply["at"].get<std::string>().ends_with("Z"));

    // Job names are case-sensitive, and the reply repeats the name as the caller wrote it, after
    // percent-decoding.
    auto upper = send("POST", "/api/system-jobs/Ping");
    EXPECT_EQ(upper.status, 404);
    EXPECT_EQ(upper.body, R"({"error":"unknown system job: Ping"})");
    // Had the first request left the name held, this one would answer 409.
    EXPECT_EQ(send("POST", "/api/system-jobs/Ping").status, 404) << "a 404 leaves the name free";
    EXPECT_EQ(send("POST", "/api/system-jobs/a%20b").body, R"({"error":"unknown system job: a b"})");
    // The path exists but takes no GET, hence 405 and not 404.
    EXPECT_EQ(send("GET", "/api/system-jobs/ping").status, 405);
}

TEST(SystemJobs, ANameHeldByARunningRequestIsRefusedWithoutDisturbingIt) {
    // Plays the part of a running request by taking the name directly, with no second thread
    // needed.
    ASSERT_TRUE(begin_system_job("ping"));
    EXPECT_FALSE(begin_system_job("ping"));
    auto refused = run_system_job("ping");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, R"({"error":"system job already running: ping"})");
    // The refused run must not release a name it never obtained, or a third request could start
    // beside the first.
    EXPECT_FALSE(begin_system_job("ping")) << "the running request still holds the name";
    EXPECT_EQ(run_system_job("other").status, 404) << "other names are not refused";
    // The held names belong to no fixture or state object, so the test has to give its name back
    // before a run can succeed.
    end_system_job("ping");
    end_system_job("ping");  // a name not held is ignored
    EXPECT_EQ(run_system_job("ping").status, 200);
}

TEST(SystemJobs, TheTimeCarriesTheShortestExactFraction) {
    using namespace std::chrono;
    // 1,700,000,000 seconds after the epoch is 2023-11-14T22:13:20Z, a whole second, so a fraction
    // in the text comes from `extra` alone.
    const auto base = sys_seconds(seconds(1'700'000'000));
    struct Case {
        nanoseconds extra;
        std::string text;
    };
    // The fraction has 0, 3, 6 or 9 digits, the smallest group that loses nothing: 120 ms is
    // `.120`, not `.12`, and 1 ns needs all nine.
    const Case cases[] = {
        {nanoseconds(0), "2023-11-14T22:13:20Z"},
        {milliseconds(120), "2023-11-14T22:13:20.120Z"},
        {microseconds(123'456), "2023-11-14T22:13:20.123456Z"},
        {nanoseconds(123'456'789), "2023-11-14T22:13:20.123456789Z"},
        {nanoseconds(1), "2023-11-14T22:13:20.000000001Z"},
    };
    for (const auto& c : cases) {
        auto at = time_point_cast<system_clock::duration>(base + c.extra);
        EXPECT_EQ(system_job_time(at), c.text);
    }
}

}  // namespace
}  // namespace quorvane::server
