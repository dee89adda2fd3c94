// The message search, the reading of one message, the tool-call summary and
// the conversations door over conversations.db.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "conversation_test_support.hpp"
#include "quorvane/server/conversations/conversations_door.hpp"
#include "quorvane/server/conversations/message_search.hpp"
#include "quorvane/server/conversations/store.hpp"
#include "quorvane/server/conversations/tool_call_summary.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using conversation_testing::StoreTest;
using nlohmann::json;

// Leaves timestamp out of the message altogether when none is given, rather than storing null; the
// ranking tests rely on this for their undated messages.
json prompt(const std::string& id, const std::string& text, std::optional<std::int64_t> at = std::nullopt) {
    json m = {{"id", id}, {"kind", "user_prompt"}, {"text", text}};
    if (at) m["timestamp"] = *at;
    return m;
}

// An empty output is not written, so the rendering of such a call is its name and arguments alone,
// with no second line.
json tool_call(const std::string& id, const std::string& name, json input, std::string output = {}) {
    json m = {{"id", id}, {"kind", "tool_call"}, {"name", name}, {"input", std::move(input)}};
    if (!output.empty()) m["output"] = std::move(output);
    return m;
}

// Fixture that writes through save_conversation and reads back through search_messages, so each
// test covers the stored form of a message as well as the matching.
class MessageSearch : public StoreTest {
protected:
    // Saves under root unless `in` names another project. The ASSERT in here leaves only this
    // helper when a save fails; the calling test runs on and its own checks then fail too.
    void save(const std::string& id, const std::vector<json>& messages, json extra = json::object(),
              const fs::path* in = nullptr) {
        json body = {{"title", "title of " + id}, {"messages", messages}};
        // Top-level members of extra replace those built above, so a test can pass its own title.
        // update() accepts only an object, which is why the default is json::object() and not a
        // null value.
        body.update(extra);
        auto saved = save_conversation(in ? *in : root, id, input(body.dump()));
        ASSERT_TRUE(saved) << saved.error().message;
    }

    // Returns message ids in the order the search ranked them, so comparing with a vector checks
    // both the selection and the order.
    std::vector<std::string> found(const std::string& query, std::size_t limit = 20,
                                   std::optional<std::string_view> exclude = std::nullopt,
                                   const RememberedTools& remembered = {}) {
        auto hits = search_messages(root, query, exclude, limit, remembered);
        EXPECT_TRUE(hits) << hits.error().message;
        std::vector<std::string> ids;
        // EXPECT_TRUE does not return on failure, so the result is tested again before it is
        // dereferenced. A failed search gives an empty list, but the expectation above has already
        // failed the test.
        if (hits) {
            for (const auto& hit : *hits) ids.push_back(hit.message_id);
        }
        return ids;
    }
};

// The ideographic space U+3000 and the no-break space U+00A0 separate terms just as a tab does,
// and a repeated term is kept twice. Full lower-casing may lengthen a term: the single character İ
// becomes i followed by the combining dot U+0307.
TEST(MessageSearchTerms, SplitAtUnicodeWhiteSpaceAndLowerCasedInFull) {
    EXPECT_EQ(search_terms("  Alpha\u3000BETA\tbeta "), (std::vector<std::string>{"alpha", "beta", "beta"}));
    EXPECT_EQ(search_terms("ÄPFEL İstanbul"), (std::vector<std::string>{"äpfel", "i\u0307stanbul"}));
    EXPECT_TRUE(search_terms(" \u00a0\n").empty());
}

// A pattern may let too much through but must not lose a true match. SQLite's LIKE folds case for
// ASCII letters only, so ä becomes a wildcard; quotes and backslashes do too, because JSON text
// stores them escaped. A k becomes _ since the Kelvin sign U+212A also lower-cases to k.
// Neighbouring wildcards merge, so 日本 leaves just %, and a literal % or _ is escaped with a
// backslash.
TEST(MessageSearchTerms, LikePatternsHoldOnlyWhatTheStoredTextMatchesAlike) {
    const std::pair<std::string, std::string> cases[] = {
        {"alpha", "%alpha%"},    {"50%_off", "%50\\%\\_off%"},
        {"äpfel", "%pfel%"},     {"straße", "%stra%e%"},
        {"日本", "%"},           {"say\"hi\"", "%say%hi%"},
        {"c:\\dir", "%c:%dir%"}, {"read_file(x)", "%read\\_file%x%"},
        {"kernel", "%_ernel%"},  {"i\u0307stanbul", "%_%stanbul%"},
        {"100%", "%100\\%%"},
    };
    for (const auto& [term, pattern] : cases) EXPECT_EQ(term_like_pattern(term), pattern) << term;
}

// The kind is passed beside the payload, and without it even a payload with a good text yields
// nothing. The kept name read_file covers a call stored as Read, while the hit shows the name as
// it was stored.
TEST(MessageSearchParts, OnlyPromptsTurnsAndCountingToolCallsAreSearchable) {
    const RememberedTools remembered{"read_file"};
    // The payload is raw text rather than json so that a malformed one can be tried; empty parts
    // mean that the message cannot be searched.
    struct Case {
        const char* name;
        std::string payload;
        std::optional<std::string_view> kind;
        std::optional<MessageHitParts> parts;
    };
    const Case cases[] = {
        {"prompt", R"({"text":"hi"})", "user_prompt", MessageHitParts{"user", "hi", std::nullopt}},
        {"turn", R"({"text":"ok"})", "assistant_turn", MessageHitParts{"assistant", "ok", std::nullopt}},
        {"prompt without text", R"({"text":5})", "user_prompt", std::nullopt},
        {"not JSON", "{", "user_prompt", std::nullopt},
        {"other kind", R"({"text":"x"})", "run_start", std::nullopt},
        {"no kind", R"({"text":"x"})", std::nullopt, std::nullopt},
        {"remembered tool", R"({"name":"Read","input":{"path":"a"}})", "tool_call",
         MessageHitParts{"tool", R"(Read({"path":"a"}))", "Read"}},
        {"record-keeping tool", R"({"name":"carve_memory"})", "tool_call",
         MessageHitParts{"tool", "carve_memory()", "carve_memory"}},
        {"tool not remembered", R"({"name":"run_command","input":{"cmd":"ls"}})", "tool_call", std::nullopt},
        {"tool without name", R"({"input":{}})", "tool_call", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(message_hit_parts(c.payload, c.kind, remembered), c.parts) << c.name;
}

// Arguments come out in key order, so line stands before path. For a record-keeping tool the
// longest text argument moves to the second line, and on a tie the later key goes: of a "bb" and b
// "cc", b is moved and a stays in the parentheses.
TEST(ToolCallSummaries, NameArgumentsLongTextAndOutput) {
    struct Case {
        const char* name;
        json payload;
        std::optional<std::string> text;
    };
    // Dumped as the member k, these 500 letters make 508 characters, past the 400 allowed for
    // arguments. The cut is made before the parentheses are put around them, so the closing one
    // survives.
    const std::string long_args(500, 'a');
    const Case cases[] = {
        {"arguments and output",
         {{"name", " read_file "}, {"input", {{"path", "a"}, {"line", 3}}}, {"output", " text \n"}},
         "read_file({\"line\":3,\"path\":\"a\"})\ntext"},
        {"stdout of a JSON output",
         {{"name", "run_command"}, {"output", R"({"stdout":"done\n","code":0})"}},
         "run_command()\ndone"},
        {"empty input", {{"name", "x"}, {"input", json::object()}}, "x()"},
        {"input that is not an object", {{"name", "x"}, {"input", "text"}}, "x()"},
        {"record-keeping long text",
         {{"name", "mcp__quorvane__carve_memory"}, {"input", {{"a", "bb"}, {"b", "cc"}, {"tags", {"x"}}}}},
         "mcp__quorvane__carve_memory({\"a\":\"bb\",\"tags\":[\"x\"]})\ncc"},
        {"record-keeping with only the text",
         {{"name", "channel_post"}, {"input", {{"text", "hello"}}}},
         "channel_post()\nhello"},
        {"long arguments",
         {{"name", "x"}, {"input", {{"k", long_args}}}},
         "x(" + cut_text(json{{"k", long_args}}.dump(), 400) + ")"},
        {"blank name", {{"name", "  "}}, std::nullopt},
        {"name not text", {{"name", 3}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto summary = summarize_tool_call(c.payload);
        EXPECT_EQ(summary ? std::optional(summary->text) : std::nullopt, c.text) << c.name;
    }
    EXPECT_EQ(summarize_tool_call(json{{"name", " Read "}})->name, "Read");
    // The second argument limits the whole text, not only the arguments: "x()\n" and 50 letters
    // make 54 characters, cut here to 10.
    EXPECT_EQ(summarize_tool_call(json{{"name", "x"}, {"output", std::string(50, 'o')}}, 10)->text,
              cut_text("x()\n" + std::string(50, 'o'), 10));
}

// Every term must occur, so m5 is left out although it is the newest. m2 counts three occurrences
// and leads; m3, m1 and m4 count two each and follow by time, 300 before 100 before undated. The
// limit takes the top of this order, not the first rows found.
TEST_F(MessageSearch, MoreOccurrencesRankFirstThenTheNewestThenTheUndated) {
    save("c1", {prompt("m1", "alpha beta", 100), prompt("m2", "Alpha ALPHA beta", 50)});
    save("c2", {prompt("m3", "alpha beta", 300), prompt("m4", "beta alpha"), prompt("m5", "only alpha", 900)});
    EXPECT_EQ(found("alpha beta"), (std::vector<std::string>{"m2", "m3", "m1", "m4"}));
    EXPECT_EQ(found("alpha beta", 2), (std::vector<std::string>{"m2", "m3"}));
    EXPECT_EQ(found("BETA alpha", 20, "c1"), (std::vector<std::string>{"m3", "m4"}));
    EXPECT_EQ(found("aaa"), std::vector<std::string>{});
    EXPECT_EQ(found("alphaalpha"), std::vector<std::string>{});
}

// For the term aa, "aaaa" counts two and "aaa" one, which puts m1 first. The note of m3 holds
// three more, so counting over the raw payload would bring it to the top.
TEST_F(MessageSearch, CountsAreOfNonOverlappingOccurrencesInTheContentOnly) {
    save("c1", {prompt("m1", "aaaa"), prompt("m2", "aaa"),
                json{{"id", "m3"}, {"kind", "user_prompt"}, {"text", "none here"}, {"note", "aa aa aa"}}});
    auto hits = search_messages(root, "aa", std::nullopt, 20, {});
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->size(), 2u) << "a payload member outside the text does not count";
    EXPECT_EQ(hits->front().message_id, "m1");
}

// Quotes and backslashes are stored in their JSON escapes, so m2 is found only if the pattern
// allows for them. Taken as wildcards, the % and _ of the third term would also match "50 percent
// off".
TEST_F(MessageSearch, CaseAndEscapesOfTheStoredTextDoNotHideAHit) {
    save("c1", {prompt("m1", "Äpfel und BIRNEN"), prompt("m2", R"(say "hi" to C:\dir)"), prompt("m3", "50%_off"),
                prompt("m4", "50 percent off"), prompt("m5", "İstanbul"), prompt("m6", "\u212Aelvin")});
    EXPECT_EQ(found("äpfel birnen"), (std::vector<std::string>{"m1"}));
    EXPECT_EQ(found("ÄPFEL"), (std::vector<std::string>{"m1"}));
    EXPECT_EQ(found("\"hi\" c:\\dir"), (std::vector<std::string>{"m2"}));
    EXPECT_EQ(found("50%_off"), (std::vector<std::string>{"m3"}));
    EXPECT_EQ(found("İSTANBUL"), (std::vector<std::string>{"m5"}));
    EXPECT_EQ(found("kelvin"), (std::vector<std::string>{"m6"}));
}

// The home flag in model_selection hides the whole conversation. t3 needs no remembered set, t2
// appears once read_file is in it, and t1 stays out both times.
TEST_F(MessageSearch, HomeConversationsAndUncountedToolCallsAreNeverHits) {
    save("home", {prompt("h1", "secret plan")}, {{"model_selection", {{"home", true}}}});
    save("c1", {tool_call("t1", "run_command", {{"cmd", "secret plan"}}),
                tool_call("t2", "read_file", {{"path", "secret plan"}}),
                tool_call("t3", "carve_memory", {{"text", "secret plan"}})});
    EXPECT_EQ(found("secret plan"), (std::vector<std::string>{"t3"}));
    EXPECT_EQ(found("secret plan", 20, std::nullopt, {"read_file"}), (std::vector<std::string>{"t2", "t3"}));
    // A read follows the same rules as the search. The value() unwraps the result, so what is
    // tested is the optional inside: no error, only no such message.
    EXPECT_FALSE(read_message_hit(root, "h1", {}).value());
    EXPECT_FALSE(read_message_hit(root, "t1", {}).value());
    EXPECT_EQ(read_message_hit(root, "t3", {}).value()->role, "tool");
}

// Each row after m1 holds the word somewhere in its payload, yet lacks a text that is a string, a
// name that is a string, or a searchable kind. None of them may turn the search into an error.
TEST_F(MessageSearch, RowsThatAreNotSearchableArePassedOverQuietly) {
    save("c1", {prompt("m1", "zebra here"), json{{"id", "m2"}, {"kind", "user_prompt"}, {"text", {{"zebra", 1}}}},
                json{{"id", "m3"}, {"kind", "assistant_turn"}, {"note", "zebra"}},
                json{{"id", "m4"}, {"kind", "tool_call"}, {"name", {"carve_memory"}}, {"input", {{"t", "zebra"}}}},
                json{{"id", "m5"}, {"kind", "run_start"}, {"text", "zebra"}}});
    // The broken JSON goes in through a connection of the test's own, since save() can only write
    // well-formed values. The SELECT borrows the project id from the single saved conversation;
    // with several conversations it would try to insert m6 once for each.
    raw()
        .exec(
            "INSERT INTO messages (id, conversation_id, project_id, seq, kind, payload) "
            "SELECT 'm6', 'c1', project_id, 9, 'user_prompt', '{\"text\": \"zebra' FROM conversations")
        .value();
    EXPECT_EQ(found("zebra"), (std::vector<std::string>{"m1"}));
    EXPECT_FALSE(read_message_hit(root, "m6", {}).value());
}

// The word stands in the stored payload, but the rendering is just "carve_memory()". Matching the
// payload is therefore not enough; the terms must also occur in the rendered content.
TEST_F(MessageSearch, AToolCallMatchedOnlyOutsideItsRenderingIsNoHit) {
    save("c1", {json{{"id", "t1"}, {"kind", "tool_call"}, {"name", "carve_memory"}, {"status", "zebra"}}});
    EXPECT_EQ(found("zebra"), std::vector<std::string>{});
}

// The rendering is 22 characters plus 5000, over the 4000 kept in a hit, while a read returns it
// in full.
TEST_F(MessageSearch, LongToolRenderingsAreCutInHitsAndWholeInReads) {
    const std::string output(5000, 'x');
    save("c1", {tool_call("t1", "carve_memory", json::object(), "needle " + output)});
    auto hits = search_messages(root, "needle", std::nullopt, 6, {}).value();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].content, cut_text("carve_memory()\nneedle " + output, 4000));
    EXPECT_EQ(hits[0].tool_name, "carve_memory");
    EXPECT_EQ(read_message_hit(root, "t1", {}).value()->content, "carve_memory()\nneedle " + output);

    // Reads have a limit of their own for a prompt: 120007 characters come back cut at 100000.
    // Only sizes are compared, so a failure prints two numbers instead of the text.
    save("c2", {prompt("p1", "needle " + std::string(120000, 'y'))});
    EXPECT_EQ(read_message_hit(root, "p1", {}).value()->content.size(),
              cut_text("needle " + std::string(120000, 'y'), 100000).size());
    EXPECT_EQ(search_messages(root, "needle", std::nullopt, 6, {}).value().size(), 2u);
}

// The file is removed after a save, and a query of white space or a limit of zero must still
// succeed and leave it absent.
TEST_F(MessageSearch, NothingIsOpenedForAnEmptySearchAndAnotherProjectIsNeverSeen) {
    EXPECT_TRUE(search_messages(root, "alpha", std::nullopt, 6, {}).value().empty());
    EXPECT_FALSE(fs::exists(db_path())) << "no data: nothing is created";
    save("c1", {prompt("m1", "alpha", 5)});
    fs::remove(db_path());
    EXPECT_TRUE(search_messages(root, " \t", std::nullopt, 6, {}).value().empty());
    EXPECT_TRUE(search_messages(root, "alpha", std::nullopt, 0, {}).value().empty());
    EXPECT_FALSE(fs::exists(db_path()));

    // Saved again because the file was removed above. Both projects share this one database under
    // HOME, so only the project id keeps other_root from seeing m1.
    save("c1", {prompt("m1", "alpha", 5)});
    EXPECT_TRUE(search_messages(other_root, "alpha", std::nullopt, 6, {}).value().empty());
    EXPECT_FALSE(read_message_hit(other_root, "m1", {}).value());
}

// The member order of the JSON is part of the check, and a prompt has no tool_name member at all.
// An id with a path in it is an error, unlike an unknown id, which reads as no value.
TEST_F(MessageSearch, AReadAnswersTheHitOfTheMessage) {
    save("c1", {prompt("m1", "hello", 42)});
    auto hit = read_message_hit(root, "m1", {}).value();
    ASSERT_TRUE(hit);
    EXPECT_EQ(
        base::OrderedJson(*hit).dump(),
        R"({"conversation_id":"c1","message_id":"m1","conversation_title":"title of c1","role":"user","timestamp_ms":42,"content":"hello"})");
    auto refused = read_message_hit(root, "../m1", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::InvalidInput);
    EXPECT_EQ(refused.error().message, R"(invalid conversation id: "../m1")");
}

// The title lookup trims, and answers no title alike for a blank one, an unknown id and an invalid
// id; search and read pass errors on, with a sentence of their own in front.
TEST_F(MessageSearch, TheDoorAnswersJsonHitsTitlesAndItsOwnFailureSentences) {
    save("c1", {prompt("m1", "alpha")}, {{"title", "  Trip  "}});
    save("blank", {}, {{"title", " \u00a0 "}});
    StoreConversationsDoor store_door;
    agent_tools::ConversationsDoor& door = store_door;  // what the tool dispatcher holds
    auto hits = door.search_messages(root, "alpha", 5);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0]["message_id"], "m1");
    EXPECT_TRUE((*hits)[0]["timestamp_ms"].is_null());
    EXPECT_EQ(door.read_message(root, "m1").value().value()["content"], "alpha");
    EXPECT_FALSE(door.read_message(root, "nope").value());
    EXPECT_EQ(door.read_message(root, "a/b").error().message,
              R"(Read conversation message: invalid conversation id: "a/b")");
    EXPECT_EQ(door.conversation_title(root, "c1"), "Trip");
    EXPECT_EQ(door.conversation_title(root, "blank"), std::nullopt);
    EXPECT_EQ(door.conversation_title(root, "nope"), std::nullopt);
    EXPECT_EQ(door.conversation_title(root, "a/b"), std::nullopt);

    ToolMemorySources sources;
    // With read_file remembered, the call saved as Read joins m1 and makes two hits. The first
    // door was built without sources and still finds one.
    sources.native_remembered = [] { return std::vector<std::string>{"read_file"}; };
    save("c2", {tool_call("t1", "Read", {{"path", "alpha"}})});
    EXPECT_EQ(StoreConversationsDoor(sources).search_messages(root, "alpha", 5).value().size(), 2u);
    EXPECT_EQ(door.search_messages(root, "alpha", 5).value().size(), 1u);

    // The file has to go first, because the folder takes its name.
    fs::remove(db_path());
    fs::create_directory(db_path());  // a folder where the file should be: the store fails
    auto failed = door.search_messages(root, "alpha", 5);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("Search conversations: conversations db: "))
        << failed.error().message;
}

}  // namespace
}  // namespace quorvane::server
