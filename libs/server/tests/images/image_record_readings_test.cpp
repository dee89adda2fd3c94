// A gallery record file as its reader answers texts: the records accepted
// (written back in both of their forms) and the sentences refused, with and
// without the places of the text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/json_document.hpp"
#include "quorvane/server/images/gallery.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

std::string image_record_reading(const std::string& text, bool placed) {
    // Held in an optional because building the session depends on the flag while its lifetime must
    // not. A session declared inside the if block would be destroyed at the end of that statement,
    // before the read, and both modes would then give the unplaced wording. Declared here, it is
    // still alive when the messages and the written forms are put together, and it ends as the
    // function returns, so one call leaves no session behind for the next.
    std::optional<base::JsonDecodeSession> session;
    // This has to come before the read, since the session has its effect by being there while the
    // text is decoded. When the flag is false the optional stays empty and no session object is
    // built at all, which is a different state from a session that exists and goes unused.
    if (placed) session.emplace();
    // The call is the same in both modes, so a difference between the two answers comes from the
    // session alone. The result holds either a record or an error with a kind and a message, and
    // it has to be tested before it is dereferenced.
    auto read = read_image_record(text);
    // The kind goes in front of the message, so a change from one kind to another fails the table
    // even where the sentence stays the same. The text {"id": breaks off in mid-value and answers
    // "parse: EOF while parsing a value", whereas 5 is complete JSON of the wrong type and answers
    // "invalid: invalid type". The message is kept whole, so its wording, its path and its column
    // are all part of what is compared.
    if (!read) return testing::error_kind_word(read.error().kind) + ": " + read.error().message;
    // The two forms differ in more than layout. The first keeps the record's own field order, id,
    // model, prompt and so on, while the second sorts its keys by name. A strength of 0.8 is
    // written as 0.8 in the first and as 0.800000011920929 in the second, which is the nearest
    // 32-bit float widened to a double. Optional fields without a value are left out of both, and
    // the keys inside extras come out sorted in both, so z, a becomes a, z.
    return "ok: " + to_json(*read).dump() + " " + record_value(*read).dump();
}

// Reads every text of the table twice, with and without a session, and compares both whole
// answers. The rows start with accepted objects, go on to wrong types, ranges and missing fields,
// and end with a repeated field, records written as arrays, a bare number and a text that breaks
// off. Null counts as absent for the optional fields, as the third row shows, but is refused for
// images, created_at and safety_checker.
TEST(ImageRecordReadings, AcceptedAndRefused) {
    // A row holds the text, the placed answer and the unplaced answer. The last is not simply the
    // placed one without its tail: loras[0].strength shrinks to strength, seed loses its path,
    // duration keeps it, and a repeated id has its column in both. The array of 12 values is
    // refused when placed, for want of 15, yet accepted when unplaced. The largest unsigned 64-bit
    // seed, 18446744073709551615, wraps to -1, while a duration of 4294967296 is one above its
    // limit and refused. A lora may also be a pair, so ["b",1] becomes id b with strength 1.0.
    const std::vector<testing::ReadingCase> cases = {
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2})~",
         R"~(ok: {"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2} {"created_at":1,"finished_at":2,"id":"x","images":["x-0.png"],"model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true})~",
         R"~(ok: {"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2} {"created_at":1,"finished_at":2,"id":"x","images":["x-0.png"],"model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true})~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"negative_prompt":"n","seed":-5,"duration":7,"source":"s","loras":[{"id":"a","strength":0.8},["b",1]],"extras":{"z":1,"a":[true,null]}})~", R"~(ok: {"id":"x","model":"m","prompt":"p","negative_prompt":"n","ratio":"1:1","resolution":"r","seed":-5,"safety_checker":true,"duration":7,"images":["x-0.png"],"created_at":1,"finished_at":2,"source":"s","loras":[{"id":"a","strength":0.8},{"id":"b","strength":1.0}],"extras":{"a":[true,null],"z":1}} {"created_at":1,"duration":7,"extras":{"a":[true,null],"z":1},"finished_at":2,"id":"x","images":["x-0.png"],"loras":[{"id":"a","strength":0.800000011920929},{"id":"b","strength":1.0}],"model":"m","negative_prompt":"n","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"seed":-5,"source":"s"})~", R"~(ok: {"id":"x","model":"m","prompt":"p","negative_prompt":"n","ratio":"1:1","resolution":"r","seed":-5,"safety_checker":true,"duration":7,"images":["x-0.png"],"created_at":1,"finished_at":2,"source":"s","loras":[{"id":"a","strength":0.8},{"id":"b","strength":1.0}],"extras":{"a":[true,null],"z":1}} {"created_at":1,"duration":7,"extras":{"a":[true,null],"z":1},"finished_at":2,"id":"x","images":["x-0.png"],"loras":[{"id":"a","strength":0.800000011920929},{"id":"b","strength":1.0}],"model":"m","negative_prompt":"n","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"seed":-5,"source":"s"})~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"negative_prompt":null,"seed":null,"duration":null,"source":null,"loras":null,"extras":null})~",
         R"~(ok: {"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2} {"created_at":1,"finished_at":2,"id":"x","images":["x-0.png"],"model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true})~", R"~(ok: {"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2} {"created_at":1,"finished_at":2,"id":"x","images":["x-0.png"],"model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true})~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"seed":18446744073709551615})~",
         R"~(ok: {"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","seed":-1,"safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2} {"created_at":1,"finished_at":2,"id":"x","images":["x-0.png"],"model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"seed":-1})~",
         R"~(ok: {"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","seed":-1,"safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2} {"created_at":1,"finished_at":2,"id":"x","images":["x-0.png"],"model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"seed":-1})~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"seed":1.5})~",
         R"~(invalid: seed: invalid type: floating point `1.5`, expected i64 at line 1 column 150)~",
         R"~(invalid: invalid type: floating point `1.5`, expected i64)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"seed":"1"})~",
         R"~(invalid: seed: invalid type: string "1", expected i64 at line 1 column 150)~",
         R"~(invalid: invalid type: string "1", expected i64)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"duration":4294967296})~",
         R"~(invalid: duration: invalid value: integer `4294967296`, expected an integer up to 4294967295 at line 1 column 161)~",
         R"~(invalid: duration: invalid value: integer `4294967296`, expected an integer up to 4294967295)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"duration":-1})~",
         R"~(invalid: duration: invalid type: integer `-1`, expected an unsigned integer at line 1 column 153)~",
         R"~(invalid: duration: invalid type: integer `-1`, expected an unsigned integer)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"duration":"7"})~",
         R"~(invalid: duration: invalid type: string "7", expected an unsigned integer at line 1 column 154)~",
         R"~(invalid: duration: invalid type: string "7", expected an unsigned integer)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"loras":{}})~",
         R"~(invalid: loras: invalid type: map, expected a sequence at line 1 column 148)~",
         R"~(invalid: invalid type: map, expected a sequence)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"loras":[{"id":"a"}]})~",
         R"~(invalid: loras[0]: missing field `strength` at line 1 column 159)~",
         R"~(invalid: missing field `strength`)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"loras":[{"id":"a","strength":"x"}]})~",
         R"~(invalid: loras[0].strength: invalid type: string "x", expected f32 at line 1 column 173)~",
         R"~(invalid: strength: invalid type: string "x", expected f32)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"loras":[7]})~",
         R"~(invalid: loras[0]: invalid type: integer `7`, expected struct LoraPick at line 1 column 150)~",
         R"~(invalid: invalid type: integer `7`, expected struct LoraPick)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"extras":[]})~",
         R"~(invalid: extras: invalid type: sequence, expected a map at line 1 column 149)~",
         R"~(invalid: invalid type: sequence, expected a map)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"source":3})~",
         R"~(invalid: source: invalid type: integer `3`, expected a string at line 1 column 150)~",
         R"~(invalid: source: invalid type: integer `3`, expected a string)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["x-0.png"],"created_at":1,"finished_at":2,"negative_prompt":false})~",
         R"~(invalid: negative_prompt: invalid type: boolean `false`, expected a string at line 1 column 163)~",
         R"~(invalid: negative_prompt: invalid type: boolean `false`, expected a string)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":["a",2],"created_at":1,"finished_at":2})~",
         R"~(invalid: images[1]: invalid type: integer `2`, expected a string at line 1 column 103)~",
         R"~(invalid: invalid type: integer `2`, expected a string)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":null,"created_at":1,"finished_at":2})~",
         R"~(invalid: images: invalid type: null, expected a sequence at line 1 column 101)~",
         R"~(invalid: images: invalid type: null, expected a sequence)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":"a","created_at":1,"finished_at":2})~",
         R"~(invalid: images: invalid type: string "a", expected a sequence at line 1 column 100)~",
         R"~(invalid: images: invalid type: string "a", expected a sequence)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"created_at":1,"finished_at":2})~",
         R"~(invalid: missing field `images` at line 1 column 119)~", R"~(invalid: missing field `images`)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":[],"created_at":-1,"finished_at":2})~",
         R"~(invalid: created_at: invalid type: integer `-1`, expected an unsigned integer at line 1 column 115)~",
         R"~(invalid: created_at: invalid type: integer `-1`, expected an unsigned integer)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":[],"created_at":1.5,"finished_at":2})~",
         R"~(invalid: created_at: invalid type: floating point `1.5`, expected an unsigned integer at line 1 column 116)~",
         R"~(invalid: created_at: invalid type: floating point `1.5`, expected an unsigned integer)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":[],"created_at":1})~",
         R"~(invalid: missing field `finished_at` at line 1 column 115)~", R"~(invalid: missing field `finished_at`)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":true,"images":[],"created_at":null,"finished_at":2})~",
         R"~(invalid: created_at: invalid type: null, expected an unsigned integer at line 1 column 117)~",
         R"~(invalid: created_at: invalid type: null, expected an unsigned integer)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","images":[],"created_at":1,"finished_at":2})~",
         R"~(invalid: missing field `safety_checker` at line 1 column 109)~",
         R"~(invalid: missing field `safety_checker`)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":null,"images":[],"created_at":1,"finished_at":2})~",
         R"~(invalid: safety_checker: invalid type: null, expected a boolean at line 1 column 87)~",
         R"~(invalid: safety_checker: invalid type: null, expected a boolean)~"},
        {R"~({"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":5})~",
         R"~(invalid: resolution: invalid type: integer `5`, expected a string at line 1 column 63)~",
         R"~(invalid: resolution: invalid type: integer `5`, expected a string)~"},
        {R"~({"model":"m"})~", R"~(invalid: missing field `id` at line 1 column 13)~",
         R"~(invalid: missing field `id`)~"},
        {R"~({"id":"x","id":"y"})~", R"~(invalid: duplicate field `id` at line 1 column 14)~",
         R"~(invalid: duplicate field `id` at line 1 column 14)~"},
        {R"~(["x","m","p",null,"1:1","r",3,false,null,["x-0.png"],1,2])~", R"~(invalid: invalid length 12, expected struct ImageRecord with 15 elements at line 1 column 57)~", R"~(ok: {"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","seed":3,"safety_checker":false,"images":["x-0.png"],"created_at":1,"finished_at":2} {"created_at":1,"finished_at":2,"id":"x","images":["x-0.png"],"model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":false,"seed":3})~"},
        {R"~(["x","m","p",null,"1:1","r",3,false,null,["x-0.png"],1,2,null,null,null])~",
         R"~(ok: {"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","seed":3,"safety_checker":false,"images":["x-0.png"],"created_at":1,"finished_at":2} {"created_at":1,"finished_at":2,"id":"x","images":["x-0.png"],"model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":false,"seed":3})~",
         R"~(ok: {"id":"x","model":"m","prompt":"p","ratio":"1:1","resolution":"r","seed":3,"safety_checker":false,"images":["x-0.png"],"created_at":1,"finished_at":2} {"created_at":1,"finished_at":2,"id":"x","images":["x-0.png"],"model":"m","prompt":"p","ratio":"1:1","resolution":"r","safety_checker":false,"seed":3})~"},
        {R"~(["x","m"])~",
         R"~(invalid: invalid length 2, expected struct ImageRecord with 15 elements at line 1 column 9)~",
         R"~(invalid: missing field `prompt`)~"},
        {R"~(5)~", R"~(invalid: invalid type: integer `5`, expected struct ImageRecord at line 1 column 1)~",
         R"~(invalid: invalid type: integer `5`, expected struct ImageRecord at line 1 column 1)~"},
        {R"~({"id":)~", R"~(parse: EOF while parsing a value at line 1 column 6)~",
         R"~(parse: EOF while parsing a value at line 1 column 6)~"},
    };
    // Nothing in the loop stops at a failing row, so one run reports all the rows whose answers
    // have changed. The rows do not depend on one another and can be reordered or added to freely,
    // as long as both expected answers are given.
    for (const auto& c : cases) {
        // The placed reading uses a session of its own, which is gone again by the time the call
        // returns. Columns count from 1, so the lone 5 is reported at column 1, and in ["x","m"]
        // the wrong length is reported at column 9, the closing bracket.
        const std::string placed = image_record_reading(c.text, true);
        // The same text is read again with no session from this test alive. Nesting this call
        // inside the lifetime of a placed one would blur the two modes, and rows such as the array
        // of 12 values, where one mode refuses and the other accepts, would no longer tell them
        // apart.
        const std::string unplaced = image_record_reading(c.text, false);
        // Both answers are checked in one expectation, so a row that fails in either mode is
        // printed once and in full. The output has the form of a table row, raw string marks
        // included, and carries the answers just obtained, not the expected ones, so it can
        // replace the old row as it stands. Doing so makes the present behaviour the expected one,
        // so first make sure that the change in wording, column or acceptance is wanted.
        EXPECT_TRUE(placed == c.placed && unplaced == c.unplaced)
            << "    {R\"~(" << c.text << ")~\",\n     R\"~(" << placed << ")~\",\n     R\"~(" << unplaced << ")~\"},";
    }
}

}  // namespace
}  // namespace quorvane::server
