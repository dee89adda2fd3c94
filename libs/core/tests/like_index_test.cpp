// Texts matched in memory answer exactly what the SQL answers: the LIKE match
// itself, and whole quick searches (symbol names and file paths) in a read.
#include "store/like_index.hpp"

#include "quorvane/base/sqlite.hpp"
#include "quorvane/core/search/quick_search.hpp"
#include "symbol_test_support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorvane::core {
namespace {

using testing::ok;
using testing::store_file;
using testing::sym;

// SQLite's own answer to `text LIKE pattern`.
bool sqlite_like(base::Connection& conn, const std::string& pattern, const std::string& text) {
    // The numbers in the placeholders decide what goes where: ?1 takes the pattern and ?2 the
    // text, the order of the arguments to bind_all, although the SQL names the text first.
    auto stmt = conn.prepare("SELECT ?2 LIKE ?1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_all(pattern, text));
    EXPECT_TRUE(stmt->step());
    return stmt->column<bool>(0);
}

TEST(LikeIndex, TheLikeMatchIsSqlitesForWildcardsCaseAndWideCharacters) {
    auto conn = base::Connection::open_memory();
    ASSERT_TRUE(conn);
    struct Case {
        std::string pattern;
        std::string text;
    };
    // Hand-picked edges: `_` needs exactly one character, so "%_%" rejects the empty text, and the
    // two-byte \xC3\xA9 satisfies "%_%" but not "%__%". SQLite's built-in LIKE folds case for
    // ASCII letters only, so \xC3\xA9 does not match \xC3\x89.
    std::vector<Case> cases = {
        {"%load_tree%", "load_tree_3"},
        {"%load_tree%", "LoadXTree"},
        {"%LOAD%", "unload"},
        {"%_%", ""},
        {"%_%", "\xC3\xA9"},
        {"%__%", "\xC3\xA9"},
        {"%\xC3\xA9%", "\xC3\x89"},
        {"%caf\xC3\xA9%", "CAF\xC3\xA9s"},
        {"%\xE6\x97\xA5_\xE8\xAA\x9E%", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"%%%", "x"},
        {"%x%%y%", "xay"},
        {"%t_e%", "tree"},
        {"%a%b%a%", "abba"},
        {"%a_%_a%", "abba"},
        {"%%", ""},
    };
    // And a deterministic spread of short patterns and texts over a small
    // alphabet that holds every kind of character the match treats apart.
    const std::vector<std::string> alphabet = {"a", "A", "b", "_", "%", "\xC3\xA9", "\xC3\x89", "\xE6\x97\xA5"};
    // A fixed seed repeats the same cases on every run with a given standard library, so a failure
    // can be reproduced.
    std::mt19937 rng(20240611);
    // The length counts characters, not bytes: word(6) can be empty or hold up to 18 bytes when
    // every pick is the three-byte character.
    auto word = [&](int most) {
        std::string out;
        for (int n = std::uniform_int_distribution<int>(0, most)(rng); n > 0; --n) {
            out += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        }
        return out;
    };
    // The pattern is wrapped in `%` to match anywhere in the text; an empty word gives "%%", which
    // matches everything.
    for (int i = 0; i < 3000; ++i) cases.push_back({"%" + word(4) + "%", word(6)});
    for (const auto& c : cases) {
        // like_lowered gets both sides already lowered, while SQLite gets them raw and folds them
        // itself.
        EXPECT_EQ(detail::like_lowered(detail::ascii_lower(c.pattern), detail::ascii_lower(c.text)),
                  sqlite_like(*conn, c.pattern, c.text))
            << "'" << c.text << "' LIKE '" << c.pattern << "'";
    }
}

TEST(LikeIndex, SearchesInAReadAnswerWhatTheSqlAnswers) {
    auto store = testing::rooted_memory_store("/p");
    const std::vector<std::string> names = {
        "load_tree",
        "LoadTree",
        "loadXtree",
        "unload_tree_cache",
        "a_b",
        "ab",
        "x%y",
        "caf\xC3\xA9",
        "CAF\xC3\x89",
        "\xC3\xA9mile",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
        "tree",
        "t",
    };
    // Each name is stored twice, in two files and under two kinds. The second index wraps around:
    // with 13 names, i = 12 pairs "t" with names[2], "loadXtree".
    for (std::size_t i = 0; i < names.size(); ++i) {
        store_file(
            store, "/p/src/f" + std::to_string(i) + ".rs",
            {sym(names[i], SymbolKind::Function, 1, 2), sym(names[(i + 3) % names.size()], SymbolKind::Struct, 4, 5)});
    }
    // Forty similar names give the small limits something to cut: "tree_walk_1" alone is contained
    // in eleven of them, 1 and 10 to 19.
    for (int i = 0; i < 40; ++i)
        store_file(store, "/p/many/m" + std::to_string(i) + ".rs",
                   {sym("tree_walk_" + std::to_string(i), SymbolKind::Function, 1, 1)});
    for (const char* path :
         {"/p/\xC3\x9Cn\xC3\xAF/a_b.rs", "/p/x%y/Tree.rs", "/p/LOAD/tree.rs", "/p/caf\xC3\xA9/ab.rs"}) {
        // No symbols are stored here, so these files can only be found through their paths.
        store_file(store, path, {});
    }

    const std::vector<std::string> queries = {
        "load_tree", "LOAD", "load%tree", "_",    "%",  "\xC3\xA9", "\xC3\x89", "\xE6\x97\xA5_\xE8\xAA\x9E",
        "x%y",       "t_e",  "zzz",       "_ree", "e_", "%%",       "TREE",     "tree_walk_1",
        "caf",
    };
    for (const auto& query : queries) {
        // Limits of 1 and 3 also test the order, since both ways must keep the same first rows.
        for (const std::int64_t limit : {1, 3, 50}) {
            // Without a read version the search goes through SQL; setting one below makes it
            // answer from memory. Both run against the same unchanged store.
            store.set_read_version(std::nullopt);
            const auto by_sql = ok(search_project(store, query, limit));
            store.set_read_version(7);
            const auto in_memory = ok(search_project(store, query, limit));
            EXPECT_EQ(in_memory.symbols, by_sql.symbols) << "query '" << query << "' limit " << limit;
            EXPECT_EQ(in_memory.directories, by_sql.directories) << "query '" << query << "' limit " << limit;
            EXPECT_EQ(in_memory.files, by_sql.files) << "query '" << query << "' limit " << limit;
        }
    }
    // The last search ran with read version 7, the number that appears in the memo's key.
    EXPECT_NE(store.memo()->get<detail::LikeIndex>("like.symbol_names", "writes:7"), nullptr)
        << "the names were kept for the next read";
    // the paths below the root "/p/"
    EXPECT_NE(store.memo()->get<detail::LikeIndex>("like.file_paths.3", "writes:7"), nullptr);
}

}  // namespace
}  // namespace quorvane::core
