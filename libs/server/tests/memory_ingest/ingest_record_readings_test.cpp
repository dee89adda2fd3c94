// The memory ingest records as their readers answer texts: the records
// accepted and the sentences refused, with and without the places of the text.
#include <gtest/gtest.h>

#include "quorvane/server/memory_ingest/records.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

using testing::expect_readings;

// Both fields are required strings, and an unknown member such as extra is dropped from the
// record. A JSON array is refused even when its values would fit the fields in order.
TEST(IngestRecordReadings, AgentRef) {
    expect_readings(
        {
            {R"~({"id":"a1","name":"Ada","extra":true})~", R"~(ok: {"id":"a1","name":"Ada"})~",
             R"~(ok: {"id":"a1","name":"Ada"})~"},
            {R"~({"name":"Ada"})~", R"~(invalid: missing field `id` at line 1 column 14)~",
             R"~(invalid: missing field `id`)~"},
            {R"~({"id":"a1"})~", R"~(invalid: missing field `name` at line 1 column 11)~",
             R"~(invalid: missing field `name`)~"},
            {R"~({"id":null,"name":"Ada"})~",
             R"~(invalid: id: invalid type: null, expected a string at line 1 column 10)~",
             R"~(invalid: id: invalid type: null, expected a string)~"},
            {R"~({"id":"a1","name":7})~",
             R"~(invalid: name: invalid type: integer `7`, expected a string at line 1 column 19)~",
             R"~(invalid: name: invalid type: integer `7`, expected a string)~"},
            {R"~(["a1","Ada"])~", R"~(invalid: invalid type: sequence, expected struct AgentRef)~",
             R"~(invalid: invalid type: sequence, expected struct AgentRef)~"},
            {R"~("a1")~", R"~(invalid: invalid type: string "a1", expected struct AgentRef)~",
             R"~(invalid: invalid type: string "a1", expected struct AgentRef)~"},
        },
        AgentRef::from_json);
}

// A null description is refused as a wrong type, not reported as missing, because the key is
// there. The field has no default to fall back on.
TEST(IngestRecordReadings, NameAndDescription) {
    // The member order in the text is free, but it moves the column: with description first, the
    // false given for name ends at column 31. A field error opens with the field's name, while a
    // null in place of the whole record is worded with the struct's name.
    expect_readings(
        {
            {R"~({"name":"n","description":"d"})~", R"~(ok: {"name":"n","description":"d"})~",
             R"~(ok: {"name":"n","description":"d"})~"},
            {R"~({"name":"n"})~", R"~(invalid: missing field `description` at line 1 column 12)~",
             R"~(invalid: missing field `description`)~"},
            {R"~({"description":"d","name":false})~",
             R"~(invalid: name: invalid type: boolean `false`, expected a string at line 1 column 31)~",
             R"~(invalid: name: invalid type: boolean `false`, expected a string)~"},
            {R"~({"name":"n","description":null})~",
             R"~(invalid: description: invalid type: null, expected a string at line 1 column 30)~",
             R"~(invalid: description: invalid type: null, expected a string)~"},
            {R"~(null)~", R"~(invalid: invalid type: null, expected struct NameAndDescription)~",
             R"~(invalid: invalid type: null, expected struct NameAndDescription)~"},
        },
        NameAndDescription::from_json);
}

// Role and text are required, while context, at and model may be absent or null. An absent or null
// context reads as false, and a false context is left out when the record is written again, so
// three different texts here give the same short record. Other types are not converted: the number
// 1 is no boolean.
TEST(IngestRecordReadings, MemoryTurn) {
    // Arrays and objects are placed differently from scalars: the column is that of the character
    // before the opening bracket. In {"role":[] the bracket is character 9 and the answer says
    // column 8; the {} given for model opens at 36 and the answer says 35. The 5 given for at is a
    // scalar and is placed on itself, at column 33.
    expect_readings(
        {
            {R"~({"role":"user","text":"hi"})~", R"~(ok: {"role":"user","text":"hi"})~",
             R"~(ok: {"role":"user","text":"hi"})~"},
            {R"~({"role":"user","text":"hi","context":true,"at":"2026-01-01T00:00:00Z","model":"m"})~",
             R"~(ok: {"role":"user","text":"hi","context":true,"at":"2026-01-01T00:00:00Z","model":"m"})~",
             R"~(ok: {"role":"user","text":"hi","context":true,"at":"2026-01-01T00:00:00Z","model":"m"})~"},
            {R"~({"role":"user","text":"hi","context":false,"at":null,"model":null})~",
             R"~(ok: {"role":"user","text":"hi"})~", R"~(ok: {"role":"user","text":"hi"})~"},
            {R"~({"role":"user","text":"hi","context":null})~", R"~(ok: {"role":"user","text":"hi"})~",
             R"~(ok: {"role":"user","text":"hi"})~"},
            {R"~({"role":"user","text":"hi","context":1})~",
             R"~(invalid: context: invalid type: integer `1`, expected a boolean at line 1 column 38)~",
             R"~(invalid: context: invalid type: integer `1`, expected a boolean)~"},
            {R"~({"role":"user","text":"hi","at":5})~",
             R"~(invalid: at: invalid type: integer `5`, expected a string at line 1 column 33)~",
             R"~(invalid: at: invalid type: integer `5`, expected a string)~"},
            {R"~({"role":"user","text":"hi","model":{}})~",
             R"~(invalid: model: invalid type: map, expected a string at line 1 column 35)~",
             R"~(invalid: model: invalid type: map, expected a string)~"},
            {R"~({"text":"hi"})~", R"~(invalid: missing field `role` at line 1 column 13)~",
             R"~(invalid: missing field `role`)~"},
            {R"~({"role":"user"})~", R"~(invalid: missing field `text` at line 1 column 15)~",
             R"~(invalid: missing field `text`)~"},
            {R"~({"role":[],"text":"hi"})~",
             R"~(invalid: role: invalid type: sequence, expected a string at line 1 column 8)~",
             R"~(invalid: role: invalid type: sequence, expected a string)~"},
            {R"~([])~", R"~(invalid: invalid type: sequence, expected struct MemoryTurn)~",
             R"~(invalid: invalid type: sequence, expected struct MemoryTurn)~"},
        },
        MemoryTurn::from_json);
}

}  // namespace
}  // namespace quorvane::server
