// Bodies the real server cannot decode: each answer is plain text, 400 for a
// text that is not JSON and 422 for JSON that does not fit the record, and
// names the failing value's path and where in the text it was noticed.
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

// Goes with status 400: the text broke the rules of JSON before a record could be filled.
constexpr std::string_view kSyntax = "Failed to parse the request body as JSON: ";
// Goes with status 422: the JSON could be read, but a value, a key or a missing field does not fit
// the record.
constexpr std::string_view kData = "Failed to deserialize the JSON body into the target type: ";

// One request and the exact answer it must get. The cases are written as aggregates, so the order
// of the fields matters.
struct DecodeCase {
    // Becomes part of the test's name, so it must be unique within its list and hold only letters,
    // digits and underscores.
    std::string name;
    std::string path;
    std::string body;
    int status;
    // The whole body of the reply, prefix and position included.
    std::string answer;
    // Last and with a default, so that only the PUT routes have to name it.
    std::string method = "POST";
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// The prefix is turned into a std::string first because a string_view cannot be joined to a
// std::string with a plus sign.
std::string syntax(std::string sentence) { return std::string(kSyntax) + sentence; }
std::string data(std::string sentence) { return std::string(kData) + sentence; }

// One server answers all the cases of a list, as starting one for each case would be slow. The
// cases therefore share its state, which works because every case in both lists is a refusal and
// none relies on an earlier one.
class DecodeAnswers : public ::testing::TestWithParam<DecodeCase> {
protected:
    // Runs once for each instantiation, since GoogleTest treats Cases and Records as separate
    // suites; the second run sets both pointers anew.
    static void SetUpTestSuite() {
        world_ = new World();
        server_ = new Server(*world_);
    }
    static void TearDownTestSuite() {
        // The server goes first because it was started on the world, which has to outlive it.
        delete server_;
        delete world_;
    }
    // Static because GoogleTest makes a new fixture object for each case, while these must last
    // for the whole suite.
    static World* world_;
    static Server* server_;
};

World* DecodeAnswers::world_ = nullptr;
Server* DecodeAnswers::server_ = nullptr;

// Sends one case and compares status, body and content type. A change of wording or of a single
// column in the server's answer fails here.
TEST_P(DecodeAnswers, ArePlainTextWithTheSentenceAndItsPlace) {
    const DecodeCase& c = GetParam();
    // The type is always JSON here, so a refusal comes from the body; the last test of the file
    // covers another type.
    auto reply = server_->send(
        {.method = c.method, .path = c.path, .headers = {{"Content-Type", "application/json"}}, .body = c.body});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Compared as text and not parsed, since these refusals are not the JSON error objects other
    // routes give.
    EXPECT_EQ(reply.body, c.answer);
    // A missing header becomes an empty string and fails the comparison, with no access to an
    // empty optional.
    EXPECT_EQ(reply.headers.get("Content-Type").value_or(""), "text/plain; charset=utf-8");
    // The server goes on serving.
    EXPECT_EQ(server_->send({.path = "/api/preferences"}).status, 200);
}

// Its record needs "path" and has four elements when given as an array, which the cases below use
// for missing, repeated and short input.
const std::string kOpen = "/api/projects/open";

// The column is where the reader noticed the fault, often the last byte it took: in
// {"path":"/a","path":"/b"} the second key closes at column 19. A sequence of the wrong type is
// reported just before its bracket, so 127 brackets give column 1, while 128 hit the depth limit
// at column 128. Extra array elements count as syntax: after the one element the start route
// takes, "/b" begins at column 7 and gives 400. The length named need not be the number sent, as
// two elements are answered with length 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeAnswers,
    ::testing::Values(
        DecodeCase{"empty", kOpen, "", 400, syntax("EOF while parsing a value at line 1 column 0")},
        DecodeCase{"missing", kOpen, "{}", 422, data("missing field `path` at line 1 column 2")},
        DecodeCase{"repeated", kOpen, R"({"path":"/a","path":"/b"})", 422,
                   data("duplicate field `path` at line 1 column 19")},
        DecodeCase{"letter_after", kOpen, R"({"path":"/a"} x)", 400, syntax("trailing characters at line 1 column 15")},
        DecodeCase{"short_array", kOpen, R"(["/a"])", 422,
                   data("invalid length 1, expected struct OpenRequest with 4 elements at line 1 column 6")},
        DecodeCase{"array_to_the_defaulted", kOpen, R"(["/a","/b"])", 422,
                   data("invalid length 3, expected struct OpenRequest with 4 elements at line 1 column 11")},
        DecodeCase{"too_deep", kOpen, std::string(128, '[') + std::string(128, ']'), 400,
                   syntax("recursion limit exceeded at line 1 column 128")},
        DecodeCase{"deep_but_read", kOpen, std::string(127, '[') + std::string(127, ']'), 422,
                   data("[0]: invalid type: sequence, expected a string at line 1 column 1")},
        DecodeCase{"port_too_wide", "/api/live-server/stop", R"({"port":65536})", 422,
                   data("port: invalid value: integer `65536`, expected u16 at line 1 column 13")},
        DecodeCase{"array_too_long", "/api/live-server/start", R"(["/a","/b"])", 400,
                   syntax("trailing characters at line 1 column 7")},
        DecodeCase{"null_for_a_defaulted_flag", "/api/diagnostics/studio-error", R"({"message":"m","error":null})", 422,
                   data("error: invalid type: null, expected a boolean at line 1 column 27")},
        DecodeCase{"element_of_a_list", "/api/files/delete-batch", R"({"paths":["a",5]})", 422,
                   data("paths[1]: invalid type: integer `5`, expected a string at line 1 column 15")},
        DecodeCase{"trailing_comma", "/api/channels", R"({"id":"c",})", 400,
                   syntax("trailing comma at line 1 column 11")}),
    [](const auto& info) { return info.param.name; });

// Records of many routes: each refusal has the same form whatever the record,
// the failing value's path once, the common sentence and its place.
// The smallest tool the custom tool routes take, with `more` members added.
std::string tool(const std::string& more) {
    // The added text must be empty or begin with a comma. The fixed part is 56 bytes long and the
    // expected columns count from it: ,"remember":null ends at 56 + 16 = 72. Changing the fixed
    // part shifts the column of each case built on it.
    return R"({"name":"t","description":"d","kind":"bash","script":"x")" + more + "}";
}
// The same scheme for the http kind, with 75 fixed bytes: in ,"headers":{"a":1} the 1 is the 17th
// byte added, hence column 92.
std::string http_tool(const std::string& more) {
    return R"({"name":"t","description":"d","kind":"http","method":"GET","url":"http://h")" + more + "}";
}
// Also 56 fixed bytes, so ,"seed":"x" ends at column 67.
std::string generate(const std::string& more) {
    return R"({"model":"m","prompt":"p","ratio":"1:1","resolution":"s")" + more + "}";
}

// These routes share one record; the try route wraps it in "tool", which then leads the path in
// the sentence.
const std::string kTools = "/api/custom-tools";

// Nested values are named by keys and indexes, as in params[0].type. A missing field is noticed at
// the closing brace of its own object: loras[0] at column 76, not at the end of the body. An
// unknown or repeated key is noticed at the key, before its value is read. Numbers are refused by
// range as well as by type: 5000000000 is over the u32 maximum of 4294967295, 200 over the i8
// maximum of 127, and -1 is below any u64. Two permitted variants are joined with "or", three or
// more are listed after "one of".
INSTANTIATE_TEST_SUITE_P(
    Records, DecodeAnswers,
    ::testing::Values(
        DecodeCase{"tool_remember_null", kTools, tool(R"(,"remember":null)"), 422,
                   data("remember: invalid type: null, expected a boolean at line 1 column 72")},
        DecodeCase{"tool_params_null", kTools, tool(R"(,"params":null)"), 422,
                   data("params: invalid type: null, expected a sequence at line 1 column 70")},
        DecodeCase{"tool_scope_null", kTools, tool(R"(,"scope":null)"), 422,
                   data("scope: invalid type: null, expected enum Scope at line 1 column 69")},
        DecodeCase{"tool_name_twice", kTools, R"({"name":"t","name":"u","description":"d","kind":"bash","script":"x"})",
                   422, data("duplicate field `name` at line 1 column 18")},
        DecodeCase{"tool_param_type", kTools, tool(R"(,"params":[{"name":"a","type":"integer"}])"), 422,
                   data("params[0].type: unknown variant `integer`, expected one of `string`, `number`, `boolean` at "
                        "line 1 column 95")},
        DecodeCase{"tool_kind", kTools, R"({"name":"t","description":"d","kind":"zsh","script":"x"})", 422,
                   data("kind: unknown variant `zsh`, expected `bash` or `http` at line 1 column 42")},
        DecodeCase{"tool_without_kind", kTools, R"({"name":"t","description":"d"})", 422,
                   data("missing field `kind` at line 1 column 30")},
        DecodeCase{"tool_header", kTools, http_tool(R"(,"headers":{"a":1})"), 422,
                   data("headers.a: invalid type: integer `1`, expected a string at line 1 column 92")},
        DecodeCase{"tool_permission", kTools, tool(R"(,"permission":"maybe")"), 422,
                   data("permission: unknown variant `maybe`, expected one of `auto`, `none`, `edits`, `ask`, "
                        "`critical` at line 1 column 77")},
        DecodeCase{"try_tool_nested", "/api/custom-tools/try",
                   R"({"tool":{"name":"t","description":"d","kind":"bash","script":"x","remember":1}})", 422,
                   data("tool.remember: invalid type: integer `1`, expected a boolean at line 1 column 77")},
        DecodeCase{"generate_seed", "/api/images/generate", generate(R"(,"seed":"x")"), 422,
                   data("seed: invalid type: string \"x\", expected i64 at line 1 column 67")},
        DecodeCase{"generate_duration", "/api/images/generate", generate(R"(,"duration":5000000000)"), 422,
                   data("duration: invalid value: integer `5000000000`, expected u32 at line 1 column 78")},
        DecodeCase{"generate_role", "/api/images/generate", generate(R"(,"roles":["main"])"), 422,
                   data("roles[0]: unknown variant `main`, expected `target` or `reference` at line 1 column 72")},
        DecodeCase{"generate_lora", "/api/images/generate", generate(R"(,"loras":[{"id":"a"}])"), 422,
                   data("loras[0]: missing field `strength` at line 1 column 76")},
        DecodeCase{"collection_field_key", "/api/project-api/collections",
                   R"({"name":"c","fields":[{"name":"a","type":"text","kind":1}]})", 422,
                   data("fields[0]: unknown field `kind`, expected one of `name`, `type`, `required`, `unique`, "
                        "`default`, `min`, `max`, `choices`, `to`, `description` at line 1 column 54")},
        DecodeCase{"collection_rule", "/api/project-api/collections",
                   R"({"name":"c","access":{"read":"everyone"},"fields":[]})", 422,
                   data("access.read: \"everyone\" is not who an access rule can name: it takes anyone, signed_in, "
                        "owner, nobody or role:<name> at line 1 column 39")},
        DecodeCase{"bridge_content", "/api/bridge/v1/chat/completions",
                   R"({"model":"m","messages":[{"role":"user","content":5}]})", 422,
                   data("messages[0].content: data did not match any variant of untagged enum Content at line 1 "
                        "column 51")},
        DecodeCase{"scene_kept", "/api/media/projects/p/scenes/session", R"({"scenes":[{"id":"s","kept":1,"doc":{}}]})",
                   422, data("scenes[0].kept: invalid type: integer `1`, expected a boolean at line 1 column 29"),
                   "PUT"},
        DecodeCase{"send_timeout", "/bridge/send", R"({"kind":"k","timeoutMs":1.5})", 422,
                   data("timeoutMs: invalid type: floating point `1.5`, expected u64 at line 1 column 27")},
        DecodeCase{"send_tab", "/bridge/send", R"({"kind":"k","tabId":"a"})", 422,
                   data("tabId: invalid type: string \"a\", expected i64 at line 1 column 23")},
        DecodeCase{"begin_sign_in", "/api/auth/browser", "{}", 422,
                   data("missing field `device_name` at line 1 column 2")},
        DecodeCase{"script_ref", "/api/scripts/start", R"({"dir":1})", 422,
                   data("dir: invalid type: integer `1`, expected a string at line 1 column 8")},
        DecodeCase{"speak_expressivity", "/api/speech/fish/speak", R"({"text":"hi","expressivity":200})", 422,
                   data("expressivity: invalid value: integer `200`, expected i8 at line 1 column 31")},
        DecodeCase{"version_settings", "/api/projects/version/settings", R"({"path":"/p"})", 422,
                   data("missing field `config` at line 1 column 13")},
        DecodeCase{"version_config_number", "/api/projects/version/settings", R"({"path":"/p","config":5})", 422,
                   data("config: invalid type: integer `5`, expected struct VersionConfig at line 1 column 23")},
        DecodeCase{"version_config_text", "/api/projects/version/settings", R"({"path":"/p","config":"all"})", 422,
                   data("config: invalid type: string \"all\", expected struct VersionConfig at line 1 column 27")},
        DecodeCase{"version_config_list", "/api/projects/version/settings", R"({"path":"/p","config":["a"]})", 422,
                   data("config: invalid type: sequence, expected struct VersionConfig at line 1 column 22")},
        DecodeCase{"version_config_null", "/api/projects/version/settings", R"({"path":"/p","config":null})", 422,
                   data("config: invalid type: null, expected struct VersionConfig at line 1 column 26")},
        DecodeCase{"release_config", "/api/projects/version/release", R"({"path":"/p","config":true})", 422,
                   data("config: invalid type: boolean `true`, expected struct VersionConfig at line 1 column 26")},
        DecodeCase{"version_mode", "/api/projects/version/settings",
                   R"({"path":"/p","config":{"files":[],"mode":"never"}})", 422,
                   data("config.mode: unknown variant `never`, expected one of `manual`, `suggest`, `auto` at line 1 "
                        "column 48")},
        DecodeCase{"plugin_value", "/api/plugins/p/data/k", "{}", 422, data("missing field `value` at line 1 column 2"),
                   "PUT"},
        DecodeCase{"spawn_task", "/api/agents/spawns",
                   R"({"spawn_id":"s","task":{},"conversation_id":"c","agent_type":"a","started_at_ms":1})", 422,
                   data("task: missing field `task_id` at line 1 column 25")},
        DecodeCase{"ingest_delay", "/api/memory-ingest/jobs", R"({"project_id":"p","label":"l","delay_seconds":-1})",
                   422, data("delay_seconds: invalid value: integer `-1`, expected u64 at line 1 column 48")},
        DecodeCase{"mcp_arguments", "/api/mcp/call", R"({"name":"mcp__a__b","arguments":[1]})", 422,
                   data("arguments: invalid type: sequence, expected a map at line 1 column 32")},
        DecodeCase{"instruction_type", "/api/instructions", R"({"name":"n","body":"b","type":"always"})", 422,
                   data("type: unknown variant `always`, expected `auto` or `manual` at line 1 column 38")},
        DecodeCase{"draft_params", "/api/scripts/saved", R"({"title":"t","command":"c","params":{"a":1}})", 422,
                   data("params.a: invalid type: integer `1`, expected a string at line 1 column 42")},
        DecodeCase{"draft_shell", "/api/scripts/saved", R"({"title":"t","command":"c","shell":"zsh"})", 422,
                   data("shell: unknown variant `zsh`, expected one of `bash`, `powershell`, `cmd`, `sh` at line 1 "
                        "column 40")}),
    [](const auto& info) { return info.param.name; });

// ?after= of the project API's request log goes through the common query
// reader: a plus sign (sent encoded, as "+" alone is a space), one value, and
// the reader's sentences under the key.
TEST(DecodeAnswersE2e, TheRequestLogsAfterIsReadByTheQueryReader) {
    // A world of its own gives an empty request log, which the 200 answer below depends on.
    World world;
    Server server(world);
    // %2B12 reaches the reader as +12 and is taken as a number. 18446744073709551616 is one more
    // than the largest 64-bit unsigned value, so it is too large, whereas in -1 the minus sign
    // itself is the invalid digit. A key given twice is refused; neither value wins.
    const struct {
        std::string query;
        int status;
        std::string answer;
    } cases[] = {
        {"after=%2B12", 200, R"({"requests":[]})"},
        {"after=18446744073709551616", 400,
         "Failed to deserialize query string: after: number too large to fit in target type"},
        {"after=-1", 400, "Failed to deserialize query string: after: invalid digit found in string"},
        {"after=1&after=2", 400, "Failed to deserialize query string: duplicate field `after`"},
    };
    for (const auto& c : cases) {
        // The query is joined on as written, so a case has to carry its own percent encoding.
        auto reply = server.send({.path = "/api/project-api/requests?" + c.query});
        EXPECT_EQ(reply.status, c.status) << c.query;
        // The success is compared as text too, so the JSON must come without spaces.
        EXPECT_EQ(reply.body, c.answer) << c.query;
    }
}

// An empty body sent to this route as JSON gets 400 for the missing value, as the "empty" case
// shows. Getting 415 for the same empty body shows that the type is checked before the body is
// parsed.
TEST(DecodeAnswersE2e, ABodyThatIsNotJsonByItsTypeIsRefusedBeforeItIsRead) {
    World world;
    Server server(world);
    auto reply =
        server.send({.method = "POST", .path = kOpen, .headers = {{"Content-Type", "text/plain"}}, .body = ""});
    EXPECT_EQ(reply.status, 415);
    // This sentence stands alone, without either of the two prefixes, because no decoding was
    // tried.
    EXPECT_EQ(reply.body, "Expected request with `Content-Type: application/json`");
}

}  // namespace
}  // namespace quorvane::server::e2e
