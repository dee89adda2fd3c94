// Custom tools: the rules and their sentences, reading and writing the
// record, argument conversion, template filling, and the store's loading.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "quorvane/base/file_io.hpp"
#include "quorvane/server/custom_tools/custom_tool.hpp"
#include "quorvane/server/custom_tools/custom_tool_run.hpp"
#include "quorvane/server/custom_tools/custom_tool_store.hpp"
#include "quorvane/server/tools/native_tools.hpp"
#include "quorvane/server/tools/tool_memory.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives an optional string parameter with an empty description, so that in the rule cases the name
// is what decides.
ToolParam param(std::string name) { return ToolParam{std::move(name), "", ParamType::String, false}; }

// Builds the tool the rule cases start from, and as made it passes validation. Its url holds
// {{q}}, so a caller that replaces the parameter list must keep a q in it, or the tool also breaks
// the rule that a placeholder names a parameter.
CustomTool http_tool(std::vector<ToolParam> params = {{"q", "", ParamType::String, false}}) {
    CustomTool tool;
    tool.name = "weather";
    tool.description = "Weather";
    tool.params = std::move(params);
    tool.spec = HttpSpec{"GET", "https://x.test/w?q={{q}}", {}, std::nullopt, std::nullopt};
    return tool;
}

// Each case makes its change to a valid tool and names the one sentence expected back. Several
// cases break two rules at once and so fix the order of checking: 33 parameters named Bad report
// the count, not the names, and a list holding just path reports the reserved name, not the {{q}}
// left without a parameter.
TEST(CustomToolRules, TheFirstBrokenRuleIsReported) {
    using Change = std::function<void(CustomTool&)>;
    // std::get throws when the tool holds the other kind of spec, so this accessor is for cases
    // that leave the tool an HTTP one.
    auto http = [](CustomTool& t) -> HttpSpec& { return std::get<HttpSpec>(t.spec); };
    auto bash = [](CustomTool& t) -> BashSpec& {
        // The starting tool is an HTTP one, so the first use swaps in a bash spec that passes; a
        // case then spoils a single field of it. The parameter q stays declared with no
        // placeholder using it, which is allowed, as the spaced zsh case shows.
        if (!std::holds_alternative<BashSpec>(t.spec)) t.spec = BashSpec{"echo hi", "bash", std::nullopt, std::nullopt};
        return std::get<BashSpec>(t.spec);
    };
    struct Case {
        const char* what;
        Change change;
        const char* sentence;  // empty: passes
    } cases[] = {
        {"as made", [](CustomTool&) {}, ""},
        {"digit first", [](CustomTool& t) { t.name = "1x"; }, "name must start with a lowercase letter"},
        {"dash", [](CustomTool& t) { t.name = "a-b"; },
         "name may only contain lowercase letters, digits and _ (found '-')"},
        {"65 letters", [](CustomTool& t) { t.name = std::string(65, 'a'); }, "name too long (max 64)"},
        {"mcp", [](CustomTool& t) { t.name = "mcp__x"; }, "names starting with mcp__ belong to MCP servers"},
        {"mcp one underscore", [](CustomTool& t) { t.name = "mcp_x"; }, ""},
        {"native", [](CustomTool& t) { t.name = "read_file"; }, "'read_file' is a native tool — pick another name"},
        {"name before description",
         [](CustomTool& t) {
             // Both fields are broken here, and the name must be the one reported.
             t.name = "";
             t.description = "";
         },
         "name cannot be empty"},
        {"blank description", [](CustomTool& t) { t.description = "  "; },
         "description cannot be empty — it is what the model reads to decide when to call the tool"},
        {"2001 bytes", [](CustomTool& t) { t.description = std::string(2001, 'd'); },
         "description too long (max 2000)"},
        {"33 params", [](CustomTool& t) { t.params.assign(33, param("Bad")); }, "too many parameters (max 32)"},
        {"reserved path", [](CustomTool& t) { t.params = {param("path")}; }, "parameter 'path': $PATH is reserved"},
        {"reserved prefix", [](CustomTool& t) { t.params = {param("quorvane_x")}; },
         "parameter 'quorvane_x': $QUORVANE_X is reserved"},
        {"pathx passes",
         [](CustomTool& t) {
             // q stays in the list because the url still refers to it; pathx alone would fail on
             // the placeholder and hide that only the exact name path is reserved.
             t.params = {param("pathx"), param("q")};
         },
         ""},
        {"Home", [](CustomTool& t) { t.params = {param("Home")}; },
         "parameter 'Home': must start with a lowercase letter"},
        {"twice",
         [](CustomTool& t) {
             t.params = {param("q"), param("q")};
         },
         "parameter 'q' is declared twice"},
        {"method", [&](CustomTool& t) { http(t).method = "options"; },
         "method must be one of GET, POST, PUT, PATCH, DELETE, HEAD (got 'options')"},
        {"method post spaced", [&](CustomTool& t) { http(t).method = " post "; }, ""},
        {"ftp", [&](CustomTool& t) { http(t).url = "ftp://x"; }, "url must start with http:// or https://"},
        {"blank url", [&](CustomTool& t) { http(t).url = "   "; }, "url cannot be empty"},
        {"timeout 0", [&](CustomTool& t) { http(t).timeout_ms = 0; }, "timeout_ms must be 1..=300000"},
        {"timeout max", [&](CustomTool& t) { http(t).timeout_ms = 300000; }, ""},
        {"header space", [&](CustomTool& t) { http(t).headers["X Y"] = "v"; },
         "header 'X Y': only letters, digits, - and _"},
        {"header blank", [&](CustomTool& t) { http(t).headers["  "] = "v"; }, "header name cannot be empty"},
        {"body r", [&](CustomTool& t) { http(t).body = "{{q}} {{r}}"; }, "placeholder {{r}} names no parameter"},
        {"unclosed", [&](CustomTool& t) { http(t).headers["A"] = "{{q"; }, ""},
        {"nested open", [&](CustomTool& t) { http(t).headers["A"] = "{{ {{q}}"; },
         "placeholder {{{{q}} names no parameter"},
        {"script blank", [&](CustomTool& t) { bash(t).script = " "; }, "script cannot be empty"},
        {"shell path", [&](CustomTool& t) { bash(t).shell = "/bin/bash"; },
         "shell must be a bare interpreter name (bash, sh, zsh, …)"},
        {"shell option", [&](CustomTool& t) { bash(t).shell = "bash -x"; },
         "shell must be a bare interpreter name (bash, sh, zsh, …)"},
        {"zsh spaced", [&](CustomTool& t) { bash(t).shell = " zsh "; }, ""},
        {"cwd dots", [&](CustomTool& t) { bash(t).cwd = "a..b"; }, "cwd must be a relative path inside the workspace"},
        {"cwd drive", [&](CustomTool& t) { bash(t).cwd = "C:x"; }, "cwd must be a relative path inside the workspace"},
        {"script timeout 0", [&](CustomTool& t) { bash(t).timeout_ms = 0; }, ""},
    };
    // A placeholder name runs from the first {{ to the next }} and is then trimmed. So "{{ {{q}}"
    // gives the name "{{q", which the sentence prints between its own braces, while "{{q" never
    // closes and counts as plain text.
    for (const auto& c : cases) {
        CustomTool tool = http_tool();
        c.change(tool);
        const auto broken = validate_custom_tool(tool);
        // A tool that passes gives no value, which value_or turns into the empty sentence used by
        // the passing cases.
        EXPECT_EQ(broken.value_or(""), c.sentence) << c.what;
    }
}

// Reading accepts several spellings and fills in defaults, while writing gives one fixed form, so
// the text written can differ from the text read.
TEST(CustomToolRecord, ReadsStrictlyAndWritesItsFileForm) {
    // The permission word "ask" is read as Critical. The record says nothing of remember, which
    // then defaults to true.
    auto tool = CustomTool::read(
        R"({"name":"x","description":"d","kind":"bash","script":"ls","permission":"ask","scope":"workspace"})");
    ASSERT_TRUE(tool) << tool.error().message;
    EXPECT_EQ(tool->permission, ToolPermission::Critical);
    EXPECT_TRUE(tool->remember);
    EXPECT_EQ(tool->scope, Scope::Workspace);
    // The file form has sorted keys, an indent of two and a line feed at the end. Defaults are
    // written out (params, remember, shell) and "ask" has become "critical". The scope is left
    // out, and so are the unset cwd and timeout.
    EXPECT_EQ(
        custom_tool_file_text(*tool),
        "{\n  \"description\": \"d\",\n  \"kind\": \"bash\",\n  \"name\": \"x\",\n  \"params\": [],\n"
        "  \"permission\": \"critical\",\n  \"remember\": true,\n  \"script\": \"ls\",\n  \"shell\": \"bash\"\n}\n");
    EXPECT_EQ(CustomTool::read(R"({"name":"x","description":"d","kind":"bash","script":"ls","permission":"auto"})")
                  ->permission,
              ToolPermission::None);
    // In order: an unknown kind, a bash tool with no script, a repeated key, an unknown permission
    // word, a negative timeout and a missing name. The repeated key needs a check of its own,
    // since a plain nlohmann parse accepts it and keeps one of the values.
    for (const char* bad :
         {R"({"name":"x","description":"d","kind":"ftp"})", R"({"name":"x","description":"d","kind":"bash"})",
          R"({"name":"x","name":"y","description":"d","kind":"bash","script":"s"})",
          R"({"name":"x","description":"d","kind":"bash","script":"s","permission":"maybe"})",
          R"({"name":"x","description":"d","kind":"http","method":"GET","url":"u","timeout_ms":-1})",
          R"({"description":"d","kind":"bash","script":"s"})"}) {
        EXPECT_FALSE(CustomTool::read(bad)) << bad;
    }
}

// Covers the strict check, which refuses with a sentence, the lenient conversion, which drops what
// it cannot use, and the text form that values take.
TEST(CustomToolArguments, AreConvertedToTheirTypes) {
    // Only count is required, so cases about flag must also pass a good count to get as far as
    // flag.
    const std::vector<ToolParam> params{{"count", "", ParamType::Number, true},
                                        {"flag", "", ParamType::Boolean, false},
                                        {"q", "", ParamType::String, false}};
    struct Case {
        json args;
        // When set, the check must succeed with exactly this object; when empty, it must fail with
        // the refusal below.
        std::optional<json> strict;
        std::string refusal;
    } cases[] = {
        {{{"count", " 12 "}, {"zzz", 1}}, json{{"count", 12}}, ""},
        {{{"count", "1e3"}, {"flag", " yes "}, {"q", 2.5}}, json{{"count", 1000.0}, {"flag", true}, {"q", "2.5"}}, ""},
        {{{"count", "12 apples"}}, std::nullopt, R"(parameter 'count' must be a number (got "12 apples"))"},
        {{{"count", ""}}, std::nullopt, R"(parameter 'count' must be a number (got ""))"},
        {{{"count", "1e400"}}, std::nullopt, R"(parameter 'count' must be a number (got "1e400"))"},
        {{{"count", 1}, {"flag", 1}}, std::nullopt, "parameter 'flag' must be a boolean (got 1)"},
        {{{"count", 1}, {"flag", "on"}}, std::nullopt, R"(parameter 'flag' must be a boolean (got "on"))"},
        {{{"count", nullptr}}, std::nullopt, "missing required parameter 'count'"},
    };
    // Texts are trimmed before conversion: " 12 " becomes 12 and " yes " becomes true. The
    // undeclared zzz is dropped, and 2.5 given for a string becomes "2.5". "1e400" is refused
    // because it does not fit a double, and null for a required parameter counts as missing.
    for (const auto& c : cases) {
        auto checked = check_arguments(params, c.args);
        if (c.strict) {
            ASSERT_TRUE(checked) << c.args.dump() << ": " << checked.error().message;
            // nlohmann compares numbers by value, so 1000 and 1000.0 are equal here and this does
            // not tell an integer from a float.
            EXPECT_EQ(*checked, *c.strict) << c.args.dump();
        } else {
            ASSERT_FALSE(checked) << c.args.dump();
            EXPECT_EQ(checked.error().message, c.refusal) << c.args.dump();
        }
    }
    // The lenient form leaves out a blank number, even for the required count, yet keeps an empty
    // string for q. The outer parentheses stop the macro from splitting its argument at the commas
    // inside the braces.
    EXPECT_EQ(coerce_present_arguments(params, {{"count", " "}, {"q", ""}}).value(), (json{{"q", ""}}));

    // The texts are not simply what dump() gives: nlohmann would write 1e-05 and 1.5e-07 for the
    // two small numbers. A whole float keeps its ".0", null becomes empty text and an array
    // becomes compact JSON.
    for (const auto& [value, text] : std::vector<std::pair<json, std::string>>{{3.0, "3.0"},
                                                                               {0.00001, "0.00001"},
                                                                               {1e16, "1e+16"},
                                                                               {1.5e-7, "1.5e-7"},
                                                                               {nullptr, ""},
                                                                               {json::array({1, 2}), "[1,2]"},
                                                                               {-7, "-7"}}) {
        EXPECT_EQ(argument_text(value), text) << value.dump();
    }
}

TEST(CustomToolRendering, FillsEachPlaceWithItsOwnEscape) {
    // The values hold what each escape must deal with: a space, & and / for a url, and a line
    // break for a header.
    const json args{{"q", "a b&c/d"}, {"note", "a\r\nX-Evil: 1"}, {"count", 5}};
    // The name is trimmed, so {{ q }} finds q, and its value is percent-encoded down to the slash.
    // zz has no argument and leaves nothing, while the last {{ has no close and stays as text.
    EXPECT_EQ(render_template("u?q={{ q }}&z={{zz}}{{", args, TemplateEscape::UrlComponent), "u?q=a%20b%26c%2Fd&z={{");
    // The placeholder here is "a {{q", up to the first close. No argument has that name, so just
    // the "!" after it remains.
    EXPECT_EQ(render_template("{{a {{q}}!", args, TemplateEscape::None), "!");
    HttpSpec spec{" post ",
                  "https://x.test/{{q}}",
                  {{" X-Note ", "{{note}}"}},
                  R"({"n":"{{count}}","label":"x{{count}}"})",
                  std::nullopt};
    const auto rendered = render_http_request(spec, args);
    // The method is trimmed and put in capitals, the header name is trimmed, and the header value
    // loses its line break so that it cannot start a second header. In a JSON body a string that
    // is just a placeholder takes the argument's type, giving 5, while "x{{count}}" stays a
    // string. The unset timeout becomes 30000. Comparing the whole dump also fixes the order of
    // the keys.
    EXPECT_EQ(
        rendered.dump(),
        R"({"kind":"http","method":"POST","url":"https://x.test/a%20b%26c%2Fd","headers":{"X-Note":"aX-Evil: 1"},)"
        R"("body":"{\"label\":\"x5\",\"n\":5}","timeout_ms":30000})");
    // This body is not JSON, so it is filled as plain text with no escaping.
    spec.body = "name={{q}}";
    EXPECT_EQ(render_http_request(spec, args)["body"], "name=a b&c/d");
    // With no argument, a JSON string that is just a placeholder becomes null, not an empty
    // string.
    spec.body = R"({"n":"{{count}}"})";
    EXPECT_EQ(render_http_request(spec, json::object())["body"], R"({"n":null})");
}

// Gives each test its own home folder and a project root inside it. dir must be declared first,
// because home and root are initialised from it.
class ToolStore : public ::testing::Test {
protected:
    // Folders are made first because ofstream does not create them. Binary mode keeps the bytes as
    // given, and the temporary stream closes the file before the function returns.
    void write(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    fs::path root = dir.path() / "shop";
};

// Loading takes a tool's name from the file stem and does not apply the name rules, whereas
// deleting checks the name before it builds a path from it.
TEST_F(ToolStore, LoadsByStemSkipsWhatItCannotReadAndRefusesBadNamesForPaths) {
    // Every file written with this text claims the name "other", which must not appear in the
    // result.
    const std::string tool = R"({"name":"other","description":"d","kind":"bash","script":"ls"})";
    const fs::path tools = user_tools_dir();
    write(tools / "Weather.json", tool);
    write(tools / "a.b.json", tool);
    write(tools / "ab.json", tool);
    write(tools / "a_b.json", tool);
    write(tools / "a1.json", tool);
    write(tools / "notes.JSON", tool);
    write(tools / "x.json.bak", tool);
    // A folder with a fitting name is skipped, as are a record without a name, although its stem
    // could supply one, and a file that is not valid text. None of them makes the load fail.
    fs::create_directories(tools / "dir.json");
    write(tools / "noname.json", R"({"description":"d","kind":"bash","script":"ls"})");
    write(tools / "latin.json", "\xFF");
    std::vector<std::string> names;
    const auto loaded = load_custom_tools(std::nullopt).value();
    for (const auto& t : loaded) names.push_back(t.name);
    // The order is by byte value: W comes before a, and after the shared a come '.', '1', '_' and
    // 'b'. notes.JSON and x.json.bak are absent because the extension must be exactly .json.
    EXPECT_EQ(names, (std::vector<std::string>{"Weather", "a.b", "a1", "a_b", "ab"}));
    // Weather was loaded a moment ago, but its capital letter still bars it from being deleted by
    // name.
    EXPECT_EQ(delete_custom_tool(Scope::User, "Weather", std::nullopt).error().message,
              "name must start with a lowercase letter");
    // The name is fine here; the workspace scope fails because no project root is given.
    EXPECT_EQ(delete_custom_tool(Scope::Workspace, "ab", std::nullopt).error().message,
              "Cannot resolve workspace tool path: no active project");
}

TEST_F(ToolStore, TwoCreatesOfOneNameGiveOneSuccessAndAFailedSaveWritesNothing) {
    // Twenty rounds give the two threads more chances to overlap in the middle of a create.
    for (int round = 0; round < 20; ++round) {
        CustomTool tool = http_tool();
        tool.name = "race" + std::to_string(round);
        // launch::async asks for a real thread instead of a deferred call. The lambdas hold tool
        // by reference, which works because both results are collected before the round ends.
        auto first = std::async(std::launch::async, [&] { return create_custom_tool(tool, root); });
        auto second = std::async(std::launch::async, [&] { return create_custom_tool(tool, root); });
        // Either thread may win, so just the sum of the two successes is fixed.
        EXPECT_EQ(first.get().has_value() + second.get().has_value(), 1) << tool.name;
    }
    // race0 exists since the first round, so the update has a file it could damage. The empty
    // description must be refused before that file is touched.
    CustomTool broken = http_tool();
    broken.name = "race0";
    broken.description = "";
    const std::string before = base::read_file(user_tools_dir() / "race0.json").value();
    EXPECT_EQ(update_custom_tool(broken, root).error().kind, Error::Kind::InvalidInput);
    EXPECT_EQ(base::read_file(user_tools_dir() / "race0.json").value(), before);
}

// The result joins two sources, the saved native list and the custom tools with remember set, and
// the custom part depends on the project root.
TEST_F(ToolStore, RememberedToolsAreTheNativeListAndTheCustomToolsMarkedRemember) {
    ASSERT_TRUE(save_native_tool_settings({{}, {"read_file", "grep"}}));
    CustomTool kept = http_tool();
    kept.name = "kept";
    CustomTool forgotten = http_tool();
    forgotten.name = "forgotten";
    forgotten.remember = false;
    CustomTool own = http_tool();
    own.name = "own";
    own.scope = Scope::Workspace;
    // Each create must succeed, or the sets compared below would be wrong for another reason.
    for (const auto& tool : {kept, forgotten, own}) ASSERT_TRUE(create_custom_tool(tool, root));
    EXPECT_EQ(remembered_tools(root, *user_tool_memory_sources()),
              (std::set<std::string, std::less<>>{"grep", "kept", "own", "read_file"}));
    // From another project the workspace tool own drops out, while kept, which has user scope,
    // remains.
    EXPECT_EQ(remembered_tools(dir.path() / "other", *user_tool_memory_sources()),
              (std::set<std::string, std::less<>>{"grep", "kept", "read_file"}));
}

}  // namespace
}  // namespace quorvane::server
