// The remote request helpers and the memory service client against a
// loopback stand-in of the service.
#include "memory_service_support.hpp"

#include <quorvane/agent_tools/executor/percent_encode.hpp>
#include <quorvane/agent_tools/memory/memory_client.hpp>
#include <quorvane/agent_tools/remote/remote_request.hpp>

#include <gmock/gmock.h>

namespace quorvane::agent_tools {
namespace {

using quorvane::testing::FakeReply;
using test_support::MemoryService;
using ::testing::ElementsAre;

TEST(RemoteText, FormEncodingAndStatusPhrases) {
    // Form encoding, not path encoding: a space becomes +, the characters * - . _ stay, and ~ is
    // escaped. Text beyond ASCII is escaped byte by byte, so the two UTF-8 bytes of é give %C3%A9.
    EXPECT_EQ(form_encode("two words"), "two+words");
    EXPECT_EQ(form_encode("a/b?c#d&e=f"), "a%2Fb%3Fc%23d%26e%3Df");
    EXPECT_EQ(form_encode("*-._~+"), "*-._%7E%2B");
    EXPECT_EQ(form_encode("\xc3\xa9"), "%C3%A9");
    // Keys are encoded like values, and the pairs keep the order in which they are given.
    EXPECT_EQ(form_query({{"member_kind", "agent"}, {"member id", "x y"}}), "member_kind=agent&member+id=x+y");
    EXPECT_EQ(form_query({}), "");
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(502), "502 Bad Gateway");
    // A code without a known phrase still gives a full sentence, so error texts need no special
    // case for it.
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

using RemoteHelpers = MemoryService;

// No sign_in here, so each helper must stop before it connects. The six results share one
// sentence, without the caller's context text, and the empty request list shows that nothing was
// sent.
TEST_F(RemoteHelpers, WithoutCredentialsNothingIsSent) {
    const std::vector<Result<nlohmann::json>> results = {
        remote_get("list the tasks", "/api/v1/tasks"),
        remote_get_query("read the runs", "/api/v1/tasks/runs", {{"limit", "20"}}),
        remote_get_after_seq("read the run's record", "/api/v1/tasks/runs/r/events", "0", "50"),
        remote_get_member_page("channel read", "/api/v1/channels/inbox", "a1", "5"),
        remote_post_json("mark read", "/api/v1/channels/seen", nlohmann::json::object()),
        remote_put_json("join the shared channel", "/api/v1/channels/members", nlohmann::json::object()),
    };
    for (const auto& result : results) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().display(), "Internal error: no stored credentials \u2014 sign in first");
    }
    EXPECT_TRUE(seen().empty());
}

TEST_F(RemoteHelpers, RequestFormQueryOrderTokenAndBody) {
    sign_in("tok-7");
    // The route key spells out the query, so the reply also depends on parameter order and
    // encoding: "two words" must arrive as two+words, between member_kind and limit.
    route_json("GET /api/v1/channels/inbox?member_kind=agent&member_id=two+words&limit=5", {{"messages", 1}});
    route_json("PUT /api/v1/channels/members", {1, 2});
    route_json("GET /api/v1/tasks/runs/r1/events?after_seq=3&limit=50", 7);

    EXPECT_EQ(remote_get_member_page("channel read", "/api/v1/channels/inbox", "two words", "5").value(),
              (nlohmann::json{{"messages", 1}}));
    EXPECT_EQ(remote_put_json("join", "/api/v1/channels/members", {{"b", 1}, {"a", 2}}).value(),
              nlohmann::json::array({1, 2}));  // an array comes back unchanged
    // A bare number is a valid answer too; the helpers do not insist on an object.
    EXPECT_EQ(remote_get_after_seq("rec", "/api/v1/tasks/runs/r1/events", "3", "50").value(), 7);

    const auto requests = seen();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) EXPECT_EQ(r.headers.get("Authorization"), "Bearer tok-7");
    EXPECT_EQ(requests[1].method, "PUT");
    // The keys were given as b, a but are sent as a, b, because the default object type of
    // nlohmann::json sorts its keys.
    EXPECT_EQ(requests[1].body, R"({"a":2,"b":1})");
    EXPECT_EQ(requests[1].headers.get("Content-Type"), "application/json");
}

TEST_F(RemoteHelpers, FailureSentences) {
    sign_in();
    // A text detail is used bare, and any other detail, even null, is printed as JSON. Without a
    // detail, or with a body that is not JSON, the status line stands in. A 200 that does not
    // parse is a failure as well, and its sentence leaves out the context text.
    struct Case {
        FakeReply reply;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {FakeReply::json(R"({"detail":"task gone"})", 409), "Internal error: ctx: task gone"},
        {FakeReply::json(R"({"detail":[{"loc":["x"],"msg":"bad"}]})", 422),
         R"(Internal error: ctx: [{"loc":["x"],"msg":"bad"}])"},
        {FakeReply::json(R"({"detail":null})", 400), "Internal error: ctx: null"},
        {FakeReply::text("<html>bad gateway</html>", 502), "Internal error: ctx: HTTP 502 Bad Gateway"},
        {FakeReply::json(R"({"error":"x"})", 599), "Internal error: ctx: HTTP 599 <unknown status code>"},
        {FakeReply::text("", 200), "Internal error: parse response: "},
        {FakeReply::text("not json", 200), "Internal error: parse response: "},
    };
    for (const Case& c : cases) {
        // Sets the same route again for each case, so each call gets the reply of its own row.
        route("POST /api/v1/x", {c.reply});
        const auto result = remote_post_json("ctx", "/api/v1/x", nlohmann::json::object());
        ASSERT_FALSE(result.has_value()) << c.sentence;
        // Only the start is compared, since the JSON parser's own message follows "parse response:
        // ".
        EXPECT_TRUE(result.error().display().starts_with(c.sentence)) << result.error().display();
        EXPECT_EQ(result.error().kind, Error::Kind::Internal);
    }
}

using MemoryClient = MemoryService;

TEST_F(MemoryClient, StatusRulesPerMethod) {
    sign_in();
    // A 404 on GET is no error: nothing.
    auto nothing = memory_get(kMemoryPrefix, "/agents/a1");
    // Two layers again: the call succeeded, and the empty optional inside says that nothing was
    // found. Callers have to check both.
    ASSERT_TRUE(nothing.has_value()) << nothing.error().display();
    EXPECT_FALSE(nothing->has_value());

    // POST and DELETE name the method and the full URL.
    const auto post = memory_post("/agents/a1/memories", nlohmann::json::object());
    // The path has no route, so the service answers 404 as it did for the GET, but here that is an
    // error.
    ASSERT_FALSE(post.has_value());
    EXPECT_EQ(post.error().display(),
              "Internal error: POST " + url("/api/v1/memory/agents/a1/memories") + ": HTTP 404 Not Found");
    // The detail is an object this time, and its message field supplies the sentence.
    route_json("DELETE /api/v1/memory/agents/a1/pins/p1", {{"detail", {{"message", "pin is locked"}}}}, 423);
    const auto del = delete_standing_order("a1", "p1");
    ASSERT_FALSE(del.has_value());
    EXPECT_EQ(del.error().display(),
              "Internal error: DELETE " + url("/api/v1/memory/agents/a1/pins/p1") + ": pin is locked");
    // A 204 has no body, so success must not depend on parsing one.
    route("DELETE /api/v1/memory/agents/a1/pins/p2", {FakeReply::text("", 204)});
    EXPECT_TRUE(delete_standing_order("a1", "p2").has_value());

    // Only 404 is forgiven on GET; another failing status is an error with the service's detail.
    route_json("GET /api/v1/memory/agents/a2", {{"detail", "service down"}}, 503);
    const auto get = memory_get(kMemoryPrefix, "/agents/a2");
    ASSERT_FALSE(get.has_value());
    EXPECT_EQ(get.error().display(), "Internal error: GET " + url("/api/v1/memory/agents/a2") + ": service down");
}

TEST(ServiceError, DetailForms) {
    struct Case {
        std::string body;
        std::string sentence;
    };
    // Stricter than the remote helpers, which print a detail that is not text as JSON: here only a
    // text, or an object with a text message, is used. A detail of 42, a message of 5, a JSON
    // array and plain HTML all fall back to the status line.
    const Case cases[] = {
        {R"({"detail":"no such agent"})", "op: no such agent"},
        {R"({"detail":{"message":"quota reached","code":7}})", "op: quota reached"},
        {R"({"detail":{"message":5}})", "op: HTTP 503 Service Unavailable"},
        {R"({"detail":42})", "op: HTTP 503 Service Unavailable"},
        {R"(["detail"])", "op: HTTP 503 Service Unavailable"},
        {"<html/>", "op: HTTP 503 Service Unavailable"},
    };
    for (const Case& c : cases) {
        const Error error = service_error("op", 503, c.body);
        EXPECT_EQ(error.kind, Error::Kind::Internal);
        EXPECT_EQ(error.message, c.sentence) << c.body;
    }
}

TEST_F(MemoryClient, IdsAndNamesStayInsideTheirSegment) {
    sign_in();
    // Path encoding differs from form encoding: a space becomes %20, not +. The slash, question
    // mark and hash are escaped, so "a/..?x#y" remains one segment and its dots cannot climb to a
    // parent path.
    route_json("GET /api/v1/memory/agents/a%2F..%3Fx%23y/memories/my%20note%2Fpart", {{"name", "n"}});
    EXPECT_TRUE(fetch_memory("a/..?x#y", "my note/part").has_value());

    // The unrouted 404 arrives as nothing, and fetch_memory turns that into an Invalid argument
    // quoting the name as the caller wrote it, not in encoded form.
    const auto missing = fetch_memory("a1", "my note");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(),
              "Invalid argument: no memory named \"my note\" \u2014 use the exact [name] label from your agent-memory "
              "block");
    // The same 404 counts as an internal error here, because a missing pins list is not blamed on
    // the caller's input.
    const auto pins = get_standing_orders("a1");
    ASSERT_FALSE(pins.has_value());
    EXPECT_EQ(pins.error().display(), "Internal error: pins endpoint returned nothing");
    // Exact and in order, so an extra or repeated request would fail as well.
    EXPECT_THAT(seen_lines(),
                ElementsAre("GET /api/v1/memory/agents/a%2F..%3Fx%23y/memories/my%20note%2Fpart",
                            "GET /api/v1/memory/agents/a1/memories/my%20note", "GET /api/v1/memory/agents/a1/pins"));
}

TEST_F(MemoryClient, MemorySwitchIsOnOnlyWhenBothSettingsSaySo) {
    // Without credentials the answer is off and no request is made; a failure gives off instead of
    // an error.
    EXPECT_FALSE(user_memory_setting());  // no credentials
    EXPECT_TRUE(seen().empty());
    sign_in();
    EXPECT_FALSE(user_memory_setting());  // 404
    struct Case {
        nlohmann::json answer;
        int status;
        bool on;
    };
    // On needs localOnly to be the boolean false and quorvane_memory the boolean true, both inside
    // settings. A missing localOnly does not count as false, the text "false" and the number 1 do
    // not count as booleans, and a fitting body with status 500 is still off.
    const Case cases[] = {
        {{{"settings", {{"localOnly", false}, {"quorvane_memory", true}}}}, 200, true},
        {{{"settings", {{"quorvane_memory", true}}}}, 200, false},
        {{{"settings", {{"localOnly", true}, {"quorvane_memory", true}}}}, 200, false},
        {{{"settings", {{"localOnly", "false"}, {"quorvane_memory", true}}}}, 200, false},
        {{{"settings", {{"localOnly", false}, {"quorvane_memory", 1}}}}, 200, false},
        {{{"settings", {{"localOnly", false}}}}, 200, false},
        {{{"localOnly", false}, {"quorvane_memory", true}}, 200, false},
        {{{"settings", {{"localOnly", false}, {"quorvane_memory", true}}}}, 500, false},
    };
    for (const Case& c : cases) {
        route_json("GET /api/v1/user-settings", c.answer, c.status);
        EXPECT_EQ(user_memory_setting(), c.on) << c.answer.dump() << " " << c.status;
    }
    // Damaged JSON under a 200 is off as well.
    route("GET /api/v1/user-settings", {FakeReply::text("{", 200)});
    EXPECT_FALSE(user_memory_setting());
}

TEST_F(MemoryClient, RegistryPicksThePathAndLabel) {
    const std::string own = root().string();
    const std::string folder = root().filename().string();
    // Without a registry the root stands for itself: its own path, and its folder name as label.
    EXPECT_EQ(registry_project_path(root()), own);  // no registry file
    EXPECT_EQ(registry_project_label(root()), folder);

    struct Case {
        std::string registry;
        std::string path;
        std::string label;
    };
    const nlohmann::json active = {{"path", "/elsewhere/app"}, {"label", "App"}, {"active", true}};
    // An entry for this root wins over the active one, which wins over the root's own path and
    // folder name. Path and label are chosen separately: in the third row the path is the root's
    // own, but its label 3 is not text, so App comes from the active entry. A path of 5, an active
    // flag given as text, an object in place of the project list and damaged JSON are passed over
    // without an error.
    const Case cases[] = {
        {nlohmann::json{{"projects", {active, {{"path", own}, {"label", "Mine"}}}}}.dump(), own, "Mine"},
        {nlohmann::json{{"projects", {{{"path", "/x"}, {"label", "X"}}, active}}}.dump(), "/elsewhere/app", "App"},
        // The own entry has no text label: the active one's label.
        {nlohmann::json{{"projects", {{{"path", own}, {"label", 3}}, active}}}.dump(), own, "App"},
        {nlohmann::json{{"projects", {{{"path", 5}, {"active", true}}}}}.dump(), own, folder},
        {nlohmann::json{{"projects", {{{"path", "/x"}, {"active", "true"}}}}}.dump(), own, folder},
        {nlohmann::json{{"projects", {{"path", own}}}}.dump(), own, folder},
        {"{ damaged", own, folder},
    };
    for (const Case& c : cases) {
        // Written anew for each row and read again by both calls, so no result carries over from
        // the row before.
        home_.write(".quorvane/projects.json", c.registry);
        EXPECT_EQ(registry_project_path(root()), c.path) << c.registry;
        EXPECT_EQ(registry_project_label(root()), c.label) << c.registry;
    }
    EXPECT_EQ(home_.read(".quorvane/projects.json"), "{ damaged");  // never rewritten

    // The root folder has no last part to use, so a fixed word stands in. A trailing slash does
    // not change the label.
    EXPECT_EQ(folder_label("/"), "studio");
    EXPECT_EQ(folder_label("/a/b/"), "b");
    EXPECT_EQ(folder_label("/a/b"), "b");
}

TEST_F(MemoryClient, ProjectLookup) {
    sign_in();
    // The whole absolute path travels as one query value, so its slashes are escaped too.
    const std::string lookup = "GET /api/v1/projects/lookup?workspace_path=" + percent_encode(root().string());
    // With no route yet the lookup gets a 404, which require_project_id turns into an error that
    // tells the user what to do.
    const auto none = require_project_id(root());
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().display(), "Internal error: no registered project for " + root().string() +
                                          " \u2014 open this folder as a project to use its memory");
    route_json(lookup, {{"id", 12}});
    // An id that is not text counts as no project: 12 is neither turned into "12" nor reported as
    // an error.
    EXPECT_EQ(lookup_project_id(root()).value(), std::nullopt);
    route_json(lookup, {{"id", "p/1"}});
    // The id comes back raw; it is encoded only when it becomes part of a path, as "p 1" does in
    // the next test.
    EXPECT_EQ(require_project_id(root()).value(), "p/1");
}

TEST_F(MemoryClient, WhichAgentsMemory) {
    // A context agent asked for its id: trimmed, no request.
    context_.agent_id = "  a1 ";
    // The id is already in the context, so this works before sign_in; other fields have to be
    // fetched from the service.
    EXPECT_EQ(resolve_agent_field(context_, "agent_id").value(), "a1");
    EXPECT_TRUE(seen().empty());

    sign_in();
    route_json("GET /api/v1/memory/agents/a1", {{"name", "  Scout  "}});
    // Values from the service are trimmed as well.
    EXPECT_EQ(resolve_agent_field(context_, "name").value(), "Scout");
    const std::string gone =
        "Invalid argument: the agent this conversation uses (a1) is not one of yours any more "
        "\u2014 pick its memory again in the model picker";
    // The agent exists, but its answer has no label. A missing field gives the same sentence as
    // the 404 for a2 below.
    EXPECT_EQ(resolve_agent_field(context_, "label").error().display(), gone);
    context_.agent_id = "a2";  // 404
    EXPECT_EQ(resolve_agent_field(context_, "name").error().display(),
              "Invalid argument: the agent this conversation uses (a2) is not one of yours any more \u2014 pick its "
              "memory again in the model picker");

    // The companion without an agent: refused at once.
    const std::size_t before = seen().size();
    // An id of blanks counts as no id; otherwise the agentless flag would not decide here.
    context_.agent_id = " ";
    context_.agentless = true;
    EXPECT_EQ(resolve_agent_field(context_, "agent_id").error().display(),
              "Invalid argument: this conversation has no agent, so it keeps no memory \u2014 the user can pick one "
              "in the model picker's Agent row");
    // The request count is unchanged, so the refusal comes before any lookup.
    EXPECT_EQ(seen().size(), before);

    // Otherwise the project's memory agent, resolved on every call.
    context_.agentless = false;
    // The label Shop is read from this registry entry and ends up in the body of the resolve
    // request.
    home_.write(".quorvane/projects.json",
                nlohmann::json{{"projects", {{{"path", root().string()}, {"label", "Shop"}}}}}.dump());
    // The space in the id makes the next route check its encoding as %20 in the path.
    route_json("GET /api/v1/projects/lookup?workspace_path=" + percent_encode(root().string()), {{"id", "p 1"}});
    // The replies are served in turn: the first call gets m9 with the blanks trimmed, the second
    // gets an empty id and is refused. A remembered first answer would make the second call
    // succeed.
    route("POST /api/v1/memory/projects/p%201/resolve",
          {FakeReply::json(R"({"agent":{"agent_id":" m9 "}})"), FakeReply::json(R"({"agent":{"agent_id":""}})")});
    EXPECT_EQ(resolve_agent_field(context_, "agent_id").value(), "m9");
    EXPECT_EQ(resolve_agent_field(context_, "agent_id").error().display(),
              "Invalid argument: this project keeps no memory \u2014 turn on Quorvane Memory for it to recall or "
              "carve");
    const auto requests = seen();
    // Guards the back() below, which must not be called on an empty list.
    ASSERT_GE(requests.size(), 2u);
    // The last request is the second resolve. Its body is parsed before the comparison, so key
    // order and spacing do not matter.
    EXPECT_EQ(nlohmann::json::parse(requests.back().body),
              (nlohmann::json{{"name", "Shop"},
                              {"description", "Project memory for Shop \u2014 grown by /sleep"},
                              {"origin", "studio"}}));
}

}  // namespace
}  // namespace quorvane::agent_tools
