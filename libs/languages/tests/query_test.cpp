// Query sets: pattern-to-text mapping and the text predicates we evaluate.
#include <gtest/gtest.h>

#include "quorvane/languages/query.hpp"
#include "tree_fixture.hpp"

namespace quorvane::languages {
namespace {

using testing::ParsedTree;

// Collects one pair per match: the index of the query text the match came from and the source text
// under @name.
std::vector<std::pair<std::size_t, std::string>> run(const CompiledQuery& q, const ParsedTree& tree) {
    std::vector<std::pair<std::size_t, std::string>> out;
    // The result is dereferenced below without a check, so a query handed to this helper must
    // contain an @name capture.
    const auto name = q.capture_index("name");
    q.for_each_match(tree.root(), tree.source(), [&](const TSQueryMatch& m) {
        for (std::uint16_t i = 0; i < m.capture_count; ++i) {
            // Skips other captures, such as @r in the test that compares two captures.
            if (m.captures[i].index != *name) continue;
            const TSNode n = m.captures[i].node;
            out.emplace_back(q.text_index(m.pattern_index),
                             tree.source().substr(ts_node_start_byte(n), ts_node_end_byte(n) - ts_node_start_byte(n)));
            // Stops at the first @name, so a match never adds more than one pair.
            break;
        }
    });
    return out;
}

// by_name returns null for an unknown name, so only registered languages may be passed here.
const TSLanguage* grammar(std::string_view name) { return language_registry().by_name(name)->grammar; }

// The first two patterns have the same structure and differ only in the predicate, so `require`
// and `load` land in different texts purely by filtering. `Foo` passes `^[A-Z]` and `baz` does
// not.
TEST(CompiledQuery, PredicatesFilterMatches) {
    ParsedTree tree("javascript", "require('x'); load(); Foo.bar(); baz.qux();");
    auto q = CompiledQuery::compile(grammar("javascript"),
                                    {"(call_expression function: (identifier) @name (#eq? @name \"require\"))",
                                     "(call_expression function: (identifier) @name (#not-eq? @name \"require\"))",
                                     "(member_expression object: (identifier) @name (#match? @name \"^[A-Z]\"))"});
    ASSERT_TRUE(q.has_value()) << q.error().message;
    auto found = run(*q, tree);
    // Sorting keeps the expectation independent of the order in which matches are reported.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::pair<std::size_t, std::string>>{{0, "require"}, {1, "load"}, {2, "Foo"}}));
}

// Both assignments fit the pattern, but only `a = a` has equal text on its two sides, so `b = c`
// must vanish.
TEST(CompiledQuery, EqBetweenTwoCaptures) {
    ParsedTree tree("javascript", "a = a; b = c;");
    auto q = CompiledQuery::compile(grammar("javascript"),
                                    {"(assignment_expression left: (identifier) @name right: (identifier) @r "
                                     "(#eq? @name @r))"});
    ASSERT_TRUE(q.has_value()) << q.error().message;
    EXPECT_EQ(run(*q, tree), (std::vector<std::pair<std::size_t, std::string>>{{0, "a"}}));
}

// The first text holds two patterns and the second holds one, giving three patterns in total. With
// the ids 7 and 9, patterns 0 and 1 map to 7 and pattern 2 maps to 9; without custom ids, as in
// the tests above, the position in the list is used.
TEST(CompiledQuery, MapsPatternsOfMultiPatternTextsAndCustomIds) {
    ParsedTree tree("rust", "fn a() {} struct B;");
    auto q = CompiledQuery::compile(
        grammar("rust"),
        {"(function_item name: (identifier) @name) (struct_item name: (_) @name)", "(identifier) @name"}, {7, 9});
    ASSERT_TRUE(q.has_value());
    ASSERT_EQ(q->pattern_count(), 3u);
    EXPECT_EQ(q->text_index(0), 7u);
    EXPECT_EQ(q->text_index(1), 7u);
    EXPECT_EQ(q->text_index(2), 9u);
}

// Covers an unknown node kind, an unclosed pattern, a predicate that is not evaluated and a broken
// regular expression. The last two are well-formed queries, yet they must fail at compile time and
// not be ignored while matching.
TEST(CompiledQuery, RejectsBadTextsWithAReadableError) {
    struct Case {
        const char* text;
        const char* contains;
    };
    const Case cases[] = {
        {"(no_such_kind) @name", "no_such_kind"},
        {"(identifier", "Invalid syntax"},
        {"((identifier) @name (#any-of? @name \"a\"))", "not supported"},
        {"((identifier) @name (#match? @name \"(\"))", "invalid pattern"},
    };
    for (const Case& c : cases) {
        auto q = CompiledQuery::compile(grammar("rust"), {c.text});
        // Must come before error() is read, since there is an error only when compilation produced
        // no query.
        ASSERT_FALSE(q.has_value()) << c.text;
        EXPECT_NE(q.error().message.find(c.contains), std::string::npos) << q.error().message;
    }
}

}  // namespace
}  // namespace quorvane::languages
