// The conversation save and companion place routes through the whole route
// stack, and the helpers that the conversation routes share.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "conversation_test_support.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/conversations/store.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends requests through the whole route stack with the fixture's send and get, checks status and
// body, and then reads the store itself to see which folder a save reached. A save can go to the
// active project, a project named in the query, or the companion's folder, which the tests know as
// root, other_root and companion. No project is active until a test calls activate(), and some
// tests depend on that. The ConversationRouteHelpers tests at the end need no fixture and call the
// shared helpers directly.
class ConversationRoutes : public conversation_testing::RouteTest {};

TEST_F(ConversationRoutes, ASaveAnswersItsIdTimeAndNumberInThatOrder) {
    activate();
    auto first = send("PUT", "/api/conversations/c1",
                      R"({"title":"t","updated_at":"1700000000000","messages":[{"id":"a","kind":"user_prompt"}]})");
    ASSERT_EQ(first.status, 200) << first.body;
    // Compared as raw text because the order of the keys is part of what is checked;
    // nlohmann::json sorts object keys, so a parsed comparison would not notice a change of order.
    EXPECT_EQ(first.body, R"({"id":"c1","updated_at":"1700000000000","session_number":1,"revision":1})");
    // A conversation whose model_selection has home set is saved like the others but gets no
    // session number, so the key is left out of the answer.
    auto home = send("PUT", "/api/conversations/h1", R"({"title":"t","model_selection":{"home":true}})");
    ASSERT_EQ(home.status, 200) << home.body;
    EXPECT_FALSE(body_of(home).contains("session_number"));
    EXPECT_EQ(read_conversation(root, "c1").value()->messages.size(), 1u);
}

// Each accepted save raises the revision by one: revision 0 is stored as 1, then revision 1 as 2.
// The third save still carries 1, so it is refused.
TEST_F(ConversationRoutes, AStaleSaveAnswers409WithTheStoredConversation) {
    activate();
    auto first = send("PUT", "/api/conversations/c1", R"({"title":"t","revision":0,"messages":[{"id":"a"}]})");
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(body_of(first)["revision"], 1);
    auto other =
        send("PUT", "/api/conversations/c1", R"({"title":"t","revision":1,"messages":[{"id":"a"},{"id":"b"}]})");
    ASSERT_EQ(other.status, 200) << other.body;

    // Sends message c where the stored conversation has b, so the messages in the refusal show
    // which of the two saves was kept.
    auto stale =
        send("PUT", "/api/conversations/c1", R"({"title":"t","revision":1,"messages":[{"id":"a"},{"id":"c"}]})");
    EXPECT_EQ(stale.status, 409);
    const auto body = body_of(stale);
    EXPECT_EQ(body["code"], "CONFLICT");
    EXPECT_EQ(body["error"], R"(conversation "c1" was saved again since revision 1 was read (it is at 2))");
    EXPECT_EQ(body["conversation"]["revision"], 2);
    EXPECT_EQ(body["conversation"]["messages"], json::parse(R"([{"id":"a"},{"id":"b"}])"));
    EXPECT_EQ(body_of(get("/api/conversations/c1")), body["conversation"]) << "the read answers the same";

    // A revision above 0 claims an earlier read, so with nothing stored under c2 it conflicts too.
    // Revision 0, or none at all, is accepted for a new id.
    auto unknown = send("PUT", "/api/conversations/c2", R"({"title":"t","revision":5})");
    EXPECT_EQ(unknown.status, 409);
    EXPECT_TRUE(body_of(unknown)["conversation"].is_null());
}

// No project is active here. A request that got as far as choosing a folder would answer "no
// active project", so the expected beginnings prove that each one was stopped earlier.
TEST_F(ConversationRoutes, RequestsThatCannotBeReadAreRefusedBeforeTheHandler) {
    struct Case {
        const char* name;
        std::string target;
        std::string body;
        std::string content_type;
        int status;
        // Only the start of the body is compared, which leaves the parser free to add details such
        // as a position after it.
        std::string begins;
    };
    const Case cases[] = {
        {"no title", "/api/conversations/c1", R"({"messages":[]})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: missing field `title`"},
        {"not JSON", "/api/conversations/c1", "{", "application/json", 400, "Failed to parse the request body as JSON"},
        {"no content type", "/api/conversations/c1", R"({"title":"t"})", "", 415,
         "Expected request with `Content-Type: application/json`"},
        {"repeated place", "/api/conversations/c1?place=a&place=b", R"({"title":"t"})", "application/json", 400,
         "Failed to deserialize query string: duplicate field `place`"},
    };
    for (const auto& c : cases) {
        auto response = send("PUT", c.target, c.body, c.content_type);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_TRUE(response.body.starts_with(c.begins)) << c.name << ": " << response.body;
    }
    // The database file is made when the store first opens, so its absence shows that none of the
    // four requests reached the store.
    EXPECT_FALSE(fs::exists(dir.path() / ".quorvane" / "conversations.db"));
}

TEST_F(ConversationRoutes, TheFolderIsTheCompanionsOrTheActiveProjects) {
    // Neither the query nor the body names a destination and no project is active, so there is no
    // folder to save into.
    auto none = send("PUT", "/api/conversations/c1", R"({"title":"t"})");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(body_of(none), json::parse(R"({"code":"BAD_REQUEST","error":"no active project"})"));

    // The companion's folder can be chosen by the place in the query or by the platform in the
    // body. Both work while no project is active, which the refusal above shows is not true of an
    // ordinary save.
    for (const auto& [target, body] : {std::pair{"/api/conversations/p1?place=companion", R"({"title":"t"})"},
                                       std::pair{"/api/conversations/p2", R"({"title":"t","platform":"companion"})"}}) {
        auto saved = send("PUT", target, body);
        ASSERT_EQ(saved.status, 200) << target << " " << saved.body;
    }
    EXPECT_EQ(list_conversations(companion).value().size(), 2u);
    EXPECT_EQ(send("PUT", "/api/conversations/p3?place=Companion", R"({"title":"t"})").status, 400)
        << "place is compared exactly";

    auto place = send("GET", "/api/companion/place", "", "");
    ASSERT_EQ(place.status, 200);
    EXPECT_EQ(body_of(place), (json{{"path", companion.string()}}));
}

// The project in the query wins over the active one: other_root is active throughout, yet c1 is
// written to root.
TEST_F(ConversationRoutes, ASaveNamingARegisteredProjectGoesThereWhicheverIsActive) {
    register_project(root);
    register_project(other_root);
    activate(other_root);
    const std::string named = "/api/conversations/c1?project=" + root.string();
    auto saved = send("PUT", named, R"({"title":"t","messages":[{"id":"a"}]})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(list_conversations(root).value().size(), 1u);
    EXPECT_TRUE(list_conversations(other_root).value().empty()) << "nothing in the active project";
    // Revision 1 is what the first save left in root. The same query has to lead to the same
    // folder again for this save to be accepted and leave two messages.
    EXPECT_EQ(send("PUT", named, R"({"title":"t","revision":1,"messages":[{"id":"a"},{"id":"b"}]})").status, 200);
    EXPECT_EQ(read_conversation(root, "c1").value()->messages.size(), 2u);

    // A folder that is not registered is refused by name; the save does not fall back to the
    // active project.
    auto unknown =
        send("PUT", "/api/conversations/c2?project=" + (dir.path() / "elsewhere").string(), R"({"title":"t"})");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(body_of(unknown)["error"], "project \"" + (dir.path() / "elsewhere").string() + "\" is not registered");
    EXPECT_EQ(send("PUT", "/api/conversations/c3?project=", R"({"title":"t"})").status, 200)
        << "empty counts as absent";
    // The one conversation is c3, saved with an empty project and so sent to the active
    // other_root. The refused c2 left nothing there.
    EXPECT_EQ(list_conversations(other_root).value().size(), 1u);
}

TEST_F(ConversationRoutes, StoreRefusalsAnswerWithTheStoresSentence) {
    activate();
    // %5C is an encoded backslash, so the store sees the id a\b. The sentence quotes the id in
    // escaped form, hence two backslashes in the expected text.
    auto bad_id = send("PUT", "/api/conversations/a%5Cb", R"({"title":"t"})");
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_EQ(body_of(bad_id)["error"], R"(invalid conversation id: "a\\b")");

    auto platform = send("PUT", "/api/conversations/c1", R"({"title":"t","platform":"desktop"})");
    EXPECT_EQ(platform.status, 400);
    EXPECT_EQ(body_of(platform)["error"], R"(platform must be "code" or "companion", not "desktop")");

    // An id belongs to one folder at a time across the whole store. Once the companion holds
    // "shared", a save of that id into the active project is a conflict even though it carries no
    // revision, and the stored title must stay as it was.
    ASSERT_EQ(send("PUT", "/api/conversations/shared?place=companion", R"({"title":"companion's"})").status, 200);
    auto taken = send("PUT", "/api/conversations/shared", R"({"title":"mine"})");
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(body_of(taken)["code"], "CONFLICT");
    EXPECT_EQ(read_conversation_title(companion, "shared").value(), "companion's");
}

TEST(ConversationRouteHelpers, StoreErrorsBecomeReplies) {
    using Kind = Error::Kind;
    // The status column is for the conversation replies only. The ledger's status is worked out in
    // the loop: 400 for InvalidInput and 500 for every other kind, so NotFound is 404 from the one
    // and 500 from the other.
    struct Case {
        Kind kind;
        int status;
        // Kinds that the caller can act on pass the store's sentence on unchanged; Busy and Other
        // become 500 and get a prefix naming the store.
        std::string conversation;
        std::string ledger;
    };
    const Case cases[] = {
        {Kind::NotFound, 404, "gone", "Memory ledger error: gone"},
        {Kind::InvalidInput, 400, "gone", "gone"},
        {Kind::Conflict, 409, "gone", "Memory ledger error: gone"},
        {Kind::Busy, 500, "Conversation store error: gone", "Memory ledger error: gone"},
        {Kind::Other, 500, "Conversation store error: gone", "Memory ledger error: gone"},
    };
    for (const auto& c : cases) {
        const Error error(c.kind, "gone");
        EXPECT_EQ(ApiError::from(error, kConversationStoreReplies).status(), c.status);
        EXPECT_EQ(ApiError::from(error, kConversationStoreReplies).message(), c.conversation);
        EXPECT_EQ(ApiError::from(error, kMemoryLedgerReplies).status(), c.kind == Kind::InvalidInput ? 400 : 500);
        EXPECT_EQ(ApiError::from(error, kMemoryLedgerReplies).message(), c.ledger);
    }
}

TEST(ConversationRouteHelpers, FoldersAreCheckedAndTheCompanionsIsMade) {
    quorvane::testing::TempDir dir;
    // companion_home_dir() works out its folder from HOME, so HOME has to point into the temporary
    // folder before the first call.
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    std::ofstream(dir.path() / "file.txt") << "x";
    // An empty text, a path to a plain file and a missing path all get the same 404. The file case
    // shows that existing is not enough: the path must be a directory.
    for (const std::string& text :
         {std::string(), (dir.path() / "file.txt").string(), (dir.path() / "missing").string()}) {
        auto refused = existing_dir(text);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error().status(), 404);
        EXPECT_EQ(refused.error().message(), "Directory not found: " + text);
    }
    EXPECT_EQ(existing_dir(dir.path().string()).value(), dir.path());

    const fs::path made = companion_home_dir().value();
    EXPECT_EQ(made, dir.path() / ".quorvane" / "companion-home");
    EXPECT_TRUE(fs::is_directory(made));
    // A second call finds the folder already there and must answer the same path, not an error.
    EXPECT_EQ(companion_home_dir().value(), made);

    // With a plain file in place of .quorvane, companion-home cannot be created below it. The
    // whole folder has to be removed first, since the call above made it. This failure is the
    // server's, so it is 500 and not the 404 of existing_dir.
    fs::remove_all(dir.path() / ".quorvane");
    std::ofstream(dir.path() / ".quorvane") << "a file where the folder should be";
    auto blocked = companion_home_dir();
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().status(), 500);
    EXPECT_TRUE(blocked.error().message().starts_with("Companion folder: ")) << blocked.error().message();
}

TEST(ConversationRouteHelpers, AFaultInsideStoreWorkIsATaskThatDidNotComplete) {
    testing::LogCapture logs;
    // The return type is written out because a lambda that only throws would otherwise be deduced
    // to return void. The exception must come back as an error value instead of leaving
    // run_conversation_work, and with a prefix of its own, distinct from the one for errors that
    // the store returns.
    auto faulted =
        run_conversation_work([]() -> Result<int> { throw std::runtime_error("boom"); }, kConversationStoreReplies);
    ASSERT_FALSE(faulted);
    EXPECT_EQ(faulted.error().status(), 500);
    EXPECT_TRUE(faulted.error().message().starts_with("Task join error: ")) << faulted.error().message();
    auto fine = run_conversation_work([]() -> Result<int> { return 7; }, kConversationStoreReplies);
    EXPECT_EQ(fine.value(), 7);
}

}  // namespace
}  // namespace quorvane::server
