// Parent assignment by each strategy, and that no parent chain loops.
#include <gtest/gtest.h>

#include "parser_test_support.hpp"

namespace quorvane::core {
namespace {

using languages::SymbolKind;
using testing::parent_indices;
using testing::parse_snippet;
using testing::symbol_at;
using Parents = std::vector<std::optional<std::size_t>>;

// Walks from every symbol up through its parents. A chain without a loop can visit no more nodes
// than there are links, so exceeding that count proves a repeat. With two links that point at each
// other, the steps run 0, 1, 2 and at 3 > 2 the function returns true. Parent values are used as
// indices into links, so they must be in range.
bool has_loop(const std::vector<ParentLink>& links) {
    for (std::size_t s = 0; s < links.size(); ++s) {
        std::optional<std::size_t> node = links[s].parent;
        for (std::size_t steps = 0; node; ++steps) {
            if (steps > links.size()) return true;
            node = links[*node].parent;
        }
    }
    return false;
}

TEST(ParentsByRange, SmallestContainerAndNeverAnImport) {
    // The import lies inside the impl block's bytes and still gets no parent, while the two
    // functions get index 0.
    const auto rust = parse_snippet("rust", "impl P {\n    use x::y;\n    fn a() {}\n    fn b() {}\n}\n");
    ASSERT_EQ(testing::symbol_words(rust),
              (std::vector<std::string>{"impl P", "import x::y", "function a", "function b"}));
    EXPECT_EQ(parent_indices(rust.parents), (Parents{std::nullopt, std::nullopt, 0, 0}));

    const auto py = parse_snippet("python", "class O:\n    class I:\n        def m(self): pass\n");
    EXPECT_EQ(parent_indices(py.parents), (Parents{std::nullopt, 0, 1}));
}

TEST(ParentsByRange, IdenticalRangesParentOnlyForward) {
    // Equal ranges contain one another, so containment alone would let a and b be each other's
    // parent. The expected links point to a lower index, which rules out a cycle, and c gets a at
    // 0 rather than b at 1.
    const std::vector<ParsedSymbol> symbols = {symbol_at(0, 10, "a"), symbol_at(0, 10, "b"), symbol_at(0, 10, "c")};
    const auto links = assign_parents_by_range(symbols);
    EXPECT_EQ(parent_indices(links), (Parents{std::nullopt, 0, 0}));
    EXPECT_FALSE(has_loop(links));
}

TEST(ParentsByName, CssClassesFollowTheirNamesAndFallBackToRoot) {
    // Lays the symbols out in disjoint ranges, 0-5, 10-15, 20-25 and so on. No range contains
    // another, so a parent found here can come from the names or the root fallback, never from
    // nesting.
    auto css = [](std::vector<std::pair<const char*, SymbolKind>> defs) {
        std::vector<ParsedSymbol> out;
        std::uint32_t at = 0;
        for (auto [name, kind] : defs) {
            out.push_back(symbol_at(at, at + 5, name, kind));
            at += 10;
        }
        return out;
    };
    // The two naming styles climb differently. card__title--active goes straight to card at 0, not
    // to card__title at 1, while btn-primary-large goes to its nearest prefix, btn-primary at 4.
    // Without a root module, the rest stay without a parent, including __hidden, which has nothing
    // before its underscores.
    const auto plain = css({{"card", SymbolKind::Class},
                            {"card__title", SymbolKind::Class},
                            {"card__title--active", SymbolKind::Class},
                            {"btn", SymbolKind::Class},
                            {"btn-primary", SymbolKind::Class},
                            {"btn-primary-large", SymbolKind::Class},
                            {"orphan", SymbolKind::Class},
                            {"spin", SymbolKind::Animation},
                            {"__hidden", SymbolKind::Class}});
    EXPECT_EQ(parent_indices(assign_parents_by_name(plain)),
              (Parents{std::nullopt, 0, 0, std::nullopt, 3, 4, std::nullopt, std::nullopt, std::nullopt}));

    // With a module present, symbols that match no name take it as parent. a-b shows this too: no
    // class named a exists, so it falls back to index 0.
    const auto rooted = css({{"root", SymbolKind::Module},
                             {"orphan", SymbolKind::Class},
                             {"spin", SymbolKind::Animation},
                             {"__hidden", SymbolKind::Class},
                             {"a-b", SymbolKind::Class}});
    EXPECT_EQ(parent_indices(assign_parents_by_name(rooted)), (Parents{std::nullopt, 0, 0, 0, 0}));
}

TEST(ParentsByName, ANameLinkNeverClosesALoop) {
    // ".card.card__x": the outer selector is named card__x and contains the inner one named card.
    const auto parsed = parse_snippet("css", ".card.card__x { color: red }\n");
    EXPECT_FALSE(has_loop(parsed.parents));
    // The two rules pull in opposite directions here. By range, card (0-5) belongs to card__x
    // (0-20), and by name card__x belongs to card. Accepting both would give 0 -> 1 -> 0, so the
    // range link is kept and card__x stays a root.
    const std::vector<ParsedSymbol> symbols = {symbol_at(0, 20, "card__x", SymbolKind::Class),
                                               symbol_at(0, 5, "card", SymbolKind::Class)};
    const auto links = assign_parents_by_name(symbols);
    EXPECT_EQ(parent_indices(links), (Parents{std::nullopt, 0}));
}

TEST(ParentsWithFileNamespace, DeclarationsAfterAFileScopedNamespaceJoinIt) {
    // The import precedes the namespace and stays a root. Both classes take the namespace at 1,
    // but M keeps its class at 3, because joining the namespace must not replace a closer
    // container.
    const auto scoped = parse_snippet("csharp", "using System;\nnamespace App;\nclass A {}\nclass B { void M() {} }\n");
    ASSERT_EQ(testing::symbol_words(scoped),
              (std::vector<std::string>{"import System", "module App", "class A", "class B", "function M"}));
    EXPECT_EQ(parent_indices(scoped.parents), (Parents{std::nullopt, std::nullopt, 1, 1, 3}));

    // A namespace with braces ends at its closing brace, so B after it is a root.
    const auto block = parse_snippet("csharp", "namespace App { class A {} }\nclass B {}\n");
    EXPECT_EQ(parent_indices(block.parents), (Parents{std::nullopt, 0, std::nullopt}));
}

TEST(ParentsStructural, HtmlDocumentElementsAreChained) {
    const auto nested = parse_snippet("html", "<html><head></head><body><div></div></body></html>\n");
    ASSERT_EQ(testing::symbol_words(nested),
              (std::vector<std::string>{"element html", "element head", "element body", "element div"}));
    // head and body had the same parent (html): body now hangs under head; div follows body.
    EXPECT_EQ(parent_indices(nested.parents), (Parents{std::nullopt, 0, 1, 2}));

    // With disjoint ranges nothing contains anything, yet head is still linked to html at 0. body
    // stays without a parent, unlike in the nested document above.
    std::vector<ParsedSymbol> siblings = {symbol_at(0, 5, "html", SymbolKind::Element),
                                          symbol_at(10, 15, "head", SymbolKind::Element),
                                          symbol_at(20, 25, "body", SymbolKind::Element)};
    const auto* html = languages::language_registry().by_name("html");
    EXPECT_EQ(parent_indices(assign_parents(siblings, *html)), (Parents{std::nullopt, 0, std::nullopt}));
}

}  // namespace
}  // namespace quorvane::core
