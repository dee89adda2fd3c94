/*
 * Pins the texts that describe a project's API: the definitions of the two read-only tools and the
 * small formatters for fields, endpoints, filter values and access words. The formatters take
 * loose JSON, so much of the input is deliberately malformed, and the expected result is a
 * placeholder, an omission or an empty optional instead of a failure. Each test is self-contained,
 * with no fixture or shared state, and the tables print the JSON of the row that failed.
 */
#include <quorvane/agent_tools/project_api/api_text.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvane::agent_tools {
namespace {

using nlohmann::json;

TEST(ApiDefinitions, ReadOnlyToolsOfTheApiLibrary) {
    const auto status = api_status_definition();
    EXPECT_EQ(status.name, "api_status");
    EXPECT_EQ(status.category, "api");
    EXPECT_TRUE(status.parameters.empty());
    // The long description is pinned in three places: its start, a passage in the middle where two
    // pieces of text meet, and its end. The wording between them can change without touching this
    // test.
    EXPECT_THAT(status.description, ::testing::StartsWith("The project's BUILT-IN API (the Studio's API window)"));
    EXPECT_THAT(status.description, ::testing::HasSubstr("collections for you. A collection is one file, "
                                                         "api/collections/<name>.json"));
    EXPECT_THAT(status.description,
                ::testing::EndsWith("Unknown keys are refused, so write only these. After adding or editing a "
                                    "collection file by hand, call api_apply."));
    const auto endpoints = api_endpoints_definition();
    EXPECT_EQ(endpoints.name, "api_endpoints");
    EXPECT_EQ(endpoints.category, "api");
    EXPECT_TRUE(endpoints.parameters.empty());
    EXPECT_THAT(endpoints.description, ::testing::HasSubstr("the secrets the code may read. A custom endpoint is one "
                                                            "JavaScript file:"));
    EXPECT_THAT(endpoints.description, ::testing::EndsWith("there is nothing to apply. Try it with api_call."));
}

TEST(ApiText, FieldLines) {
    // The parts follow a fixed order whatever the keys' order: name, type, required, unique, then
    // the limits. A name or type that is missing or no string becomes "?". Flags count only as
    // real booleans, so "required": "true" is ignored, and a null max is left out. Choices that
    // are not strings are skipped, and an empty list still prints its label with nothing after it.
    // Defaults appear as JSON, which is why text is quoted.
    const std::vector<std::pair<json, std::string>> cases = {
        {json{{"name", "title"}, {"type", "text"}, {"required", true}, {"max", 120}}, "title text, required, max 120"},
        {json{{"name", "author"}, {"type", "relation"}, {"to", "users"}}, "author relation -> users"},
        {json::object(), "? ?"},
        {json{{"name", 1}, {"type", "text"}, {"required", "true"}}, "? text"},
        {json{{"name", "s"}, {"type", "text"}, {"choices", {"a", "b", 3}}}, "s text, one of a/b"},
        {json{{"name", "s"}, {"type", "text"}, {"choices", json::array()}}, "s text, one of "},
        {json{{"name", "s"}, {"type", "text"}, {"default", "pending"}}, "s text, default \"pending\""},
        {json{{"name", "n"}, {"type", "number"}, {"unique", true}, {"required", true}, {"min", 0.5}, {"max", nullptr}},
         "n number, required, unique, min 0.5"},
        {json{{"name", "j"}, {"type", "json"}, {"default", {{"a", 1}}}}, "j json, default {\"a\":1}"},
    };
    for (const auto& [field, line] : cases) EXPECT_EQ(field_line(field), line) << field.dump();
}

TEST(ApiText, EndpointFilterAndAccessTexts) {
    EXPECT_EQ(endpoint_line(json{{"methods", {"GET", "POST"}}, {"path", "/checkout"}}), "GET POST /checkout");
    // With no methods there is no leading space; the next case drops the method 5 and puts "?" for
    // the missing path.
    EXPECT_EQ(endpoint_line(json{{"methods", json::array()}, {"path", "/x"}}), "/x");
    EXPECT_EQ(endpoint_line(json{{"methods", {"GET", 5}}}), "GET ?");

    EXPECT_EQ(filter_value_text(json::array({"live", "pending"})), "live,pending");
    // Nested lists are flattened into a single comma-separated line. A string on its own stays
    // unquoted, whereas an object falls back to its JSON text.
    EXPECT_EQ(filter_value_text(json::array({"a", json::array({"b", 2})})), "a,b,2");
    EXPECT_EQ(filter_value_text(3), "3");
    EXPECT_EQ(filter_value_text(nullptr), "null");
    EXPECT_EQ(filter_value_text("as is"), "as is");
    EXPECT_EQ(filter_value_text(json{{"gte", 3}}), "{\"gte\":3}");

    // Words match by exact case, and "role:" is a prefix that needs its colon, so "roles" and
    // "Role:admin" come back unchanged like other unknown words. A value that is not a string has
    // no phrase at all, which differs from the empty string: that one returns itself.
    const std::vector<std::pair<json, std::optional<std::string>>> words = {
        {"owner", "the record's owner"},
        {"signed_in", "anyone signed in"},
        {"anyone", "anyone"},
        {"nobody", "nobody"},
        {"role:admin", "users with the role admin"},
        {"role:", "users with the role "},
        {"Role:admin", "Role:admin"},
        {"roles", "roles"},
        {"Owner", "Owner"},
        {"guests", "guests"},
        {"", ""},
        {5, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [word, phrase] : words) EXPECT_EQ(access_phrase(word), phrase) << word.dump();
}

}  // namespace
}  // namespace quorvane::agent_tools
