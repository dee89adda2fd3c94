/*
 * Checks how JSON bodies with a single text member are read, from the bare text up to the HTTP
 * reply for a bad request. The first table sends each text through a type-erased reader, so bodies
 * of different types share one test, and compares the value or the kind of refusal. Two further
 * tables pin the exact wording of the shared readers, once with positions in the text and once
 * without. The last tests go through a whole request, where the content type is judged before the
 * body, and through nesting deep enough to exhaust a recursive parser.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

// Outcome of reading one body: the member's text (or none for an optional
// member left out), or the kind of refusal.
struct Outcome {
    // Empty in two situations: an optional member that was absent or null, and a refusal.
    // `refused` tells them apart.
    std::optional<std::string> value;
    // Picks the branch of the test: when set, `value` is not looked at.
    std::optional<Error::Kind> refused;
    // Searched for anywhere in the message, so an empty part matches every message and leaves the
    // kind as the real check, as in `save_trailing_text`.
    std::string message_part;  // part of the error message, when refused
};

using Reader = std::function<Result<std::optional<std::string>>(std::string_view)>;

// Takes the member as a pointer, so one template serves `content`, `name`, `id` and `api_key`. The
// required text is wrapped in an optional to give it the same signature as the optional readers.
template <class Body, class Member>
Reader reader_of(Member member) {
    return [member](std::string_view text) -> Result<std::optional<std::string>> {
        auto body = Body::read(text);
        if (!body) return std::unexpected(body.error());
        return std::optional<std::string>((*body).*member);
    };
}

// Names `project` directly, so it fits only body types with an optional text member of that name.
template <class Body>
Reader optional_reader() {
    return [](std::string_view text) -> Result<std::optional<std::string>> {
        auto body = Body::read(text);
        if (!body) return std::unexpected(body.error());
        return body->project;
    };
}

// `name` becomes the last part of the test's name, so it must be unique within the table and made
// of letters, digits and underscores.
struct BodyCase {
    std::string name;
    Reader read;
    std::string text;
    Outcome expected;
};

// GoogleTest finds this by argument lookup and prints the name and the body on a failure. Without
// it the parameter would be shown as raw bytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name << " " << c.text; }

class OneMemberBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(OneMemberBodies, ReadOrRefuse) {
    const BodyCase& c = GetParam();
    auto result = c.read(c.text);
    if (c.expected.refused) {
        // Must be the ASSERT form: reading `error()` of a result that holds a value is undefined,
        // so the test has to stop here.
        ASSERT_FALSE(result.has_value()) << "read as " << result->value_or("<none>");
        EXPECT_EQ(result.error().kind, *c.expected.refused);
        EXPECT_NE(result.error().message.find(c.expected.message_part), std::string::npos) << result.error().message;
    } else {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        // Compares optionals, so an empty string and no value stay different: `{"content":""}`
        // gives "" while `{"project":null}` gives none.
        EXPECT_EQ(*result, c.expected.value);
    }
}

// The text is JSON, but its shape does not fit the body: a member missing, given twice or of the
// wrong type.
const auto kShape = Error::Kind::InvalidInput;
// The text itself is refused: malformed, followed by more text, or nested too deeply.
const auto kSyntax = Error::Kind::Parse;

Outcome text(std::string value) { return {std::move(value), std::nullopt, {}}; }
Outcome none() { return {std::nullopt, std::nullopt, {}}; }
Outcome refused(Error::Kind kind, std::string part) { return {std::nullopt, kind, std::move(part)}; }

// Some refusals are easy to misplace. An array stands for the members in order, so `["x"]` reads
// as "x", but a second element counts as trailing characters, a syntax refusal. A repeated member
// is refused before its second value is judged: `connect_twice` gives the number 1 there and still
// gets the duplicate message, not a type message. The duplicate rule holds for the body's own
// member, so `content` twice inside `extra`, or `other` twice at the top, passes. Unknown members
// are skipped but still parsed, hence the depth refusal inside `other`.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneMemberBodies,
    ::testing::Values(
        BodyCase{"save_extra_member", reader_of<SaveBody>(&SaveBody::content),
                 R"({"content":"x","other":[1,{"a":2}],"other":3})", text("x")},
        BodyCase{"save_missing", reader_of<SaveBody>(&SaveBody::content), R"({"other":1})",
                 refused(kShape, "missing field `content`")},
        BodyCase{"save_twice", reader_of<SaveBody>(&SaveBody::content), R"({"content":"a","content":"b"})",
                 refused(kShape, "duplicate field `content`")},
        BodyCase{"save_number", reader_of<SaveBody>(&SaveBody::content), R"({"content":5})",
                 refused(kShape, "invalid type: integer `5`, expected a string")},
        BodyCase{"save_null", reader_of<SaveBody>(&SaveBody::content), R"({"content":null})",
                 refused(kShape, "expected a string")},
        BodyCase{"save_array_body", reader_of<SaveBody>(&SaveBody::content), R"(["x"])", text("x")},
        BodyCase{"save_array_too_long", reader_of<SaveBody>(&SaveBody::content), R"(["x","y"])",
                 refused(kSyntax, "trailing characters")},
        BodyCase{"save_scalar_body", reader_of<SaveBody>(&SaveBody::content), R"("x")",
                 refused(kShape, "expected struct SaveBody")},
        BodyCase{"save_too_deep", reader_of<SaveBody>(&SaveBody::content),
                 R"({"content":"x","other":)" + std::string(129, '[') + std::string(129, ']') + "}",
                 refused(kSyntax, "recursion limit exceeded")},
        BodyCase{"save_malformed", reader_of<SaveBody>(&SaveBody::content), "{", refused(kSyntax, "line 1")},
        BodyCase{"save_trailing_text", reader_of<SaveBody>(&SaveBody::content), R"({"content":"x"} x)",
                 refused(kSyntax, "")},
        BodyCase{"save_nested_duplicate_is_fine", reader_of<SaveBody>(&SaveBody::content),
                 R"({"extra":{"content":1,"content":2},"content":"ok"})", text("ok")},
        BodyCase{"put", reader_of<PutBody>(&PutBody::content), R"({"content":""})", text("")},
        BodyCase{"name", reader_of<NameBody>(&NameBody::name), R"({"name":"Poster"})", text("Poster")},
        BodyCase{"rename", reader_of<Rename>(&Rename::name), R"({"name":"é"})", text("é")},
        BodyCase{"uninstall", reader_of<UninstallBody>(&UninstallBody::id), R"({"id":"p1"})", text("p1")},
        BodyCase{"add_model", reader_of<AddModelBody>(&AddModelBody::id), R"({"name":"x"})",
                 refused(kShape, "missing field `id`")},
        BodyCase{"reset_empty", optional_reader<ResetBody>(), "{}", none()},
        BodyCase{"reset_null", optional_reader<ResetBody>(), R"({"project":null})", none()},
        BodyCase{"reset_value", optional_reader<ResetBody>(), R"({"project":"/p"})", text("/p")},
        BodyCase{"reset_twice", optional_reader<ResetBody>(), R"({"project":null,"project":"/p"})",
                 refused(kShape, "duplicate field `project`")},
        BodyCase{"reset_wrong_type", optional_reader<ResetBody>(), R"({"project":true})",
                 refused(kShape, "invalid type: boolean `true`")},
        BodyCase{"home_import", optional_reader<HomeImportBody>(), R"({"project":"q"})", text("q")},
        BodyCase{"key_extra_member", reader_of<KeyInput>(&KeyInput::api_key), R"({"api_key":" k ","x":null})",
                 text(" k ")},
        BodyCase{"key_empty", reader_of<KeyInput>(&KeyInput::api_key), R"({"api_key":""})", text("")},
        BodyCase{"key_missing", reader_of<KeyInput>(&KeyInput::api_key), R"({})",
                 refused(kShape, "missing field `api_key`")},
        BodyCase{"key_twice", reader_of<KeyInput>(&KeyInput::api_key), R"({"api_key":"a","api_key":"a"})",
                 refused(kShape, "duplicate field `api_key`")},
        BodyCase{"key_number", reader_of<KeyInput>(&KeyInput::api_key), R"({"api_key":12})",
                 refused(kShape, "expected a string")},
        BodyCase{"key_null", reader_of<KeyInput>(&KeyInput::api_key), R"({"api_key":null})",
                 refused(kShape, "invalid type: null")},
        BodyCase{"connect", reader_of<ConnectInput>(&ConnectInput::api_key), R"({"api_key":"sk"})", text("sk")},
        BodyCase{"connect_twice", reader_of<ConnectInput>(&ConnectInput::api_key), R"({"api_key":"a","api_key":1})",
                 refused(kShape, "duplicate field `api_key`")}),
    [](const auto& info) { return info.param.name; });

// The shared readers' answers word for word, with the places of the text
// and without.
TEST(OneMemberBodyReadings, RequiredText) {
    // Each row holds the text, the answer with places and the answer without. Columns count from 1
    // and point at the last character read: in `{"content":null}` the null fills columns 12 to 15,
    // so 15 is reported, and a repeated `content` is reported at 24, where its second name ends. A
    // duplicate, a body of the wrong type and trailing text keep their place in both forms. An
    // empty array differs most: a length error with places, a missing field without.
    const std::vector<testing::ReadingCase> cases = {
        {R"~({"content":"x","other":1})~", R"~(ok: "x")~", R"~(ok: "x")~"},
        {R"~({})~", R"~(invalid: missing field `content` at line 1 column 2)~",
         R"~(invalid: missing field `content`)~"},
        {R"~({"content":5})~",
         R"~(invalid: content: invalid type: integer `5`, expected a string at line 1 column 12)~",
         R"~(invalid: content: invalid type: integer `5`, expected a string)~"},
        {R"~({"content":null})~", R"~(invalid: content: invalid type: null, expected a string at line 1 column 15)~",
         R"~(invalid: content: invalid type: null, expected a string)~"},
        {R"~(["x"])~", R"~(ok: "x")~", R"~(ok: "x")~"},
        {R"~([])~", R"~(invalid: invalid length 0, expected struct SaveBody with 1 element at line 1 column 2)~",
         R"~(invalid: missing field `content`)~"},
        {R"~([5])~", R"~(invalid: [0]: invalid type: integer `5`, expected a string at line 1 column 2)~",
         R"~(invalid: content: invalid type: integer `5`, expected a string)~"},
        {R"~({"content":"a","content":"b"})~", R"~(invalid: duplicate field `content` at line 1 column 24)~",
         R"~(invalid: duplicate field `content` at line 1 column 24)~"},
        {R"~("x")~", R"~(invalid: invalid type: string "x", expected struct SaveBody at line 1 column 3)~",
         R"~(invalid: invalid type: string "x", expected struct SaveBody at line 1 column 3)~"},
        {R"~({"content":"x"} x)~", R"~(parse: trailing characters at line 1 column 17)~",
         R"~(parse: trailing characters at line 1 column 17)~"},
    };
    // The value is turned into JSON because the expected answers are written that way, with the
    // quotes, as in `ok: "x"`.
    testing::expect_text_readings(
        cases, [](std::string_view text) { return read_text_member_body(text, "content", "SaveBody"); },
        [](const std::string& value) { return base::OrderedJson(value); });
}

TEST(OneMemberBodyReadings, OptionalText) {
    // Absent and null both read as no value. The empty array splits the two forms: with places it
    // is a length error, without them it is accepted as null. Null counts as an occurrence, so a
    // second `project` is a duplicate even when its value is null.
    const std::vector<testing::ReadingCase> cases = {
        {R"~({})~", R"~(ok: null)~", R"~(ok: null)~"},
        {R"~({"project":null})~", R"~(ok: null)~", R"~(ok: null)~"},
        {R"~({"project":"/p"})~", R"~(ok: "/p")~", R"~(ok: "/p")~"},
        {R"~({"project":true})~",
         R"~(invalid: project: invalid type: boolean `true`, expected a string at line 1 column 15)~",
         R"~(invalid: project: invalid type: boolean `true`, expected a string)~"},
        {R"~([null])~", R"~(ok: null)~", R"~(ok: null)~"},
        {R"~([])~", R"~(invalid: invalid length 0, expected struct ResetBody with 1 element at line 1 column 2)~",
         R"~(ok: null)~"},
        {R"~([1])~", R"~(invalid: [0]: invalid type: integer `1`, expected a string at line 1 column 2)~",
         R"~(invalid: project: invalid type: integer `1`, expected a string)~"},
        {R"~({"project":"a","project":null})~", R"~(invalid: duplicate field `project` at line 1 column 24)~",
         R"~(invalid: duplicate field `project` at line 1 column 24)~"},
        {R"~(7)~", R"~(invalid: invalid type: integer `7`, expected struct ResetBody at line 1 column 1)~",
         R"~(invalid: invalid type: integer `7`, expected struct ResetBody at line 1 column 1)~"},
    };
    testing::expect_text_readings(
        cases, [](std::string_view text) { return read_optional_text_member_body(text, "project", "ResetBody"); },
        [](const std::optional<std::string>& value) {
            // A default-made JSON value is null, which gives the `ok: null` of the table.
            return value ? base::OrderedJson(*value) : base::OrderedJson();
        });
}

// Passing `std::nullopt` leaves the header out altogether, which is a different case from a header
// with the wrong type.
net::Request json_request(std::string body, std::optional<std::string> content_type = "application/json") {
    net::Request request;
    request.method = "PUT";
    if (content_type) request.headers.set("Content-Type", *content_type);
    request.body = std::move(body);
    return request;
}

TEST(ReadJsonBody, RefusesBeforeTheHandlerWithTheReadersReplies) {
    // The rows show the order of the checks. The content type comes first: `{"api_key":"k"}` would
    // fit, yet as text/plain it gets 415. Then the syntax is judged, where a lone `{` gets 400,
    // and last the shape, where a missing or repeated member gets 422.
    const struct {
        std::string body;
        std::optional<std::string> content_type;
        int status;
        // Compared as a prefix, so what the reader adds after it, such as the place in the text,
        // is left open.
        std::string text_start;
    } table[] = {
        {"{}", std::nullopt, 415, "Expected request with `Content-Type: application/json`"},
        {R"({"api_key":"k"})", "text/plain", 415, "Expected request"},
        {"{", "application/json", 400, "Failed to parse the request body as JSON: "},
        {"{}", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: missing field `api_key`"},
        {R"({"api_key":"a","api_key":"b"})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `api_key`"},
    };
    for (const auto& c : table) {
        auto body = read_json_body<KeyInput>(json_request(c.body, c.content_type));
        // Stops at the first body that is wrongly accepted, since there would be no error reply to
        // look at below.
        ASSERT_FALSE(body.has_value()) << c.body;
        EXPECT_EQ(body.error().status, c.status) << c.body;
        EXPECT_TRUE(body.error().body.starts_with(c.text_start)) << body.error().body;
    }
}

TEST(ReadJsonBody, ReadsAFittingBody) {
    // A media type ending in `+json` counts as JSON and its charset parameter does not matter. The
    // unknown member `x` is skipped, and the spaces around the key are kept, not trimmed.
    auto body = read_json_body<KeyInput>(
        json_request(R"({"api_key":" sk ","x":1})", "application/vnd.api+json; charset=utf-8"));
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->api_key, " sk ");
}

TEST(OneMemberBodies, DeepNestingIsRefusedNotACrash) {
    // With 100000 levels, a reader that made one call per level without a limit could run out of
    // stack. `content` comes first and is valid, so the refusal also shows that a body is not
    // accepted before the rest of it has been read.
    std::string deep = R"({"content":"x","extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto body = SaveBody::read(deep);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind, Error::Kind::Parse);
    EXPECT_NE(body.error().message.find("recursion limit"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::server
