/*
 * Checks how errors become HTTP replies. An error, whether built by kind or converted from a
 * foundation or store error, settles on a status and a message, and into_response() turns these
 * into a JSON body plus a note attached to the response that error_note() reads back. Route
 * handlers reach the same path through QV_TRY, which returns early with the converted error.
 * Refusals from the query reader are the exception: they travel as finished replies and carry no
 * note.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {
namespace {

// One row of the kind table: the HTTP status and the code string that clients find in the body.
struct KindCase {
    ApiErrorKind kind;
    int status;
    const char* code;
};

TEST(ApiError, EachKindAnswersItsStatusCodeBodyAndNote) {
    const KindCase cases[] = {
        {ApiErrorKind::NotFound, 404, "NOT_FOUND"},      {ApiErrorKind::BadRequest, 400, "BAD_REQUEST"},
        {ApiErrorKind::Conflict, 409, "CONFLICT"},       {ApiErrorKind::Forbidden, 403, "FORBIDDEN"},
        {ApiErrorKind::Internal, 500, "INTERNAL_ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        net::Response r = ApiError(c.kind, "No file at x.").into_response();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headers.value_or("Content-Type", ""), "application/json");
        // The body is compared as text, so key order and the lack of spaces are pinned too, not
        // just the values.
        EXPECT_EQ(r.body, std::string(R"({"code":")") + c.code + R"(","error":"No file at x."})");
        // The note is a pointer that is null when absent, hence the fatal check before it is
        // dereferenced.
        ASSERT_NE(error_note(r), nullptr);
        EXPECT_EQ(error_note(r)->message, "No file at x.");
    }
}

TEST(ApiError, MessagesComeBackUnchangedThroughTheJsonBody) {
    // Covers the empty message, the characters JSON must escape and text beyond ASCII. Parsing the
    // body undoes the escaping, whereas the note holds the message as it was given.
    const std::string messages[] = {"", "say \"hi\"", "back\\slash", "line\nbreak\ttab", "grüße ✓"};
    for (const auto& m : messages) {
        net::Response r = ApiError::conflict(m).into_response();
        EXPECT_EQ(r.status, 409);
        EXPECT_EQ(nlohmann::json::parse(r.body).at("error"), m);
        EXPECT_EQ(error_note(r)->message, m);
    }
}

TEST(ApiError, InvalidUtf8InAMessageDoesNotBreakTheReply) {
    // The byte 0xff cannot occur in UTF-8, and nlohmann's dump() throws on such input by default,
    // so the reply has to be built more leniently. The space after \xff matters: without it the
    // "b" of "byte" would be read as part of the hex escape.
    net::Response r = ApiError::bad_request(std::string("bad \xff byte")).into_response();
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(nlohmann::json::accept(r.body));
}

// The foundation's errors have always reached a reply through the store's
// error; the one table keeps each kind's status and sentence.
TEST(ApiError, FoundationErrorsKeepTheStatusAndSentenceTheyHad) {
    using K = quorvane::Error::Kind;
    struct Case {
        quorvane::Error error;
        int status;
        std::string message;
    };
    // Errors the client can act on keep their bare message; Io and PermissionDenied share one
    // prefix and status 500. A label takes the place of the kind's own prefix, so a Database error
    // "gone" labelled "Store: " reads "Store: gone". Unreachable is the one kind here that answers
    // 502.
    const Case cases[] = {
        {{K::NotFound, "No task t1"}, 404, "No task t1"},
        {{K::InvalidInput, "bad id"}, 400, "bad id"},
        {{K::Conflict, "taken"}, 409, "taken"},
        {{K::AlreadyExists, "exists"}, 409, "exists"},
        {{K::Io, "disk full"}, 500, "I/O error: disk full"},
        {{K::PermissionDenied, "no"}, 500, "I/O error: no"},
        {{K::Database, "locked"}, 500, "Database error: locked"},
        {{K::Parse, "bad json"}, 500, "Serialization error: bad json"},
        {{K::Timeout, "slow"}, 500, "slow"},
        {{K::Internal, "oops"}, 500, "oops"},
        {quorvane::Error(K::Database, "gone").labelled("Store: "), 500, "Store: gone"},
        {{K::Unreachable, "host down"}, 502, "host down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ApiError reply(c.error);
        EXPECT_EQ(reply.status(), c.status);
        EXPECT_EQ(reply.message(), c.message);
    }
}

TEST(ApiError, StoreErrorsMapToTheirKindsWithBareOrDisplayedMessages) {
    struct Case {
        quorvane::Error error;
        int status;
        std::string message;
    };
    // These come from the store's own constructors. Not found, refused, conflict and other show
    // the message as given, while the rest gain a prefix. Note that parse_error says "Parse error:
    // x", whereas the plain Parse kind in the table above says "Serialization error: ".
    const Case cases[] = {
        {core::not_found_error("No channel c1"), 404, "No channel c1"},
        {core::refused_error("bad key"), 400, "bad key"},
        {core::conflict_error("busy"), 409, "busy"},
        {core::database_error("disk I/O error"), 500, "Database error: disk I/O error"},
        {core::io_error("gone"), 500, "I/O error: gone"},
        {core::other_error("Walk error: x"), 500, "Walk error: x"},
        {core::parse_error("x"), 500, "Parse error: x"},
        {core::search_error("x"), 500, "Search index error: x"},
        {core::unsupported_language("cobol"), 500, "Language not supported: cobol"},
        {core::query_error("x"), 500, "Tree-sitter query error: x"},
        {core::serialization_error("x"), 500, "Serialization error: x"},
    };
    for (const auto& c : cases) {
        ApiError e(c.error);
        EXPECT_EQ(e.status(), c.status) << c.message;
        EXPECT_EQ(e.message(), c.message);
    }
}

TEST(ApiError, QvTryTurnsAStoreErrorIntoTheReplyError) {
    auto failing = []() -> quorvane::Result<int> { return quorvane::fail(core::not_found_error("nope")); };
    // The return type is spelled out because QV_TRY returns from this lambda with an error, which
    // must convert to RouteResult's error type. The text reply below it is not reached.
    auto route = [&]() -> RouteResult {
        int n = QV_TRY(failing());
        return net::Response::text(200, std::to_string(n));
    };
    RouteResult result = route();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ApiErrorKind::NotFound);
    EXPECT_EQ(result.error().message(), "nope");
}

TEST(ApiError, PanicReplyIsTheFixedSentenceOnly) {
    net::Response r = handle_panic();
    // Pinning the length makes any edit to the sentence show up here, since the comparisons below
    // use the constant itself and would follow the edit.
    EXPECT_EQ(kPanicSentence.size(), 89u);
    EXPECT_EQ(r.status, 500);
    auto body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body.at("code"), "INTERNAL_ERROR");
    EXPECT_EQ(body.at("error"), kPanicSentence);
    EXPECT_EQ(error_note(r)->message, kPanicSentence);
}

TEST(ApiError, NormalResponsesCarryNoNote) { EXPECT_EQ(error_note(net::Response::text(200, "ok")), nullptr); }

// A handler that reads its query through QV_TRY, as every route does.
struct LimitQuery {
    std::uint32_t limit = 0;
};
// net::query fills a LimitQuery through this function; the tests drive it with a number and with
// text that is not one.
void read_query(net::QueryReader& reader, LimitQuery& query) { reader.required("limit", query.limit); }

RouteResult limited(net::Request& request) {
    auto query = QV_TRY(net::query<LimitQuery>(request));
    return net::Response::text(200, std::to_string(query.limit));
}

TEST(ApiError, AReadersRefusalPassesThroughQvTryAsItsOwnReply) {
    net::Request refused;
    refused.query = {{"limit", "x"}};
    // The expected reply is built by the reader's own function, so the test checks that the route
    // hands it on untouched rather than what its body looks like.
    const net::Response expected = net::reject_query("limit: invalid digit found in string");
    net::Response reply = reply_of(limited(refused));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, expected.body);
    EXPECT_EQ(error_note(reply), nullptr);  // exactly the reader's reply, no error note

    net::Request fine;
    fine.query = {{"limit", "7"}};
    EXPECT_EQ(reply_of(limited(fine)).body, "7");
}

}  // namespace
}  // namespace quorvane::server
