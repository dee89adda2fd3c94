#include "quorvane/core/core_error.hpp"

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

TEST(CoreError, DisplayTexts) {
    using K = CoreError::Kind;
    struct Case {
        K kind;
        const char* display;
    };
    const Case cases[] = {
        {K::Io, "I/O error: x"},
        {K::Parse, "Parse error: x"},
        {K::Database, "Database error: x"},
        {K::Search, "Search index error: x"},
        {K::UnsupportedLanguage, "Language not supported: x"},
        {K::QueryError, "Tree-sitter query error: x"},
        {K::Serialization, "Serialization error: x"},
        {K::NotFound, "Not found: x"},
        {K::Refused, "x"},
        {K::Conflict, "x"},
        {K::Other, "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(CoreError(c.kind, "x").display(), c.display);
    EXPECT_EQ(CoreError::io("disk").with_context("reading a.rs").display(), "I/O error: reading a.rs: disk");
}

CoreResult<int> passes_base_errors_up() {
    const quorvane::Result<int> failed = quorvane::fail(quorvane::Error::Kind::Io, "gone");
    return QV_TRY(failed);
}

TEST(CoreError, TakesBaseErrorsThroughTry) {
    const auto result = passes_base_errors_up();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CoreError::Kind::Io);
    EXPECT_EQ(result.error().message, "gone");
}

}  // namespace
}  // namespace quorvane::core
