// The tool records as their readers answer texts: the records accepted and
// the sentences refused, with and without the places of the text.
#include <gtest/gtest.h>

#include "quorvane/server/tools/native_tools.hpp"
#include "quorvane/server/tools/tool_list.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

using testing::expect_readings;

// Each row holds the text, the answer with places and the answer without them. Unknown members
// such as x are dropped, while the elements of tools are kept whatever their type, even 2 and
// null. A scalar is placed at its last character: in {"tools":null} that is column 13. A map or
// sequence is placed one column before its bracket, so the map in the next row gives 9. A wrong
// type for the whole record carries no place in either form.
TEST(ToolRecordReadings, ToolList) {
    expect_readings(
        {
            {R"~({"tools":[]})~", R"~(ok: {"tools":[]})~", R"~(ok: {"tools":[]})~"},
            {R"~({"tools":[{"name":"a","z":1},2,null],"x":1})~", R"~(ok: {"tools":[{"name":"a","z":1},2,null]})~",
             R"~(ok: {"tools":[{"name":"a","z":1},2,null]})~"},
            {R"~({})~", R"~(invalid: missing field `tools` at line 1 column 2)~",
             R"~(invalid: missing field `tools`)~"},
            {R"~({"tools":null})~", R"~(invalid: tools: invalid type: null, expected a sequence at line 1 column 13)~",
             R"~(invalid: tools: invalid type: null, expected a sequence)~"},
            {R"~({"tools":{"a":1}})~", R"~(invalid: tools: invalid type: map, expected a sequence at line 1 column 9)~",
             R"~(invalid: tools: invalid type: map, expected a sequence)~"},
            {R"~([[1]])~", R"~(invalid: invalid type: sequence, expected struct ToolList)~",
             R"~(invalid: invalid type: sequence, expected struct ToolList)~"},
            {R"~("tools")~", R"~(invalid: invalid type: string "tools", expected struct ToolList)~",
             R"~(invalid: invalid type: string "tools", expected struct ToolList)~"},
        },
        ToolList::from_json);
}

// Here success is required and null does not stand in for it, whereas null for data or error reads
// as absent and is not written back. The content of data is unrestricted and keeps its member
// order. A missing field is placed at the closing brace: column 10 for {"data":1}.
TEST(ToolRecordReadings, ToolRunResult) {
    expect_readings(
        {
            {R"~({"success":true})~", R"~(ok: {"success":true})~", R"~(ok: {"success":true})~"},
            {R"~({"success":false,"data":{"b":1,"a":[2]},"error":"no"})~",
             R"~(ok: {"success":false,"data":{"b":1,"a":[2]},"error":"no"})~",
             R"~(ok: {"success":false,"data":{"b":1,"a":[2]},"error":"no"})~"},
            {R"~({"success":true,"data":null,"error":null})~", R"~(ok: {"success":true})~",
             R"~(ok: {"success":true})~"},
            {R"~({"data":1})~", R"~(invalid: missing field `success` at line 1 column 10)~",
             R"~(invalid: missing field `success`)~"},
            {R"~({"success":null})~",
             R"~(invalid: success: invalid type: null, expected a boolean at line 1 column 15)~",
             R"~(invalid: success: invalid type: null, expected a boolean)~"},
            {R"~({"success":"yes"})~",
             R"~(invalid: success: invalid type: string "yes", expected a boolean at line 1 column 16)~",
             R"~(invalid: success: invalid type: string "yes", expected a boolean)~"},
            {R"~({"success":true,"error":5})~",
             R"~(invalid: error: invalid type: integer `5`, expected a string at line 1 column 25)~",
             R"~(invalid: error: invalid type: integer `5`, expected a string)~"},
            {R"~({"success":true,"data":0,"error":[1]})~",
             R"~(invalid: error: invalid type: sequence, expected a string at line 1 column 33)~",
             R"~(invalid: error: invalid type: sequence, expected a string)~"},
            {R"~([true,null,"e"])~", R"~(invalid: invalid type: sequence, expected struct ToolRunResult)~",
             R"~(invalid: invalid type: sequence, expected struct ToolRunResult)~"},
            {R"~(7)~", R"~(invalid: invalid type: integer `7`, expected struct ToolRunResult)~",
             R"~(invalid: invalid type: integer `7`, expected struct ToolRunResult)~"},
        },
        ToolRunResult::from_json);
}

// Both lists may be missing and are then written back as empty, but an explicit null is refused.
// The path to the fault, such as disabled[1], counts from zero and appears in the form with
// places; without places this record drops the path too, unlike the tool records above, which keep
// the field name.
TEST(ToolRecordReadings, NativeToolSettings) {
    expect_readings(
        {
            {R"~({})~", R"~(ok: {"disabled":[],"remembered":[]})~", R"~(ok: {"disabled":[],"remembered":[]})~"},
            {R"~({"disabled":["b","a"],"remembered":["c"],"other":1})~",
             R"~(ok: {"disabled":["b","a"],"remembered":["c"]})~",
             R"~(ok: {"disabled":["b","a"],"remembered":["c"]})~"},
            {R"~({"disabled":null})~",
             R"~(invalid: disabled: invalid type: null, expected a sequence at line 1 column 16)~",
             R"~(invalid: invalid type: null, expected a sequence)~"},
            {R"~({"disabled":"a"})~",
             R"~(invalid: disabled: invalid type: string "a", expected a sequence at line 1 column 15)~",
             R"~(invalid: invalid type: string "a", expected a sequence)~"},
            {R"~({"disabled":["a",2]})~",
             R"~(invalid: disabled[1]: invalid type: integer `2`, expected a string at line 1 column 18)~",
             R"~(invalid: invalid type: integer `2`, expected a string)~"},
            {R"~({"disabled":[],"remembered":[null]})~",
             R"~(invalid: remembered[0]: invalid type: null, expected a string at line 1 column 33)~",
             R"~(invalid: invalid type: null, expected a string)~"},
            {R"~({"remembered":{}})~",
             R"~(invalid: remembered: invalid type: map, expected a sequence at line 1 column 14)~",
             R"~(invalid: invalid type: map, expected a sequence)~"},
            {R"~([["a"],["b"]])~", R"~(invalid: invalid type: sequence, expected struct NativeToolSettings)~",
             R"~(invalid: invalid type: sequence, expected struct NativeToolSettings)~"},
            {R"~(null)~", R"~(invalid: invalid type: null, expected struct NativeToolSettings)~",
             R"~(invalid: invalid type: null, expected struct NativeToolSettings)~"},
        },
        NativeToolSettings::from_json);
}

// Reads from raw text instead of a parsed value, which is where repeated members can still be
// seen. A repeated known field is refused at the end of its second name, column 28 in the first
// row. A repeated unknown member is ignored along with its values, as x shows.
TEST(ToolRecordReadings, NativeToolSettingsBody) {
    // Has to stay alive across the whole loop: the refusals expected below include their places.
    base::JsonDecodeSession places;
    for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
             {R"~({"disabled":["a"],"disabled":["b"]})~",
              R"~(invalid: duplicate field `disabled` at line 1 column 28)~"},
             {R"~({"disabled":["a"],"remembered":[1]})~",
              R"~(invalid: remembered[0]: invalid type: integer `1`, expected a string at line 1 column 33)~"},
             {R"~({"x":1,"x":2,"disabled":["a"]})~", R"~(ok: {"disabled":["a"],"remembered":[]})~"},
         }) {
        auto read = NativeToolSettings::read(text);
        // Brings both outcomes to one line of text: a record is written back as JSON after "ok: ",
        // a refusal gives its kind and message.
        const std::string got = read ? "ok: " + base::OrderedJson(*read).dump()
                                     : testing::error_kind_word(read.error().kind) + ": " + read.error().message;
        // On a mismatch the message prints a table row with the actual answer, ready to compare
        // with the row above or to paste in its place.
        EXPECT_EQ(got, want) << "    {R\"~(" << text << ")~\", R\"~(" << got << ")~\"},";
    }
}

}  // namespace
}  // namespace quorvane::server
