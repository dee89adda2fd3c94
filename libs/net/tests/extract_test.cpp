/*
 * Requests built by hand are passed to the extractors, which give back either a typed value or a
 * finished error `Response`. JSON bodies are read through `from_json`, query strings through
 * `read_query`, and path parameters straight from the request's `params`. No server or router
 * takes part, so each check concerns the extractor alone. The refusals are compared by status and
 * by sentence, which makes their wording part of what callers can rely on.
 */
#include <gtest/gtest.h>

#include "quorvane/net/extract.hpp"

namespace quorvane::net {
namespace {

struct RenameBody {
    static constexpr std::string_view kRecord = "struct RenameBody";
    // The order matters: a body sent as an array fills the members by position, so `["a",3]` gives
    // path "a" and count 3.
    static constexpr std::string_view kMembers[] = {"path", "count"};
    std::string path;
    int count = 0;
};

// `at` throws when a member is absent and `get_to` throws when its type does not fit; the tests
// expect both to come back as a 422. Members not looked up here, such as `x`, are ignored.
void from_json(const nlohmann::json& j, RenameBody& out) {
    j.at("path").get_to(out.path);
    j.at("count").get_to(out.count);
}

Request json_request(std::string content_type, std::string body) {
    Request r;
    r.method = "POST";
    r.set_target("/x");
    // An empty type means that no Content-Type header is sent at all, which is how the "no content
    // type" case is made.
    if (!content_type.empty()) r.headers.set("Content-Type", std::move(content_type));
    r.body = std::move(body);
    return r;
}

TEST(JsonBody, ReadsIntoRecord) {
    auto body =
        json_body<RenameBody>(json_request("application/json; charset=utf-8", R"({"path":"a","count":3,"x":1})"));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->path, "a");
    EXPECT_EQ(body->count, 3);
}

// The status tells how far the body got: 415 when the content type is not JSON, 400 when the text
// does not parse, and 422 when it parses but does not fit the record. The type is judged first, so
// `{}` sent as text/json gets 415 although its members are missing too.
TEST(JsonBody, RefusalsHaveFixedSentences) {
    struct Case {
        const char* name;
        const char* content_type;
        // A `std::string` and not a pointer, because the deeply nested case is put together at run
        // time.
        std::string body;
        int status;
        const char* prefix;
    } cases[] = {
        {"no content type", "", R"({"path":"a","count":1})", 415,
         "Expected request with `Content-Type: application/json`"},
        {"text content type", "text/plain", R"({"path":"a","count":1})", 415,
         "Expected request with `Content-Type: application/json`"},
        {"json-ish but not application", "text/json", "{}", 415,
         "Expected request with `Content-Type: application/json`"},
        {"empty body", "application/json", "", 400, "Failed to parse the request body as JSON: "},
        {"malformed", "application/json", "{\"path\":", 400, "Failed to parse the request body as JSON: "},
        {"trailing garbage", "application/json", "{} x", 400, "Failed to parse the request body as JSON: "},
        {"missing member", "application/json", R"({"path":"a"})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"wrong type", "application/json", R"({"path":1,"count":1})", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"duplicate member", "application/json", R"({"path":"a","count":1,"path":"b"})", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `path`"},
        {"array longer than the record", "application/json", R"(["a",1,2])", 400,
         "Failed to parse the request body as JSON: trailing characters at line 1 column 8"},
        {"nested too deep", "application/json",
         R"({"path":"a","count":1,"x":)" + std::string(200, '[') + std::string(200, ']') + "}", 400,
         "Failed to parse the request body as JSON: recursion limit exceeded"},
    };
    // In `["a",1,2]` the record is full after two values, and column 8 is where the third one,
    // `2`, stands. That is why an overlong array counts as trailing text with 400, and not as a
    // misfit with 422.
    for (const auto& c : cases) {
        auto body = json_body<RenameBody>(json_request(c.content_type, c.body));
        ASSERT_FALSE(body) << c.name;
        const Response& res = body.error();
        EXPECT_EQ(res.status, c.status) << c.name;
        EXPECT_TRUE(res.body.starts_with(c.prefix)) << c.name << ": " << res.body;
        EXPECT_EQ(res.headers.value_or("Content-Type", ""), "text/plain; charset=utf-8") << c.name;
        // The JSON library starts its exception messages with this tag, so finding it would mean
        // that its raw text had reached the client.
        EXPECT_EQ(res.body.find("[json.exception"), std::string::npos) << c.name;
    }
}

TEST(JsonBody, ARecordMayComeAsAnArrayOfItsMembersInOrder) {
    auto body = json_body<RenameBody>(json_request("application/json", R"(["a",3])"));
    ASSERT_TRUE(body) << body.error().body;
    EXPECT_EQ(body->path, "a");
    EXPECT_EQ(body->count, 3);
    // One value fills `path` and leaves `count` without any, so a short array is a misfit (422)
    // and the answer names the missing member.
    auto short_array = json_body<RenameBody>(json_request("application/json", R"(["a"])"));
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().status, 422);
    EXPECT_NE(short_array.error().body.find("count"), std::string::npos) << short_array.error().body;
}

TEST(JsonBody, OnlyTheRecordsOwnMembersMustNotRepeat) {
    // `k` repeats inside a nested object and `x` is not a member of the record, so neither
    // repetition is refused. A second `path` would be.
    auto body = json_body<RenameBody>(
        json_request("application/json", R"({"path":"a","count":1,"o":{"k":1,"k":2},"x":1,"x":2})"));
    ASSERT_TRUE(body) << body.error().body;
    EXPECT_EQ(body->path, "a");
}

TEST(JsonValue, AFreeFormValueTakesAnyJsonButNotEndlessNesting) {
    auto repeated = json_value(json_request("application/json", R"({"a":1,"a":2})"));
    ASSERT_TRUE(repeated) << repeated.error().body;
    // With no record to check against, a repeated key is accepted and the last value wins.
    EXPECT_EQ((*repeated)["a"], 2);
    // 127 levels are the most allowed. The 128th bracket is the one refused, hence column 128 in
    // the message, and the 100000-level text must fail at that same column, so parsing stops there
    // and does not recurse further.
    for (const std::size_t depth : {127u, 128u, 100000u}) {
        const std::string deep = std::string(depth, '[') + std::string(depth, ']');
        auto value = ordered_json_value(json_request("application/json", deep));
        EXPECT_EQ(static_cast<bool>(value), depth <= 127) << depth;
        if (!value) {
            EXPECT_EQ(value.error().status, 400);
            EXPECT_TRUE(value.error().body.starts_with(
                "Failed to parse the request body as JSON: recursion limit exceeded at line 1 column 128"))
                << value.error().body;
        }
    }
}

TEST(JsonBody, ParseErrorNamesThePosition) {
    auto body = json_body<nlohmann::json>(json_request("application/json", "{\n  \"a\": tru }"));
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().body.find("line 2"), std::string::npos) << body.error().body;
}

TEST(JsonContentType, Table) {
    struct Case {
        const char* value;
        bool json;
    } cases[] = {
        {"application/json", true},         {"Application/JSON", true},   {"application/json;charset=utf-8", true},
        {"application/problem+json", true}, {"application/jsonx", false}, {"text/json", false},
        {"application/+json", false},       {"application", false},       {"", false}};
    // Case and parameters do not matter, and a `+json` suffix counts only with a name before it,
    // so `application/+json` is refused.
    for (const auto& c : cases) EXPECT_EQ(is_json_content_type(c.value), c.json) << c.value;
}

struct SearchQuery {
    std::string q;
    // Optional, so that an absent limit can be told from a limit of 0. The two fields below show
    // absence through their initialisers instead.
    std::optional<std::uint32_t> limit;
    bool fuzzy = false;
    std::int8_t level = 0;
};

// The three calls differ in what absence does: `required` refuses the request, `optional` leaves
// the field empty, and `with_default` keeps the value the struct was initialised with. The names
// given here are the ones that may not repeat.
void read_query(QueryReader& r, SearchQuery& out) {
    r.required("q", out.q);
    r.optional("limit", out.limit);
    r.with_default("fuzzy", out.fuzzy);
    r.with_default("level", out.level);
}

Request query_request(std::string target) {
    Request r;
    r.method = "GET";
    r.set_target(std::move(target));
    return r;
}

TEST(Query, ReadsTypedFieldsAndIgnoresUnknownOnes) {
    // The plus sign decodes to a space, and `other` is passed over because `read_query` does not
    // ask for it.
    auto q = query<SearchQuery>(query_request("/s?q=a+b&limit=10&fuzzy=true&other=1&level=-3"));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->q, "a b");
    EXPECT_EQ(q->limit, 10u);
    EXPECT_TRUE(q->fuzzy);
    EXPECT_EQ(q->level, -3);

    // `q=` is present but empty, which satisfies a required text field; leaving `q` out does not.
    auto defaults = query<SearchQuery>(query_request("/s?q="));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->q, "");
    EXPECT_FALSE(defaults->limit);
    EXPECT_FALSE(defaults->fuzzy);
}

TEST(Query, RefusalsNameTheProblem) {
    struct Case {
        const char* target;
        const char* detail;
    } cases[] = {
        {"/s", "missing field `q`"},
        {"/s?q=a&q=b", "duplicate field `q`"},
        {"/s?q=a&limit=1&limit=2", "duplicate field `limit`"},
        {"/s?q=a&limit=ten", "limit: invalid digit found in string"},
        {"/s?q=a&limit=-1", "limit: invalid digit found in string"},
        {"/s?q=a&limit=", "limit: cannot parse integer from empty string"},
        {"/s?q=a&limit=99999999999", "limit: number too large to fit in target type"},
        {"/s?q=a&level=200", "level: number too large to fit in target type"},
        {"/s?q=a&level=-200", "level: number too small to fit in target type"},
        {"/s?q=a&fuzzy=yes", "fuzzy: provided string was not `true` or `false`"},
    };
    // The field's type decides the sentence. For the unsigned `limit` the minus sign in -1 is an
    // invalid digit, while the signed 8-bit `level` reads -200 as a number and finds it below
    // -128. Likewise 200 is above its maximum of 127.
    for (const auto& c : cases) {
        auto q = query<SearchQuery>(query_request(c.target));
        ASSERT_FALSE(q) << c.target;
        EXPECT_EQ(q.error().status, 400) << c.target;
        EXPECT_EQ(q.error().body, std::string("Failed to deserialize query string: ") + c.detail) << c.target;
    }
}

TEST(PathParam, ReadsTextAndIntegers) {
    Request r;
    // The parameters are set directly, as a matched route would leave them, with their text
    // already decoded.
    r.params = {{"name", "nightly job"}, {"id", "-42"}, {"big", "300"}, {"word", "abc"}};
    EXPECT_EQ(path_param<std::string>(r, "name").value(), "nightly job");
    EXPECT_EQ(path_param<std::int64_t>(r, "id").value(), -42);
    struct Case {
        // The cases read different integer types, so each lambda widens its value to `long long`
        // to share one function pointer type. The lambdas capture nothing, which that conversion
        // needs.
        Result<long long, Response> (*read)(const Request&);
        const char* body;
    } cases[] = {
        {[](const Request& q) -> Result<long long, Response> { return path_param<std::int64_t>(q, "word"); },
         "Invalid URL: Cannot parse `word` with value `abc` to a `i64`"},
        {[](const Request& q) -> Result<long long, Response> {
             auto v = path_param<std::uint8_t>(q, "big");
             if (!v) return std::unexpected(v.error());
             return *v;
         },
         "Invalid URL: Cannot parse `big` with value `300` to a `u8`"},
        {[](const Request& q) -> Result<long long, Response> {
             auto v = path_param<std::uint32_t>(q, "id");
             if (!v) return std::unexpected(v.error());
             return *v;
         },
         "Invalid URL: Cannot parse `id` with value `-42` to a `u32`"},
    };
    // Range and sign are refused like bad text: 300 does not fit in a `u8` with its maximum of
    // 255, and -42 has no `u32` value.
    for (const auto& c : cases) {
        auto v = c.read(r);
        ASSERT_FALSE(v) << c.body;
        EXPECT_EQ(v.error().status, 400);
        EXPECT_EQ(v.error().body, c.body);
    }
    // The parameter name comes from the handler and not from the client, so a name that is not
    // there is answered with 500, unlike the 400 for a value that cannot be parsed.
    auto missing = path_param<std::string>(r, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 500);
}

}  // namespace
}  // namespace quorvane::net
