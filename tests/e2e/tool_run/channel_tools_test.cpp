// quorvane_tool_run with the channel and whiteboard tools against the
// loopback stand-in of the remote service; conversation titles come from
// scripted doors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "remote_tool_run_support.hpp"

namespace quorvane::tool_run_test {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ChannelToolRun : public DoorsToolRun {
protected:
    ChannelToolRun() {
        sign_in();
        register_project("p1");
        // Etc zone names carry the opposite sign to the usual offset, so GMT-1 is +01:00 and a
        // message from 12:00 UTC must be shown as 13:00.
        extra_env_["TZ"] = "Etc/GMT-1";  // one hour east of UTC
    }
    // A shared-channel message from another agent. The sender's name is padded so that trimming
    // shows in the output, and the text is "m" plus the id, so m5 can be traced to message 5.
    static json message(int id, const std::string& channel, const std::string& created = "2025-01-02T12:00:00Z") {
        return {{"id", id},
                {"created_at", created},
                {"sender_kind", "agent"},
                {"sender_id", "b2"},
                {"sender_name", " Bee "},
                {"kind", "message"},
                {"priority", 50},
                {"payload", {{"text", "m" + std::to_string(id)}}},
                {"channel_type", "shared"},
                {"platform_id", channel}};
    }
};

TEST_F(ChannelToolRun, PostIntoTheConversationChannel) {
    // The confirmation text is built from this answer: its id, priority and channel type.
    route_json("POST /api/v1/channels/messages", {{"id", 41}, {"priority", 50}, {"channel_type", "conversation"}});
    const Outcome out =
        call({"--memory", "on", "--agent", "a1", "--conversation", "c1"}, "channel_post", {{"text", "  hello  "}});
    EXPECT_EQ(text_of(out), "posted #41 to this conversation's channel at priority 50");
    EXPECT_EQ(out.answer["data"]["id"], 41);
    const auto posts = seen("POST /api/v1/channels/messages");
    ASSERT_EQ(posts.size(), 1u);
    // Comparing the raw body pins the defaults (kind message, priority 50, no mentions) and the
    // trimmed text. Keys are in alphabetical order because that is how nlohmann::json stores
    // objects.
    EXPECT_EQ(posts[0].body,
              R"({"channel_type":"conversation","kind":"message","mentions":[],"payload":{"text":"hello"},)"
              R"("platform_id":"c1","priority":50,"project_id":"p1","sender_id":"a1","sender_kind":"agent"})");
    EXPECT_EQ(posts[0].headers.get("Authorization"), "Bearer tok-e2e");
}

TEST_F(ChannelToolRun, ArgumentsAreCheckedAfterTheChannelAndBeforeAnyPost) {
    // Arguments are not coerced: 50.5 and "50" are both refused as priorities, a lone string is
    // not taken as a list of tags, and kinds are case-sensitive. The last case has a valid kind
    // but lacks the id that a reply needs.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"text", "   "}}, "a non-empty \"text\" argument is required"},
        {{{"text", "x"}, {"priority", 0}}, "\"priority\" is a whole number from 1 to 100"},
        {{{"text", "x"}, {"priority", 101}}, "\"priority\" is a whole number from 1 to 100"},
        {{{"text", "x"}, {"priority", 50.5}}, "\"priority\" is a whole number from 1 to 100"},
        {{{"text", "x"}, {"priority", "50"}}, "\"priority\" is a whole number from 1 to 100"},
        {{{"text", "x"}, {"kind", "Reply"}}, "\"kind\" is one of: message, request, reply, alert, status"},
        {{{"text", "x"}, {"tags", {"a1", ""}}}, "\"tags\" is a list of agent ids"},
        {{{"text", "x"}, {"tags", "a1"}}, "\"tags\" is a list of agent ids"},
        {{{"text", "x"}, {"reply_to", 0}}, "\"reply_to\" is a message id"},
        {{{"text", "x"}, {"reply_to", "12"}}, "\"reply_to\" is a message id"},
        {{{"text", "x"}, {"kind", "reply"}}, "a reply needs \"reply_to\""},
    };
    for (const auto& [args, message] : cases) {
        EXPECT_EQ(error_of(call({"--memory", "on", "--agent", "a1", "--conversation", "c1"}, "channel_post", args)),
                  "Invalid argument: " + message)
            << args.dump();
    }
    // One check for the whole table: no refused set of arguments may have led to a post.
    EXPECT_TRUE(seen("POST /api/v1/channels/messages").empty());
}

TEST_F(ChannelToolRun, RepliesTagsAndTheProjectChannel) {
    // It is reply_to that selects this route, not the kind: the call below sends a request, and it
    // still goes to the replies of message 7.
    route_json("POST /api/v1/channels/messages/7/replies", {{"id", 12},
                                                            {"reply_to", 7},
                                                            {"priority", 60},
                                                            {"channel_type", "conversation"},
                                                            {"platform_id", "c1"},
                                                            {"mentions", {"a2"}}});
    // The confirmation reports what the service decided. The tool sent priority 50, the answer
    // says 60, and 60 is shown.
    EXPECT_EQ(text_of(call({"--memory", "on", "--agent", "a1", "--conversation", "c1"}, "channel_post",
                           {{"text", "x"}, {"kind", "request"}, {"reply_to", 7}, {"tags", {" a2 "}}})),
              "replied #12 to #7 in this conversation at priority 60, tagging 1 agent");
    // A reply names no channel or project in its body; the parent message is identified by the
    // path alone. The tag is trimmed from " a2 " to "a2".
    EXPECT_EQ(
        seen("POST /api/v1/channels/messages/7/replies").at(0).body,
        R"({"kind":"request","mentions":["a2"],"payload":{"text":"x"},"priority":50,"sender_id":"a1","sender_kind":"agent"})");

    // The answer leaves out the id and channel type, so the text falls back to #0 and "this
    // channel", while the structured data keeps a null id instead of a made-up zero.
    route_json("POST /api/v1/channels/messages", {{"priority", 50}});
    // Without a conversation or shared channel in the flags, the post goes to the project's
    // channel.
    const Outcome project = call({"--memory", "on", "--agent", "a1"}, "channel_post", {{"text", "y"}});
    EXPECT_EQ(text_of(project), "posted #0 to this channel's channel at priority 50");
    EXPECT_TRUE(project.answer["data"]["id"].is_null());
    const json body = json::parse(seen("POST /api/v1/channels/messages").at(0).body);
    EXPECT_EQ(body["channel_type"], "project");
    EXPECT_EQ(body["platform_id"], "p1");
    // For this channel the project id travels as platform_id. The key project_id must still be
    // present with a null value, since reading a missing key from a const json is not allowed.
    EXPECT_TRUE(body["project_id"].is_null());
}

// An agent has to be a member before it posts to the shared channel, so each post is preceded by a
// membership request.
TEST_F(ChannelToolRun, ASharedPostJoinsFirstAndAFailedJoinPostsNothing) {
    route_json("PUT /api/v1/channels/members", {{"ok", true}});
    route_json("POST /api/v1/channels/messages", {{"id", 3}, {"priority", 50}, {"channel_type", "shared"}});
    // A conversation flag is absent here; the shared channel given beside the task decides where
    // the post goes.
    const std::vector<std::string> flags = {"--memory", "on", "--agent",          "a1",
                                            "--task",   "t1", "--shared-channel", "s1"};
    EXPECT_EQ(text_of(call(flags, "channel_post", {{"text", "x"}})), "posted #3 to the shared channel at priority 50");
    const auto puts = seen("PUT /api/v1/channels/members");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(
        puts[0].body,
        R"({"channel_type":"shared","from_start":true,"member_id":"a1","member_kind":"agent","platform_id":"s1"})");
    EXPECT_EQ(json::parse(seen("POST /api/v1/channels/messages").at(0).body)["platform_id"], "s1");

    // The HTML page is not passed on to the reader: an error body that is not JSON is replaced by
    // the status code and its standard phrase.
    route("PUT /api/v1/channels/members", {FakeReply::text("<html><body>Bad Gateway</body></html>", 502)});
    EXPECT_EQ(error_of(call(flags, "channel_post", {{"text", "x"}})),
              "Internal error: join the shared channel: HTTP 502 Bad Gateway");
    // The single post is the one from the successful run above, so the failed join stopped the
    // second run before it sent anything.
    EXPECT_EQ(seen("POST /api/v1/channels/messages").size(), 1u);
}

TEST_F(ChannelToolRun, InboxMarksEachShownChannelOnceWithItsLatestId) {
    // Channel A appears twice, with ids 5 and 9, around one message from B. This shows that
    // markers are grouped by channel and not sent per message.
    json inbox = {message(5, "A"), message(7, "B"), message(9, "A")};
    // Only this message is flagged, which gives the "1 tagging you" in the heading.
    inbox[1]["mentioned"] = true;
    route_json("GET /api/v1/channels/inbox?member_kind=agent&member_id=a1&limit=3", inbox);
    route_json("POST /api/v1/channels/seen", {{"ok", true}});
    const std::string text = text_of(call({"--memory", "on", "--agent", "a1"}, "channel_read", {{"limit", 3}}));
    EXPECT_TRUE(
        text.starts_with("3 new on the channel network, 1 tagging you (oldest first; times are local, "
                         "+01:00):\n\n#5 \u00b7 2025-01-02 13:00 \u00b7 from Bee (b2) \u00b7 message \u00b7 "
                         "priority 50 \u00b7 in shared channel A\nm5"))
        << text;
    // Three messages came back for a limit of three. A full page may not be the last, so the
    // reader is told to call again.
    EXPECT_TRUE(text.ends_with("\n\nMore may be waiting: call channel_read again.")) << text;
    std::vector<json> markers;
    for (const auto& r : seen("POST /api/v1/channels/seen")) markers.push_back(json::parse(r.body));
    // A is marked once, at 9 rather than 5, and B at 7. A marker holds the last id seen in its
    // channel, so the highest id shown covers the earlier ones.
    EXPECT_THAT(markers, ElementsAre(json{{"channel_type", "shared"},
                                          {"last_seen_id", 9},
                                          {"member_id", "a1"},
                                          {"member_kind", "agent"},
                                          {"platform_id", "A"}},
                                     json{{"channel_type", "shared"},
                                          {"last_seen_id", 7},
                                          {"member_id", "a1"},
                                          {"member_kind", "agent"},
                                          {"platform_id", "B"}}));
}

TEST_F(ChannelToolRun, AFailedMarkerLeavesTheReadSuccessful) {
    // No limit is passed in the call, so the request carries the default of 20.
    route_json("GET /api/v1/channels/inbox?member_kind=agent&member_id=a1&limit=20", json::array({message(5, "A")}));
    // The messages have already been fetched when marking fails. The tool therefore still returns
    // them and adds a note that they will come again, instead of turning the read into an error.
    route("POST /api/v1/channels/seen", {FakeReply::text("", 503)});
    const std::string text = text_of(call({"--memory", "on", "--agent", "a1"}, "channel_read"));
    EXPECT_TRUE(
        text.ends_with("\n\n(Could not mark these read \u2014 they will come again: Internal error: mark "
                       "read: HTTP 503 Service Unavailable)"))
        << text;

    route_json("GET /api/v1/channels/inbox?member_kind=agent&member_id=a1&limit=20", json::array());
    EXPECT_EQ(text_of(call({"--memory", "on", "--agent", "a1"}, "channel_read")),
              "Nothing new on the channel network.");
    // The one request is the failed attempt above. An empty inbox has nothing to mark, so the
    // second read sends none.
    EXPECT_EQ(seen("POST /api/v1/channels/seen").size(), 1u);
}

TEST_F(ChannelToolRun, MessageBlocksTimesSendersAndCuts) {
    // The fraction of a second is dropped and the time is shifted like any other, to 13:00.
    json own = message(30, "c1", "2025-01-02T12:00:00.250");  // no offset: UTC
    own["channel_type"] = "conversation";
    own["sender_id"] = "a1";
    // Three ways to show a tag: a1 is the reader and becomes "you", x9 has no known name and
    // becomes "agent x9", and b2 is found in mention_names and becomes "Bee (b2)".
    own["mentions"] = {"a1", "x9", "b2"};
    own["mention_names"] = {{"b2", "Bee"}};
    // A time that cannot be parsed is still shown: the T becomes a space and the text is cut to 16
    // characters, the length of a normal date and time, which leaves "yesterday noon a".
    json other = message(29, "c2", "yesterdayTnoon and more");
    other["channel_type"] = "conversation";
    // 5000 characters but 5001 bytes, as the last letter takes two bytes in UTF-8. The cut notice
    // must say 5000, so lengths are counted in characters.
    other["payload"] = {{"text", std::string(4999, 'e') + "\u00e9"}};
    json user = message(28, "c3");
    user["channel_type"] = "conversation";
    user["sender_kind"] = "user";
    // With no "text" in the payload, the payload itself is printed as JSON.
    user["payload"] = {{"n", 1}};
    user["reply_to"] = 3;
    // The feed arrives newest first, 30, 29, 28, and is printed the other way round. Without a
    // shared channel in the flags, history covers the whole project, even though a conversation is
    // given.
    route_json("GET /api/v1/channels/feed?project_id=p1&limit=3", json{own, other, user});
    const stdfs::path file = doors_file({{"conversations.conversation_title", {{{"ok", "Other talk"}}}}});
    const std::string text =
        text_of(call({"--memory", "on", "--agent", "a1", "--conversation", "c1", "--doors", file.string()},
                     "channel_read", {{"history", true}, {"limit", 3}}));
    EXPECT_TRUE(
        text.starts_with("3 messages on this project's channel network \u2014 every agent's, read or not "
                         "(oldest first; times are local, +01:00):\n\n#28 \u00b7 2025-01-02 13:00 \u00b7 from "
                         "the user \u00b7 message to #3 \u00b7 priority 50 \u00b7 in another conversation, "
                         "\"Other talk\"\n{\"n\":1}\n\n#29 \u00b7 yesterday noon a \u00b7 from"))
        << text.substr(0, 400);
    // The accented letter lies beyond the cut, so just 4000 plain letters remain before the
    // notice.
    EXPECT_THAT(text, HasSubstr(std::string(4000, 'e') + " [\u2026cut at 4000 of 5000 characters]\n\n#30"));
    EXPECT_THAT(text, HasSubstr("#30 \u00b7 2025-01-02 13:00 \u00b7 from you \u00b7 message \u00b7 priority 50 \u00b7 "
                                "tags you, agent x9, Bee (b2) \u00b7 in this conversation\nm30"));
    // The page is full, so the text offers an older one. It starts before 28, the lowest id shown.
    EXPECT_TRUE(text.ends_with("\n\nOlder: channel_read with history: true and before_id: 28")) << text;
    // Titles are asked once per other conversation, never for the reader's own.
    EXPECT_EQ(calls().size(), 2u);
    // Looking through history must not move the read markers, or unread messages would vanish from
    // the inbox.
    EXPECT_TRUE(seen("POST /api/v1/channels/seen").empty());
}

TEST_F(ChannelToolRun, HistoryOfTheSharedChannelAndItsRefusals) {
    // With a shared channel in the flags, the feed is limited to that channel, and before_id is
    // added to the query only when given.
    route_json("GET /api/v1/channels/feed?channel_type=shared&platform_id=s1&limit=20&before_id=120", json::array());
    const std::vector<std::string> flags = {"--memory", "on", "--agent", "a1", "--shared-channel", "s1"};
    EXPECT_EQ(text_of(call(flags, "channel_read", {{"history", true}, {"before_id", 120}})),
              "Nothing before #120 in your task's shared channel.");
    // Reading history does not join the channel, unlike posting to it.
    EXPECT_TRUE(seen("PUT /api/v1/channels/members").empty());

    // The limit must be a whole number no greater than 50, and "true" as a string does not count
    // as a boolean. A before_id without history is refused, since the inbox is not paged by id.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"limit", 51}}, "\"limit\" is a whole number from 1 to 50"},
        {{{"limit", 2.5}}, "\"limit\" is a whole number from 1 to 50"},
        {{{"history", "true"}}, "\"history\" is true or false"},
        {{{"before_id", 5}}, "\"before_id\" pages back through the history: set \"history\": true"},
        {{{"before_id", 0}, {"history", true}}, "\"before_id\" is a message id"},
    };
    for (const auto& [args, sentence] : cases) {
        EXPECT_EQ(error_of(call(flags, "channel_read", args)), "Invalid argument: " + sentence) << args.dump();
    }
    // A successful status is not enough: the body must be a list. An object is reported as an
    // error with its JSON quoted.
    route("GET /api/v1/channels/feed?channel_type=shared&platform_id=s1&limit=20",
          {FakeReply::json(R"({"detail":"x"})", 200)});
    EXPECT_EQ(error_of(call(flags, "channel_read", {{"history", true}})),
              "Internal error: channel read: expected a list, got {\"detail\":\"x\"}");
    // Text that is not UTF-8 is a failed answer, not a crash.
    route("GET /api/v1/channels/feed?channel_type=shared&platform_id=s1&limit=20",
          {FakeReply::json("[{\"id\":1,\"payload\":{\"text\":\"\xff\xfe\"}}]", 200)});
    EXPECT_THAT(error_of(call(flags, "channel_read", {{"history", true}})),
                HasSubstr("Internal error: parse response: "));
}

TEST_F(ChannelToolRun, WhiteboardNotesAreSignedAndTimedLocally) {
    // The note is signed with the name from this lookup, not with the agent id from the flags.
    route_json("GET /api/v1/memory/agents/a1", {{"agent_id", "a1"}, {"name", "Scribe"}});
    route_json("POST /api/v1/whiteboard/notes", {{"author", "Scribe"}, {"created_at", "2025-01-02T12:00:00Z"}});
    EXPECT_EQ(text_of(call({"--memory", "on", "--agent", "a1"}, "write_whiteboard", {{"body", "  note  "}})),
              "on the board as Scribe (2025-01-02 13:00) \u2014 the crew reads it at their next door");
    EXPECT_EQ(seen("POST /api/v1/whiteboard/notes").at(0).body,
              R"({"author":"Scribe","body":"note","project_id":"p1"})");

    // An empty answer still counts as written. The name is known from the lookup, but the time
    // comes from the answer, so the parentheses stay empty.
    route_json("POST /api/v1/whiteboard/notes", json::object());
    EXPECT_EQ(text_of(call({"--memory", "on", "--agent", "a1"}, "write_whiteboard", {{"body", "n"}})),
              "on the board as Scribe () \u2014 the crew reads it at their next door");
    // A JSON error with a "detail" is reported in the service's own words, without the status. The
    // HTML answer further down has no such field and falls back to the status line.
    route("POST /api/v1/whiteboard/notes", {FakeReply::json(R"({"detail":"board is closed"})", 403)});
    EXPECT_EQ(error_of(call({"--memory", "on", "--agent", "a1"}, "write_whiteboard", {{"body", "n"}})),
              "Internal error: whiteboard write: board is closed");
    route("POST /api/v1/whiteboard/notes", {FakeReply::text("<html>oops</html>", 500)});
    EXPECT_EQ(error_of(call({"--memory", "on", "--agent", "a1"}, "write_whiteboard", {{"body", "n"}})),
              "Internal error: whiteboard write: HTTP 500 Internal Server Error");
    // A body of the wrong type gets the error for a missing one; the number is not turned into
    // text.
    EXPECT_EQ(error_of(call({"--memory", "on", "--agent", "a1"}, "write_whiteboard", {{"body", 42}})),
              "Invalid argument: a non-empty \"body\" argument is required");
}

}  // namespace
}  // namespace quorvane::tool_run_test
