// The registry: entries and their order, extension lookup and content
// detection, staleness of stored languages, and that every query compiles.
#include <gtest/gtest.h>

#include <string>

#include "quorvane/languages/registry.hpp"

namespace quorvane::languages {
namespace {

// Compares the whole vector, so adding, removing or reordering a registered language requires a
// change here.
TEST(LanguageRegistry, HoldsTheElevenLanguagesInOrder) {
    std::vector<std::string> names;
    for (const auto& entry : language_registry().entries()) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"rust", "typescript", "tsx", "python", "go", "javascript", "html", "css",
                                               "c", "cpp", "csharp"}));
}

// Checks each entry's combined queries and also each text alone, because a combined failure does
// not show by itself which list item caused it.
TEST(LanguageRegistry, EveryDefinitionQueryCompilesAndDroppedReferencesAreListed) {
    for (const auto& entry : language_registry().entries()) {
        SCOPED_TRACE(entry.name);
        // Held by reference so that its address can be compared with a second call at the end of
        // the loop.
        const CompiledQueries& queries = entry.queries();
        ASSERT_TRUE(queries.definitions.has_value()) << queries.definitions.error().message;
        for (std::size_t i = 0; i < entry.definitions.size(); ++i) {
            EXPECT_TRUE(CompiledQuery::compile(entry.grammar, {entry.definitions[i].text}).has_value())
                << "definition " << i;
        }
        // Every pattern maps back into the list of texts.
        for (std::uint32_t p = 0; p < queries.definitions->pattern_count(); ++p) {
            EXPECT_LT(queries.definitions->text_index(p), entry.definitions.size());
        }
        // Compiles the reference texts one at a time, because the combined query leaves out texts
        // that fail and would still have a value when some are missing.
        std::vector<std::size_t> dropped;
        for (std::size_t i = 0; i < entry.references.size(); ++i) {
            if (!CompiledQuery::compile(entry.grammar, {entry.references[i].text})) dropped.push_back(i);
        }
        // No reference text is lost with the grammars we build.
        EXPECT_TRUE(dropped.empty()) << "dropped reference texts: " << ::testing::PrintToString(dropped);
        ASSERT_TRUE(queries.references.has_value());
        // Compares addresses, not contents: a second call must hand back the same object instead
        // of compiling again.
        EXPECT_EQ(&entry.queries(), &queries) << "compiled once and shared";
    }
}

// Reference and definition lists fail differently: bad reference texts are left out one by one,
// while a single bad definition text makes the whole definition query an error.
TEST(LanguageRegistry, ReferenceFallbackKeepsTheTextsThatCompileWithTheirListIndices) {
    LanguageEntry copy = rust_language_entry();  // fresh cell, not yet compiled
    // Texts 0 and 2 are broken, one by an unknown node and one by a missing parenthesis. The two
    // survivors become patterns 0 and 1 but must still report list positions 1 and 3, so that an
    // index leads back to the right relation kind.
    copy.references = {{"(no_such_node) @name", RelationKind::Calls},
                       {"(type_identifier) @name", RelationKind::TypeRef},
                       {"(call_expression", RelationKind::Calls},
                       {"(identifier) @name", RelationKind::PathRef}};
    const CompiledQueries& queries = copy.queries();
    ASSERT_TRUE(queries.references.has_value());
    ASSERT_EQ(queries.references->pattern_count(), 2u);
    EXPECT_EQ(queries.references->text_index(0), 1u);
    EXPECT_EQ(queries.references->text_index(1), 3u);

    // Starts again from a fresh entry, since compiled queries are kept and the changed list would
    // otherwise not be compiled.
    copy = rust_language_entry();
    copy.references = {{"(no_such_node) @name", RelationKind::Calls}};
    // With no usable text left there is no reference query at all, not an empty one.
    EXPECT_FALSE(copy.queries().references.has_value());

    copy = rust_language_entry();
    // Appended to a list that is otherwise valid, which shows that one bad text is enough to fail
    // the definitions.
    copy.definitions.push_back({"(function_item name: (nope) @name)", SymbolKind::Function});
    ASSERT_FALSE(copy.queries().definitions.has_value());
    EXPECT_NE(copy.queries().definitions.error().message.find("nope"), std::string::npos)
        << copy.queries().definitions.error().message;
}

struct DetectCase {
    const char* extension;
    const char* content;
    const char* expected;  // "" for none
};

// Only the content goes through PrintToString, which shows its line breaks as escapes.
void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.extension << " / " << ::testing::PrintToString(c.content);
}

class Detect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detect, PicksTheEntryByExtensionAndContent) {
    const DetectCase& c = GetParam();
    const LanguageEntry* entry = language_registry().detect(c.extension, c.content);
    // detect returns null when no entry fits; mapping that to an empty string lets such cases
    // share the same comparison.
    EXPECT_EQ(entry ? entry->name : std::string(), c.expected);
}

// Extensions are matched with their case, so "RS" finds nothing. For "ts", content that opens like
// an XML document or a `<TS` tag with attributes is turned away, even after a byte order mark and
// blank lines, but the bare beginnings `<TS` plus newline and `<T` stay typescript. For "h", a
// namespace selects cpp, while a class under `#ifdef __cplusplus` stays c. Where c is the only
// candidate, as for the "c" extension, `class Foo {` does not change the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, Detect,
    ::testing::Values(DetectCase{"rs", "fn main() {}", "rust"}, DetectCase{"RS", "fn main() {}", ""},
                      DetectCase{"txt", "hello", ""}, DetectCase{"tsx", "<x/>", "tsx"},
                      DetectCase{"ts", "export const a = 1;", "typescript"},
                      DetectCase{"ts", "\xEF\xBB\xBF\n\n<?xml version=\"1.0\"?>\n<TS></TS>", ""},
                      DetectCase{"ts", "<!DOCTYPE TS>", ""}, DetectCase{"ts", "  <TS version=\"2.1\">", ""},
                      DetectCase{"ts", "<TS\n", "typescript"}, DetectCase{"ts", "<T", "typescript"},
                      DetectCase{"mts", "let x = 1", "typescript"},
                      DetectCase{"h", "namespace app {\nint f();\n}\n", "cpp"}, DetectCase{"h", "int f(void);\n", "c"},
                      DetectCase{"h", "#ifdef __cplusplus\nclass Foo {\n#endif\n", "c"},
                      DetectCase{"cpp", "int f(void);", "cpp"}, DetectCase{"c", "class Foo {\n", "c"},
                      DetectCase{"hpp", "int x;", "cpp"}, DetectCase{"cs", "class A {}", "csharp"}));

TEST(LanguageRegistry, HeaderExtensionListsCppBeforeC) {
    const auto entries = language_registry().for_extension("h");
    // Stops the test before the two index accesses below if the list has another length.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->name, "cpp");
    EXPECT_EQ(entries[1]->name, "c");
    EXPECT_TRUE(language_registry().for_extension("xyz").empty());
}

// Registers the plain entry first, so registration order alone would give c, cpp, cpp2. The
// expected cpp, cpp2, c shows that entries with a detector move to the front and keep their order
// among themselves.
TEST(LanguageRegistry, DetectorEntriesComeBeforeTheOthersWhateverTheOrderOfRegistration) {
    LanguageRegistry registry;
    LanguageEntry plain = c_language_entry();
    LanguageEntry detecting = cpp_language_entry();
    LanguageEntry second_detecting = cpp_language_entry();
    // Renamed so that the two otherwise equal entries can be told apart in the result.
    second_detecting.name = "cpp2";
    registry.register_entry(plain);
    registry.register_entry(detecting);
    registry.register_entry(second_detecting);
    std::vector<std::string> names;
    for (const auto* e : registry.for_extension("h")) names.push_back(e->name);
    EXPECT_EQ(names, (std::vector<std::string>{"cpp", "cpp2", "c"}));
}

// The arguments are the file extension, the stored language and the stored version. Version 4 is
// accepted for c and version 3 for cpp, with the lower ones refused, so these numbers must move
// when an entry's version does. For "h" either candidate language counts as current, because the
// extension alone cannot decide between them. An empty stored language is current only for an
// extension without an entry: "txt" passes and "rs" does not.
TEST(LanguageRegistry, IsCurrentComparesStoredLanguageAndVersion) {
    const auto& r = language_registry();
    EXPECT_FALSE(r.is_current("c", "c", 0));
    EXPECT_FALSE(r.is_current("c", "c", 1));
    EXPECT_FALSE(r.is_current("c", "c", 2));
    EXPECT_FALSE(r.is_current("c", "c", 3));
    EXPECT_TRUE(r.is_current("c", "c", 4));
    EXPECT_TRUE(r.is_current("txt", "", 0));
    EXPECT_FALSE(r.is_current("rs", "", 0));
    EXPECT_FALSE(r.is_current("h", "cpp", 0));
    EXPECT_FALSE(r.is_current("h", "cpp", 1));
    EXPECT_FALSE(r.is_current("h", "cpp", 2));
    EXPECT_TRUE(r.is_current("h", "cpp", 3));
    EXPECT_TRUE(r.is_current("h", "c", 4));
    EXPECT_FALSE(r.is_current("rs", "python", 0));
    EXPECT_FALSE(r.is_current("txt", "rust", 0));
}

TEST(LanguageRegistry, ByNameIsExact) {
    // A null result has to end the test here, because the next line dereferences it.
    ASSERT_NE(language_registry().by_name("tsx"), nullptr);
    EXPECT_EQ(language_registry().by_name("tsx")->extensions, std::vector<std::string>{"tsx"});
    EXPECT_EQ(language_registry().by_name("TSX"), nullptr);
}

TEST(LanguageRegistry, TsxSharesTypeScriptQueriesAndAddsJsx) {
    const auto* ts = language_registry().by_name("typescript");
    const auto* tsx = language_registry().by_name("tsx");
    // The exact sizes keep the index loops below within the tsx lists and make a newly added query
    // show up as a failure.
    ASSERT_EQ(tsx->definitions.size(), 10u);
    ASSERT_EQ(ts->references.size(), 7u);
    ASSERT_EQ(tsx->references.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(tsx->definitions[i].text, ts->definitions[i].text);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(tsx->references[i].text, ts->references[i].text);
    // The first seven references are shared with typescript, so indices 7 to 9 are the ones tsx
    // adds.
    for (std::size_t i = 7; i < 10; ++i) EXPECT_EQ(tsx->references[i].kind, RelationKind::TypeRef);
    // With no detector, tsx accepts content that starts with a tag, as the `<x/>` detection case
    // expects.
    EXPECT_EQ(tsx->content_detector, nullptr);
    EXPECT_TRUE(tsx->report_syntax_errors);
    EXPECT_EQ(tsx->sections.size(), 4u);
}

}  // namespace
}  // namespace quorvane::languages
