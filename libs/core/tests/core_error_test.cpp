/*
 * Pins the text that display gives for each kind of store error, and the finer reasons that tell
 * apart errors whose kind alone is not enough. The tables go through display, the reason checks go
 * through is(), and the last test sends a foundation error through QV_TRY to see it arrive
 * unchanged.
 */
#include "quorvane/core/core_error.hpp"

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

TEST(CoreError, DisplayTexts) {
    struct Case {
        Error error;
        const char* display;
    };
    const Case cases[] = {
        {io_error("x"), "I/O error: x"},
        {parse_error("x"), "Parse error: x"},
        {database_error("x"), "Database error: x"},
        {search_error("x"), "Search index error: x"},
        {unsupported_language("x"), "Language not supported: x"},
        {query_error("x"), "Tree-sitter query error: x"},
        {serialization_error("x"), "Serialization error: x"},
        {not_found_error("x"), "Not found: x"},
        {refused_error("x"), "x"},
        {conflict_error("x"), "x"},
        {other_error("x"), "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(display(c.error), c.display);
    // Context goes between the label and the message: "disk" becomes "reading a.rs: disk", and the
    // label is put before the whole.
    EXPECT_EQ(display(io_error("disk").with_context("reading a.rs")), "I/O error: reading a.rs: disk");
}

// The foundation's errors pass up unchanged and show the label the store has
// always put before their kind.
TEST(CoreError, FoundationErrorsShowTheirKindsLabel) {
    using K = Error::Kind;
    struct Case {
        K kind;
        const char* display;
    };
    // A bare Parse kind reads as a serialization error. The "Parse error" label belongs to
    // parse_error, which carries CoreReason::Parse, so the label cannot be chosen by kind alone.
    const Case cases[] = {
        {K::Io, "I/O error: x"},
        {K::PermissionDenied, "I/O error: x"},
        {K::Database, "Database error: x"},
        {K::Parse, "Serialization error: x"},
        {K::NotFound, "Not found: x"},
        {K::InvalidInput, "x"},
        {K::Conflict, "x"},
        {K::AlreadyExists, "x"},
        {K::Timeout, "x"},
        {K::Internal, "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(display(Error(c.kind, "x")), c.display);
}

TEST(CoreError, FinerCasesAreTheStoresOwn) {
    EXPECT_TRUE(search_error("x").is(CoreReason::Search));
    EXPECT_TRUE(parse_error("x").is(CoreReason::Parse));
    EXPECT_FALSE(serialization_error("x").is(CoreReason::Parse));
    EXPECT_EQ(unsupported_language("cobol").subject, "cobol");
    EXPECT_TRUE(unsupported_language("cobol").is(CoreReason::UnsupportedLanguage));
}

// QV_TRY returns early with the error of the base result, so the caller sees the same kind and
// message although no store code made them.
Result<int> passes_base_errors_up() {
    const quorvane::Result<int> failed = quorvane::fail(quorvane::Error::Kind::Io, "gone");
    return QV_TRY(failed);
}

TEST(CoreError, TakesBaseErrorsThroughTry) {
    const auto result = passes_base_errors_up();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Error::Kind::Io);
    EXPECT_EQ(result.error().message, "gone");
}

}  // namespace
}  // namespace quorvane::core
