// A tool file as its reader answers texts: the tools accepted (shown in
// their reply form, and in their file form, whose text is that value
// indented by two) and the sentences refused, with and without the places
// of the text.
#include <gtest/gtest.h>

#include "quorvane/server/custom_tools/custom_tool.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

using testing::expect_readings;

// Gives expect_readings the text of an accepted tool; the "ok: " before it in the table is not
// added here. The reply form carries the scope, which the file form used in the second test leaves
// out, so the two expectations cannot be swapped. Keys come out in alphabetical order at each
// level, whatever the order in the input: a cwd written near the end of the input is the first
// member of the reply, and headers given as b then a come back as a then b.
std::string reply_text(const CustomTool& tool) { return custom_tool_reply_json(tool).dump(); }

// Each row holds an input, the answer expected with places and the answer expected without them. A
// missing field is placed at the closing brace of its object: the first input without a name is 47
// characters long, hence column 47, while a parameter without a name is placed at column 59, where
// that parameter ends. A wrong scalar is placed at its last character, so the 1 in {"name":1 gives
// column 9. A wrong list or map is placed just before its opening bracket, as with the empty
// params map at column 39.
TEST(CustomToolReadings, AcceptedAndRefused) {
    // Left-out members get their defaults: no params, permission critical, remember true, scope
    // user, shell bash, and empty headers for http. The permission word ask is accepted but comes
    // back as critical. A null counts as absent for cwd, body and timeout_ms only; for shell,
    // headers, params, remember and the others tried here it is refused. Inside params the path
    // differs between the two answers, params[0].type with places and plain type without, whereas
    // headers.a is the same in both. A wrong outermost value has no place in either answer.
    expect_readings(
        {
            {R"~({"name":"x","description":"d","kind":"bash","script":"ls"})~",
             R"~(ok: {"description":"d","kind":"bash","name":"x","params":[],"permission":"critical","remember":true,"scope":"user","script":"ls","shell":"bash"})~",
             R"~(ok: {"description":"d","kind":"bash","name":"x","params":[],"permission":"critical","remember":true,"scope":"user","script":"ls","shell":"bash"})~"},
            {R"~({"name":"x","description":"d","params":[{"name":"p"},{"name":"q","description":"Q","type":"number","required":true}],"permission":"ask","remember":false,"scope":"workspace","kind":"bash","script":"ls","shell":"zsh","cwd":"sub","timeout_ms":500})~",
             R"~(ok: {"cwd":"sub","description":"d","kind":"bash","name":"x","params":[{"description":"","name":"p","required":false,"type":"string"},{"description":"Q","name":"q","required":true,"type":"number"}],"permission":"critical","remember":false,"scope":"workspace","script":"ls","shell":"zsh","timeout_ms":500})~",
             R"~(ok: {"cwd":"sub","description":"d","kind":"bash","name":"x","params":[{"description":"","name":"p","required":false,"type":"string"},{"description":"Q","name":"q","required":true,"type":"number"}],"permission":"critical","remember":false,"scope":"workspace","script":"ls","shell":"zsh","timeout_ms":500})~"},
            {R"~({"name":"x","description":"d","kind":"http","method":"GET","url":"https://e.test/{{q}}","headers":{"b":"2","a":"1"},"body":"{{q}}","timeout_ms":10,"params":[{"name":"q"}]})~",
             R"~(ok: {"body":"{{q}}","description":"d","headers":{"a":"1","b":"2"},"kind":"http","method":"GET","name":"x","params":[{"description":"","name":"q","required":false,"type":"string"}],"permission":"critical","remember":true,"scope":"user","timeout_ms":10,"url":"https://e.test/{{q}}"})~",
             R"~(ok: {"body":"{{q}}","description":"d","headers":{"a":"1","b":"2"},"kind":"http","method":"GET","name":"x","params":[{"description":"","name":"q","required":false,"type":"string"}],"permission":"critical","remember":true,"scope":"user","timeout_ms":10,"url":"https://e.test/{{q}}"})~"},
            {R"~({"name":"x","description":"d","kind":"http","method":"GET","url":"u","body":null,"timeout_ms":null})~",
             R"~(ok: {"description":"d","headers":{},"kind":"http","method":"GET","name":"x","params":[],"permission":"critical","remember":true,"scope":"user","url":"u"})~",
             R"~(ok: {"description":"d","headers":{},"kind":"http","method":"GET","name":"x","params":[],"permission":"critical","remember":true,"scope":"user","url":"u"})~"},
            {R"~({"name":"x","description":"d","kind":"bash","script":"ls","cwd":null,"timeout_ms":null})~",
             R"~(ok: {"description":"d","kind":"bash","name":"x","params":[],"permission":"critical","remember":true,"scope":"user","script":"ls","shell":"bash"})~",
             R"~(ok: {"description":"d","kind":"bash","name":"x","params":[],"permission":"critical","remember":true,"scope":"user","script":"ls","shell":"bash"})~"},
            {R"~({"description":"d","kind":"bash","script":"ls"})~",
             R"~(invalid: missing field `name` at line 1 column 47)~", R"~(invalid: missing field `name`)~"},
            {R"~({"name":"x","kind":"bash","script":"ls"})~",
             R"~(invalid: missing field `description` at line 1 column 40)~",
             R"~(invalid: missing field `description`)~"},
            {R"~({"name":"x","description":"d","script":"ls"})~",
             R"~(invalid: missing field `kind` at line 1 column 44)~", R"~(invalid: missing field `kind`)~"},
            {R"~({"name":"x","description":"d","kind":"ssh"})~",
             R"~(invalid: kind: unknown variant `ssh`, expected `bash` or `http` at line 1 column 42)~",
             R"~(invalid: kind: unknown variant `ssh`, expected `bash` or `http`)~"},
            {R"~({"name":"x","description":"d","kind":null})~",
             R"~(invalid: kind: invalid type: null, expected internally tagged enum ToolSpec at line 1 column 41)~",
             R"~(invalid: kind: invalid type: null, expected internally tagged enum ToolSpec)~"},
            {R"~({"name":"x","description":"d","kind":3})~",
             R"~(invalid: kind: invalid type: integer `3`, expected internally tagged enum ToolSpec at line 1 column 38)~",
             R"~(invalid: kind: invalid type: integer `3`, expected internally tagged enum ToolSpec)~"},
            {R"~({"name":"x","description":"d","kind":"bash"})~",
             R"~(invalid: missing field `script` at line 1 column 44)~", R"~(invalid: missing field `script`)~"},
            {R"~({"name":"x","description":"d","kind":"http","url":"u"})~",
             R"~(invalid: missing field `method` at line 1 column 54)~", R"~(invalid: missing field `method`)~"},
            {R"~({"name":"x","description":"d","kind":"http","method":"GET"})~",
             R"~(invalid: missing field `url` at line 1 column 59)~", R"~(invalid: missing field `url`)~"},
            {R"~({"name":"x","description":"d","kind":"http","method":"GET","url":"u","headers":null})~",
             R"~(invalid: headers: invalid type: null, expected a map at line 1 column 83)~",
             R"~(invalid: headers: invalid type: null, expected a map)~"},
            {R"~({"name":"x","description":"d","kind":"http","method":"GET","url":"u","headers":[]})~",
             R"~(invalid: headers: invalid type: sequence, expected a map at line 1 column 79)~",
             R"~(invalid: headers: invalid type: sequence, expected a map)~"},
            {R"~({"name":"x","description":"d","kind":"http","method":"GET","url":"u","headers":{"a":1}})~",
             R"~(invalid: headers.a: invalid type: integer `1`, expected a string at line 1 column 85)~",
             R"~(invalid: headers.a: invalid type: integer `1`, expected a string)~"},
            {R"~({"name":"x","description":"d","kind":"http","method":"GET","url":"u","body":2})~",
             R"~(invalid: body: invalid type: integer `2`, expected a string at line 1 column 77)~",
             R"~(invalid: body: invalid type: integer `2`, expected a string)~"},
            {R"~({"name":"x","description":"d","kind":"http","method":"GET","url":"u","timeout_ms":-1})~",
             R"~(invalid: timeout_ms: invalid value: integer `-1`, expected u64 at line 1 column 84)~",
             R"~(invalid: timeout_ms: invalid value: integer `-1`, expected u64)~"},
            {R"~({"name":"x","description":"d","kind":"bash","script":"ls","timeout_ms":1.5})~",
             R"~(invalid: timeout_ms: invalid type: floating point `1.5`, expected u64 at line 1 column 74)~",
             R"~(invalid: timeout_ms: invalid type: floating point `1.5`, expected u64)~"},
            {R"~({"name":"x","description":"d","kind":"bash","script":"ls","shell":null})~",
             R"~(invalid: shell: invalid type: null, expected a string at line 1 column 70)~",
             R"~(invalid: shell: invalid type: null, expected a string)~"},
            {R"~({"name":"x","description":"d","kind":"bash","script":"ls","cwd":false})~",
             R"~(invalid: cwd: invalid type: boolean `false`, expected a string at line 1 column 69)~",
             R"~(invalid: cwd: invalid type: boolean `false`, expected a string)~"},
            {R"~({"name":"x","description":"d","kind":"bash","script":7})~",
             R"~(invalid: script: invalid type: integer `7`, expected a string at line 1 column 54)~",
             R"~(invalid: script: invalid type: integer `7`, expected a string)~"},
            {R"~({"name":"x","description":"d","params":null,"kind":"bash","script":"ls"})~",
             R"~(invalid: params: invalid type: null, expected a sequence at line 1 column 43)~",
             R"~(invalid: params: invalid type: null, expected a sequence)~"},
            {R"~({"name":"x","description":"d","params":{},"kind":"bash","script":"ls"})~",
             R"~(invalid: params: invalid type: map, expected a sequence at line 1 column 39)~",
             R"~(invalid: params: invalid type: map, expected a sequence)~"},
            {R"~({"name":"x","description":"d","params":[1],"kind":"bash","script":"ls"})~",
             R"~(invalid: params[0]: invalid type: integer `1`, expected struct ToolParam at line 1 column 41)~",
             R"~(invalid: invalid type: integer `1`, expected struct ToolParam)~"},
            {R"~({"name":"x","description":"d","params":[{"description":"p"}],"kind":"bash","script":"ls"})~",
             R"~(invalid: params[0]: missing field `name` at line 1 column 59)~", R"~(invalid: missing field `name`)~"},
            {R"~({"name":"x","description":"d","params":[{"name":"p","type":"date"}],"kind":"bash","script":"ls"})~",
             R"~(invalid: params[0].type: unknown variant `date`, expected one of `string`, `number`, `boolean` at line 1 column 65)~",
             R"~(invalid: type: unknown variant `date`, expected one of `string`, `number`, `boolean`)~"},
            {R"~({"name":"x","description":"d","params":[{"name":"p","type":null}],"kind":"bash","script":"ls"})~",
             R"~(invalid: params[0].type: invalid type: null, expected enum ParamType at line 1 column 63)~",
             R"~(invalid: type: invalid type: null, expected enum ParamType)~"},
            {R"~({"name":"x","description":"d","params":[{"name":"p","required":"y"}],"kind":"bash","script":"ls"})~",
             R"~(invalid: params[0].required: invalid type: string "y", expected a boolean at line 1 column 66)~",
             R"~(invalid: required: invalid type: string "y", expected a boolean)~"},
            {R"~({"name":"x","description":"d","params":[{"name":"p","description":null}],"kind":"bash","script":"ls"})~",
             R"~(invalid: params[0].description: invalid type: null, expected a string at line 1 column 70)~",
             R"~(invalid: description: invalid type: null, expected a string)~"},
            {R"~({"name":"x","description":"d","permission":"always","kind":"bash","script":"ls"})~",
             R"~(invalid: permission: unknown variant `always`, expected one of `auto`, `none`, `edits`, `ask`, `critical` at line 1 column 51)~",
             R"~(invalid: permission: unknown variant `always`, expected one of `auto`, `none`, `edits`, `ask`, `critical`)~"},
            {R"~({"name":"x","description":"d","permission":null,"kind":"bash","script":"ls"})~",
             R"~(invalid: permission: invalid type: null, expected enum ToolPermission at line 1 column 47)~",
             R"~(invalid: permission: invalid type: null, expected enum ToolPermission)~"},
            {R"~({"name":"x","description":"d","permission":"none","remember":null,"kind":"bash","script":"ls"})~",
             R"~(invalid: remember: invalid type: null, expected a boolean at line 1 column 65)~",
             R"~(invalid: remember: invalid type: null, expected a boolean)~"},
            {R"~({"name":"x","description":"d","scope":"global","kind":"bash","script":"ls"})~",
             R"~(invalid: scope: unknown variant `global`, expected `user` or `workspace` at line 1 column 46)~",
             R"~(invalid: scope: unknown variant `global`, expected `user` or `workspace`)~"},
            {R"~({"name":"x","description":"d","scope":1,"kind":"bash","script":"ls"})~",
             R"~(invalid: scope: invalid type: integer `1`, expected enum Scope at line 1 column 39)~",
             R"~(invalid: scope: invalid type: integer `1`, expected enum Scope)~"},
            {R"~({"name":1,"description":2,"kind":"bash","script":"ls"})~",
             R"~(invalid: name: invalid type: integer `1`, expected a string at line 1 column 9)~",
             R"~(invalid: name: invalid type: integer `1`, expected a string)~"},
            {R"~(["x","d"])~", R"~(invalid: invalid type: sequence, expected struct CustomTool)~",
             R"~(invalid: invalid type: sequence, expected struct CustomTool)~"},
            {R"~("x")~", R"~(invalid: invalid type: string "x", expected struct CustomTool)~",
             R"~(invalid: invalid type: string "x", expected struct CustomTool)~"},
        },
        CustomTool::from_json, reply_text);
}

// This test hands the raw text to CustomTool::read, because a repeated key can be seen only there:
// once parsed into a JSON object, one value per key is left. A repeated field of the tool itself
// is refused, and the place is the end of the second key, column 66 for the second script, before
// its value is looked at. A repeated header name is no error and the last value wins, so a given
// as 1 and then 2 is kept as 2. Accepted tools are shown in their file form.
TEST(CustomToolReadings, FileTextAndRepeatedKeys) {
    // The file form writes defaults out, so a tool that named no permission or shell is expected
    // with critical and bash, and remember and params are present as well. Members that have no
    // value stay out: the second row shows neither body nor timeout_ms, while the fourth, which
    // sets both, shows them. A change to a default or to the set of written members therefore
    // shows up here as well as in the table above. The list is a temporary that the range-for
    // keeps alive until the loop ends, so binding by reference holds.
    for (
        const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
            {R"~({"name":"x","description":"d","kind":"bash","script":"ls","script":"pwd"})~",
             R"~(invalid: duplicate field `script` at line 1 column 66)~"},
            {R"~({"name":"x","description":"d","kind":"http","method":"GET","url":"u","headers":{"a":"1","a":"2"}})~",
             R"~(ok: {"description":"d","headers":{"a":"2"},"kind":"http","method":"GET","name":"x","params":[],"permission":"critical","remember":true,"url":"u"})~"},
            {R"~({"name":"x","description":"d","kind":"http","method":"GET","url":"u","headers":{"a":1}})~",
             R"~(invalid: headers.a: invalid type: integer `1`, expected a string at line 1 column 85)~"},
            {R"~({"name":"x","description":"d","params":[{"name":"b","type":"boolean","required":true}],"kind":"http","method":"POST","url":"u","headers":{"z":"1","a":"2"},"body":"b","timeout_ms":9})~",
             R"~(ok: {"body":"b","description":"d","headers":{"a":"2","z":"1"},"kind":"http","method":"POST","name":"x","params":[{"description":"","name":"b","required":true,"type":"boolean"}],"permission":"critical","remember":true,"timeout_ms":9,"url":"u"})~"},
            {R"~({"name":"x","description":"d","kind":"bash","script":"ls","cwd":"c","timeout_ms":3})~",
             R"~(ok: {"cwd":"c","description":"d","kind":"bash","name":"x","params":[],"permission":"critical","remember":true,"script":"ls","shell":"bash","timeout_ms":3})~"},
        }) {
        // A refused text is a result here like an accepted one, so the loop does not stop at it
        // and a single run reports each row that differs. The text must be passed as it stands,
        // spacing included, because the expected columns are counted in it: the headers row with a
        // number for a has its place at column 85, the last character of that number.
        auto read = CustomTool::read(text);
        // Both outcomes become one string, so a single comparison covers them, and a tool accepted
        // where a refusal was expected fails with the two texts side by side. Only the chosen
        // branch of the conditional is evaluated: the tool is dereferenced only on success and the
        // error read only on failure. The word before a refusal comes from the error's kind, so a
        // reading that kept its sentence but changed its kind would fail too.
        const std::string got = read ? "ok: " + custom_tool_file_json(*read).dump()
                                     : testing::error_kind_word(read.error().kind) + ": " + read.error().message;
        // On a mismatch the message prints the row as it would stand in the table above, with the
        // text that was actually read out as its second string. That makes a deliberate change of
        // wording quick to carry over, but the printed row is only what the code now answers, so
        // compare it with the intended behaviour first. The ~ in the raw string delimiter lets
        // quotes and parentheses stand unescaped in the JSON; a text holding )~ and a quote in a
        // row would end the string early.
        EXPECT_EQ(got, want) << "    {R\"~(" << text << ")~\", R\"~(" << got << ")~\"},";
    }
}

}  // namespace
}  // namespace quorvane::server
