// The project API tools' texts about the API itself.
#include <quorvane/agent_tools/project_api/api_report.hpp>
#include <quorvane/agent_tools/project_api/api_tools.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvane::agent_tools {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// "enabled" is decided first: with it false, neither "running" nor a url changes the answer.
TEST(ApiReport, StatusLinesByState) {
    EXPECT_TRUE(status_report_text({{"enabled", false}, {"running", true}, {"url", "u"}})
                    .starts_with("This project has no API yet."));
    // "running" is left out here, and an enabled API without it or an error reads as switched off.
    // The pending change has "deletes" set, which is what adds the DELETES DATA warning after its
    // words.
    const json off = {{"enabled", true},
                      {"pending", {{{"words", "delete the field posts.x and its data"}, {"deletes", true}}}}};
    EXPECT_EQ(status_report_text(off),
              "The project's API is switched off for now on this machine (the switch in the API window, or "
              "api_turn_off). Its files and data are untouched; api_turn_on switches it back on.\n"
              "Waiting to be applied (api_apply):\n"
              "  delete the field posts.x and its data  <- DELETES DATA: only with allow_delete, and only when the "
              "user said so");
    // An error outranks "running": true, so the text says NOT running. The missing "collections"
    // key reads as having none yet, and the second endpoint, without methods, is listed by its
    // bare path.
    const json failing = {
        {"enabled", true},
        {"running", true},
        {"error", "port in use"},
        {"endpoints",
         {{{"methods", {"GET", "POST"}}, {"path", "/a"}, {"problem", "x"}}, {{"path", "/b"}, {"problem", "y"}}}}};
    const std::string text = status_report_text(failing);
    EXPECT_TRUE(text.starts_with("The project's API is on but NOT running: port in use\nIt has no collections yet"));
    EXPECT_THAT(
        text,
        HasSubstr("\nCustom endpoints: GET POST /a, /b. 2 have a mistake in their code (api_endpoints says what)."));
}

TEST(ApiReport, CollectionsAccessAndSignIn) {
    // Each odd value has a visible effect below: the choice 1 is no string and is dropped, leaving
    // a/b; access names no right for adding, which reads as nobody; and "role:" with no name after
    // it still yields the role phrase, hence the double space after "role".
    const json collection = {
        {"name", "posts"},
        {"records", 0},
        {"fields", {{{"name", "status"}, {"type", "text"}, {"choices", {"a", 1, "b"}}, {"default", "a"}}}},
        {"access", {{"read", "anyone"}, {"update", {"owner", "role:admin"}}, {"delete", "role:"}}},
        {"owner", "author"}};
    EXPECT_EQ(collection_report_line(collection),
              "  posts (0 records): status text, one of a/b, default \"a\"\n"
              "      who may read: anyone; add: nobody; change: the record's owner or users with the role admin; "
              "delete: users with the role  (a record's owner is the user in its author field)");
    // A null or missing access makes a collection open, while an empty access object does not: b
    // has rules that grant nothing, so a and c are answered.
    EXPECT_THAT(
        open_collection_names(
            {{{"name", "a"}, {"access", nullptr}}, {{"name", "b"}, {"access", json::object()}}, {{"name", "c"}}}),
        ElementsAre("a", "c"));
    // Words are matched exactly, so "NOBODY" is not "nobody" and falls back to anyone. The
    // password length and the sign-in's duration are not given either, which brings in 8
    // characters and 30 days; one user gives the singular.
    const std::string sign_in = sign_in_report_line({{"users", 1}, {"sign_in", {{"sign_up", "NOBODY"}}}});
    EXPECT_TRUE(
        sign_in.starts_with("Sign-in is on (1 user; anyone may sign up; a password has at least 8 characters; "
                            "a sign-in lasts 30 days). The app signs a person up with POST <the API's "
                            "address>/auth/signup"))
        << sign_in;
}

TEST(ApiReport, ApplyEndpointsAndNames) {
    // An empty "done" adds no block, and a "held" that is a number instead of a list is ignored,
    // so nothing is reported.
    EXPECT_TRUE(apply_report({{"done", json::array()}, {"held", 3}}).empty());
    // Applied and held changes are separate blocks, applied first; ElementsAre fixes that order as
    // well as the texts.
    EXPECT_THAT(apply_report(
                    {{"done", {"add the field posts.title"}}, {"held", {"delete the collection old and its records"}}}),
                ElementsAre("Applied:\n  add the field posts.title",
                            "HELD, because it deletes data (the data is still there; the user decides in the API "
                            "window, or you call api_apply with allow_delete once they said yes):\n  delete the "
                            "collection old and its records"));
    // Methods are joined with a comma here, while the custom endpoints in the status text are
    // joined with a space.
    EXPECT_EQ(endpoint_report_line({{"methods", {"GET", "POST"}},
                                    {"path", "/pay"},
                                    {"access", "signed_in"},
                                    {"file", "api/routes/pay.js"},
                                    {"problem", "bad"}}),
              "  GET, POST /pay  (signed_in)  api/routes/pay.js\n      PROBLEM, so it answers 500: bad");
    // A name is also the file name in api/collections/<name>.json, so the rule is narrow: these
    // cases allow lowercase letters, digits and underscores, starting with a letter. "../x" would
    // otherwise point to another directory, and "a.json" would double the suffix.
    for (const char* name : {"posts", "order_items", "a1"}) EXPECT_TRUE(is_collection_name(name)) << name;
    for (const char* name : {"", "../x", "Posts", "_x", "1a", "a-b", "a.json"})
        EXPECT_FALSE(is_collection_name(name)) << name;
}

}  // namespace
}  // namespace quorvane::agent_tools
