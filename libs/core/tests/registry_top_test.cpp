/*
 * Checks how the outer layer of the registry's JSON is parsed: which shapes are accepted, and the
 * exact words and position given for each refusal. The parser is a template that hands each
 * element of the project list to a reader supplied by the caller, so a small entry type with its
 * own reader is enough here. One helper returns the paths from accepted text and the other the
 * message from refused text, and most tests are tables run through these two.
 */
#include "quorvane/core/registry/registry_top.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::core {
namespace {

// A stand-in for the registry's own entry type: an object with a "path" string.
struct Entry {
    std::string path;
};

Result<Entry> read_entry(const nlohmann::json& element) {
    if (!element.is_object()) return fail(Error::Kind::Parse, "invalid type: expected struct ProjectEntry");
    const auto path = element.find("path");
    if (path == element.end() || !path->is_string()) return fail(Error::Kind::Parse, "missing field `path`");
    return Entry{path->get<std::string>()};
}

std::vector<std::string> paths_of(std::string_view text) {
    auto registry = parse_project_registry<Entry>(text, read_entry);
    EXPECT_TRUE(registry.has_value()) << text << " -> " << registry.error().message;
    std::vector<std::string> paths;
    // The check above doesn't stop the function, so a failed result must not be dereferenced here.
    if (registry) {
        for (const Entry& e : registry->projects) paths.push_back(e.path);
    }
    return paths;
}

std::string failure_of(std::string_view text) {
    auto registry = parse_project_registry<Entry>(text, read_entry);
    // A marker no parser message equals, so text accepted by mistake shows up as a readable
    // mismatch, and error() isn't called on a success.
    if (registry) return "<accepted>";
    EXPECT_EQ(registry.error().kind, Error::Kind::Parse);
    return registry.error().message;
}

TEST(RegistryTop, AcceptedForms) {
    using V = std::vector<std::string>;
    EXPECT_EQ(paths_of(R"({"projects":[]})"), V{});
    // Unknown members are skipped at any value type, and a key repeated inside a skipped value is
    // no fault.
    EXPECT_EQ(paths_of(R"({"version":3,"projects":[],"extra":{"a":[1,{"b":null}],"a":"twice is fine here"}})"), V{});
    // The registry may also be written as an array with one element: the outer brackets stand for
    // the registry and the inner ones for its empty project list.
    EXPECT_EQ(paths_of("[[]]"), V{});
    EXPECT_EQ(paths_of(" \t{ \"projects\" : [ {\"path\":\"/a\"} , {\"path\":\"/b\",\"x\":1} ] }\n\n\r\n"),
              (V{"/a", "/b"}));
    EXPECT_EQ(paths_of(R"([[{"path":"/only"}]])"), V{"/only"});
    EXPECT_EQ(paths_of(R"({"proj\u0065cts":[{"path":"/escaped-key"}]})"), V{"/escaped-key"});
    EXPECT_EQ(paths_of(R"({"other":"\"}\\","projects":[{"path":"\u00e9\ud83d\ude00"}]})"), V{"\u00e9\U0001F600"});
}

TEST(RegistryTop, FailuresWithTheirPlace) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Lines count from 1, and the column is mostly the number of bytes read on that line, so empty
    // text fails at column 0. For the repeated `projects`, the second key covers columns 16 to 25,
    // and the fault is placed at its closing quote. A repeated `path` inside an entry has to be
    // caught by the parser, since read_entry receives an object that holds just one value per key.
    const Case cases[] = {
        {"[]", "invalid length 0, expected struct ProjectRegistry with 1 element at line 1 column 2"},
        {"[ ]", "invalid length 0, expected struct ProjectRegistry with 1 element at line 1 column 3"},
        {"{}", "missing field `projects` at line 1 column 2"},
        {"{\n  \"Projects\": []\n}", "missing field `projects` at line 3 column 1"},
        {R"({"projects":[],"projects":[]})", "duplicate field `projects` at line 1 column 25"},
        {"[[],[]]", "trailing characters at line 1 column 5"},
        {"[[],]", "trailing comma at line 1 column 5"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {R"("x")", "invalid type: string \"x\", expected struct ProjectRegistry at line 1 column 3"},
        {"42", "invalid type: integer `42`, expected struct ProjectRegistry at line 1 column 2"},
        {"-1.5", "invalid type: floating point `-1.5`, expected struct ProjectRegistry at line 1 column 4"},
        {"1e3", "invalid type: floating point `1000.0`, expected struct ProjectRegistry at line 1 column 3"},
        {"true", "invalid type: boolean `true`, expected struct ProjectRegistry at line 1 column 4"},
        {"null", "invalid type: null, expected struct ProjectRegistry at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {R"({"projects":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
        {R"({"projects":[]} x)", "trailing characters at line 1 column 17"},
        {R"({"projects" []})", "expected `:` at line 1 column 13"},
        {R"({"projects":[])", "EOF while parsing an object at line 1 column 14"},
        {R"({"projects":[],})", "trailing comma at line 1 column 16"},
        {R"({"projects":[] "a":1})", "expected `,` or `}` at line 1 column 16"},
        {R"({projects:[]})", "key must be a string at line 1 column 2"},
        {R"({"projects":[{"path":"/a"} {"path":"/b"}]})", "expected `,` or `]` at line 1 column 28"},
        {"{\"projects\":[\n  {\"path\":\"/a\"},\n  {\"name\":\"b\"}\n]}", "missing field `path` at line 3 column 14"},
        {R"({"projects":[{"path":"/a","path":"/b"}]})", "duplicate field `path` at line 1 column 32"},
        {R"({"projects":[],"x":01})", "invalid number at line 1 column 21"},
        {R"({"projects":[],"x":tru})", "expected ident at line 1 column 23"},
        {"{\"projects\":[],\"x\":\"a\nb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {R"({"projects":[],"x":"\q"})", "invalid escape at line 1 column 22"},
        {"{\"projects\":[],\"x\":\"\xff\"}", "invalid unicode code point at line 1 column 20"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(c.text), c.message) << "text: " << c.text;
}

// The array form holds one element: what follows it is refused before it is
// read. Faults of the text itself take the JSON scanner's words, which word a
// lone surrogate alike whichever half it is.
TEST(RegistryTop, AfterTheArrayFormsElementAndLoneSurrogates) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"[[] x]", "trailing characters at line 1 column 5"},
        {"[[],x]", "trailing characters at line 1 column 5"},
        {"[[],", "trailing characters at line 1 column 4"},
        {"[[].5]", "trailing characters at line 1 column 4"},
        {"[[] ,\n ]", "trailing comma at line 2 column 2"},
        {"[[]", "EOF while parsing a list at line 1 column 3"},
        {R"({"projects":["\udc00"]})", "lone leading surrogate in hex escape at line 1 column 20"},
        {R"({"projects":[],"x":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 26"},
        {R"({"projects":[],"x":"\ud800\udbff"})", "lone leading surrogate in hex escape at line 1 column 32"},
        {R"({"projects":[],"x":"\ud800\n"})", "unexpected end of hex escape at line 1 column 28"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(c.text), c.message) << "text: " << c.text;
}

// A recursive reader without a limit could use up the call stack on 100000 levels. The brackets
// sit in an unknown member, so the limit has to cover skipped values as well. A hundred levels
// inside the object must still pass, which keeps the limit from being set too low.
TEST(RegistryTop, DeepNestingIsRefusedNotCrashed) {
    const std::string deep = R"({"projects":[],"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Only the start of the message is compared, leaving the exact column open; substr keeps a
    // failure report short.
    EXPECT_TRUE(failure_of(deep).starts_with("recursion limit exceeded at line 1")) << failure_of(deep).substr(0, 80);
    const std::string fine = R"({"projects":[],"x":)" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_EQ(paths_of(fine), std::vector<std::string>{});
}

// One refused entry rejects the whole list, and the sound ones around it are not returned. The
// place is the end of the refused element: the 7 is at column 28.
TEST(RegistryTop, EntryRefusalFailsTheWholeText) {
    auto registry = parse_project_registry<Entry>(R"({"projects":[{"path":"/a"},7,{"path":"/c"}]})", read_entry);
    ASSERT_FALSE(registry.has_value());
    EXPECT_EQ(registry.error().message, "invalid type: expected struct ProjectEntry at line 1 column 28");
}

}  // namespace
}  // namespace quorvane::core
