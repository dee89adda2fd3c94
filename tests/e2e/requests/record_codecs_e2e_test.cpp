// Records of many routes, fed broken bodies and queries: every refusal has
// the same form whatever the record, the failing value's path once, the
// sentence, and where in the text it was noticed.
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

// Feeds a table of broken request bodies and queries to one running server and compares the status
// and the full text of each answer. A row becomes a request in the parameterised test, which
// shares a single world and server with the other rows, so a row that stored something could
// change what a later row is told. The small builders supply the two fixed sentence openings and
// the smallest valid bodies, and a row adds just the part that is wrong. Columns in the expected
// answers are counted on the exact body text, so a change to a builder's base text moves them.
struct CodecCase {
    // Becomes part of the test's name through the lambda at the end of the table, so it has to be
    // unique and made of letters, digits and underscores, or GoogleTest rejects the suite.
    std::string name;
    std::string method;
    std::string path;
    // When this is empty the request goes out without a Content-Type header; "{}" counts as a body
    // and gets one.
    std::string body;
    int status;
    // Compared whole, not as a prefix, so a wrong column or one extra word fails the row.
    std::string answer;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct instead of the row's name.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

// Opening shared by the 422 rows. The sentence passed in holds the path, the complaint and the
// position, in that order; the path is left out when the complaint is about the outermost record
// itself.
std::string data(std::string sentence) {
    return "Failed to deserialize the JSON body into the target type: " + sentence;
}
// The counterpart for the 400 rows on query strings. These sentences name the parameter but carry
// no line and column.
std::string query(std::string sentence) { return "Failed to deserialize query string: " + sentence; }

// GoogleTest builds a new fixture object for each row, so the world and server are static: as
// plain members they would be started again for every line of the table.
class RecordCodecs : public ::testing::TestWithParam<CodecCase> {
protected:
    static void SetUpTestSuite() {
        // The world comes first because the server is constructed from it.
        world_ = new World();
        server_ = new Server(*world_);
    }
    static void TearDownTestSuite() {
        // Reverse order of creation, so the world still exists while the server shuts down.
        delete server_;
        delete world_;
    }
    static World* world_;
    static Server* server_;
};

// Static members need a definition outside the class. Both stay null until SetUpTestSuite runs,
// which is before the first row.
World* RecordCodecs::world_ = nullptr;
Server* RecordCodecs::server_ = nullptr;

TEST_P(RecordCodecs, AnswerInTheCommonForm) {
    const CodecCase& c = GetParam();
    Server::Call call{.method = c.method, .path = c.path, .body = c.body};
    // A JSON content type goes only with a body, so the GET rows are sent as plain reads.
    if (!c.body.empty()) call.headers = {{"Content-Type", "application/json"}};
    auto reply = server_->send(call);
    // EXPECT instead of ASSERT lets a row report a wrong status and a wrong text together; the
    // body is printed because it usually tells why the status differs.
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.body, c.answer);
}

// The smallest tool the custom tool routes take, with `more` members added.
std::string tool(const std::string& more) {
    // `more` has to start with a comma, since it is spliced in before the closing brace. The text
    // ahead of it is 56 characters long, so `,"remember":null` with its 16 characters ends at
    // column 72, the column its row expects.
    return R"({"name":"t","description":"d","kind":"bash","script":"x")" + more + "}";
}
std::string http_tool(const std::string& more) {
    // Same splice as in tool(), but with 75 characters ahead of `more`: `,"headers":{"a":1` adds
    // 17, and the wrong value is reported at column 92.
    return R"({"name":"t","description":"d","kind":"http","method":"GET","url":"http://h")" + more + "}";
}
std::string generate(const std::string& more) {
    // Again 56 characters come before `more`, so `,"seed":"x"` with its 11 ends at column 67.
    return R"({"model":"m","prompt":"p","ratio":"1:1","resolution":"s")" + more + "}";
}

const std::string kTools = "/api/custom-tools";

// Columns count from 1 and mark how far the reader had got. A bad scalar is noticed at its last
// character, a repeated or unknown key at its closing quote (`{"name":"t","name"` is 18
// characters), and a missing member at the closing brace of its record (column 2 for "{}"). An
// array where a map belongs is noticed before its bracket is consumed: in mcp_arguments the
// bracket is character 33 and the answer says 32. For missing and unknown members the path stops
// at the record, as in `loras[0]`, and the sentence names the member.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordCodecs,
    ::testing::Values(
        // Custom tools: defaulted members given null are of the wrong kind.
        CodecCase{"tool_remember_null", "POST", kTools, tool(R"(,"remember":null)"), 422,
                  data("remember: invalid type: null, expected a boolean at line 1 column 72")},
        CodecCase{"tool_params_null", "POST", kTools, tool(R"(,"params":null)"), 422,
                  data("params: invalid type: null, expected a sequence at line 1 column 70")},
        CodecCase{"tool_scope_null", "POST", kTools, tool(R"(,"scope":null)"), 422,
                  data("scope: invalid type: null, expected enum Scope at line 1 column 69")},
        CodecCase{"tool_name_twice", "POST", kTools, R"({"name":"t","name":"u","description":"d","kind":"bash","script":"x"})",
                  422, data("duplicate field `name` at line 1 column 18")},
        CodecCase{"tool_param_type", "POST", kTools, tool(R"(,"params":[{"name":"a","type":"integer"}])"), 422,
                  data("params[0].type: unknown variant `integer`, expected one of `string`, `number`, `boolean` at "
                       "line 1 column 95")},
        CodecCase{"tool_kind", "POST", kTools, R"({"name":"t","description":"d","kind":"zsh","script":"x"})", 422,
                  data("kind: unknown variant `zsh`, expected `bash` or `http` at line 1 column 42")},
        CodecCase{"tool_without_kind", "POST", kTools, R"({"name":"t","description":"d"})", 422,
                  data("missing field `kind` at line 1 column 30")},
        CodecCase{"tool_header", "POST", kTools, http_tool(R"(,"headers":{"a":1})"), 422,
                  data("headers.a: invalid type: integer `1`, expected a string at line 1 column 92")},
        CodecCase{"tool_permission", "POST", kTools, tool(R"(,"permission":"maybe")"), 422,
                  data("permission: unknown variant `maybe`, expected one of `auto`, `none`, `edits`, `ask`, "
                       "`critical` at line 1 column 77")},
        CodecCase{"try_tool_nested", "POST", "/api/custom-tools/try", R"({"tool":{"name":"t","description":"d","kind":"bash","script":"x","remember":1}})",
                  422, data("tool.remember: invalid type: integer `1`, expected a boolean at line 1 column 77")},
        // Image generation: one path, the sentences of the integer widths.
        CodecCase{"generate_seed", "POST", "/api/images/generate", generate(R"(,"seed":"x")"), 422,
                  data("seed: invalid type: string \"x\", expected i64 at line 1 column 67")},
        CodecCase{"generate_duration", "POST", "/api/images/generate", generate(R"(,"duration":5000000000)"), 422,
                  data("duration: invalid value: integer `5000000000`, expected u32 at line 1 column 78")},
        CodecCase{"generate_role", "POST", "/api/images/generate", generate(R"(,"roles":["main"])"), 422,
                  data("roles[0]: unknown variant `main`, expected `target` or `reference` at line 1 column 72")},
        CodecCase{"generate_lora", "POST", "/api/images/generate", generate(R"(,"loras":[{"id":"a"}])"), 422,
                  data("loras[0]: missing field `strength` at line 1 column 76")},
        // Project API definitions and their request log.
        CodecCase{"collection_field_key", "POST", "/api/project-api/collections",
                  R"({"name":"c","fields":[{"name":"a","type":"text","kind":1}]})", 422,
                  data("fields[0]: unknown field `kind`, expected one of `name`, `type`, `required`, `unique`, "
                       "`default`, `min`, `max`, `choices`, `to`, `description` at line 1 column 54")},
        CodecCase{"collection_rule", "POST", "/api/project-api/collections",
                  R"({"name":"c","access":{"read":"everyone"},"fields":[]})", 422,
                  data("access.read: \"everyone\" is not who an access rule can name: it takes anyone, signed_in, "
                       "owner, nobody or role:<name> at line 1 column 39")},
        CodecCase{"requests_after_sign", "GET", "/api/project-api/requests?after=%2B12", "", 200, R"({"requests":[]})"},
        CodecCase{"requests_after_wide", "GET", "/api/project-api/requests?after=18446744073709551616", "", 400,
                  query("after: number too large to fit in target type")},
        CodecCase{"requests_after_negative", "GET", "/api/project-api/requests?after=-1", "", 400,
                  query("after: invalid digit found in string")},
        CodecCase{"requests_after_twice", "GET", "/api/project-api/requests?after=1&after=2", "", 400,
                  query("duplicate field `after`")},
        // The model bridge, the media editor's scenes, the browser bridge.
        CodecCase{"bridge_content", "POST", "/api/bridge/v1/chat/completions",
                  R"({"model":"m","messages":[{"role":"user","content":5}]})", 422,
                  data("messages[0].content: data did not match any variant of untagged enum Content at line 1 "
                       "column 51")},
        CodecCase{"scene_kept", "PUT", "/api/media/projects/p/scenes/session",
                  R"({"scenes":[{"id":"s","kept":1,"doc":{}}]})", 422,
                  data("scenes[0].kept: invalid type: integer `1`, expected a boolean at line 1 column 29")},
        CodecCase{"send_timeout", "POST", "/bridge/send", R"({"kind":"k","timeoutMs":1.5})", 422,
                  data("timeoutMs: invalid type: floating point `1.5`, expected u64 at line 1 column 27")},
        CodecCase{"send_tab", "POST", "/bridge/send", R"({"kind":"k","tabId":"a"})", 422,
                  data("tabId: invalid type: string \"a\", expected i64 at line 1 column 23")},
        // Records whose refusals had no position.
        CodecCase{"begin_sign_in", "POST", "/api/auth/browser", "{}", 422,
                  data("missing field `device_name` at line 1 column 2")},
        CodecCase{"script_ref", "POST", "/api/scripts/start", R"({"dir":1})", 422,
                  data("dir: invalid type: integer `1`, expected a string at line 1 column 8")},
        CodecCase{"speak_expressivity", "POST", "/api/speech/fish/speak", R"({"text":"hi","expressivity":200})", 422,
                  data("expressivity: invalid value: integer `200`, expected i8 at line 1 column 31")},
        CodecCase{"version_settings", "POST", "/api/projects/version/settings", R"({"path":"/p"})", 422,
                  data("missing field `config` at line 1 column 13")},
        CodecCase{"version_mode", "POST", "/api/projects/version/settings",
                  R"({"path":"/p","config":{"files":[],"mode":"never"}})", 422,
                  data("config.mode: unknown variant `never`, expected one of `manual`, `suggest`, `auto` at line 1 "
                       "column 48")},
        CodecCase{"plugin_value", "PUT", "/api/plugins/p/data/k", "{}", 422,
                  data("missing field `value` at line 1 column 2")},
        CodecCase{"spawn_task", "POST", "/api/agents/spawns",
                  R"({"spawn_id":"s","task":{},"conversation_id":"c","agent_type":"a","started_at_ms":1})", 422,
                  data("task: missing field `task_id` at line 1 column 25")},
        CodecCase{"ingest_delay", "POST", "/api/memory-ingest/jobs", R"({"project_id":"p","label":"l","delay_seconds":-1})",
                  422, data("delay_seconds: invalid value: integer `-1`, expected u64 at line 1 column 48")},
        CodecCase{"mcp_arguments", "POST", "/api/mcp/call", R"({"name":"mcp__a__b","arguments":[1]})", 422,
                  data("arguments: invalid type: sequence, expected a map at line 1 column 32")},
        CodecCase{"instruction_type", "POST", "/api/instructions", R"({"name":"n","body":"b","type":"always"})", 422,
                  data("type: unknown variant `always`, expected `manual` or `auto` at line 1 column 38")},
        CodecCase{"draft_params", "POST", "/api/scripts/saved", R"({"title":"t","command":"c","params":{"a":1}})", 422,
                  data("params.a: invalid type: integer `1`, expected a string at line 1 column 42")},
        CodecCase{"draft_shell", "POST", "/api/scripts/saved", R"({"title":"t","command":"c","shell":"zsh"})", 422,
                  data("shell: unknown variant `zsh`, expected one of `bash`, `powershell`, `cmd`, `sh` at line 1 "
                       "column 40")}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane::server::e2e
