// The full-text index: analysers, query syntax, ranking, snippets, writers.
#include "quorvane/core/search/search_index.hpp"

#include "quorvane/testing/temp_dir.hpp"
#include "search/search_analysis.hpp"
#include "search/search_query.hpp"
#include "store_log_capture.hpp"
#include "store_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace quorvane::core {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ok;

// Keeps only the text of each token, copied out of the view handed to the callback; the two
// numbers that come with it are ignored.
std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    detail::analyse_field(text, [&out](std::string_view token, std::size_t, std::size_t) { out.emplace_back(token); });
    return out;
}

TEST(SearchAnalysis, StandardAnalyserSplitsLowerCasesAndDropsLongRuns) {
    EXPECT_THAT(tokens("fn parse_file(Tree::new) -> 42x"), ElementsAre("fn", "parse", "file", "tree", "new", "42x"));
    EXPECT_THAT(tokens("ÄÖÜ Straße İx"), ElementsAre("äöü", "straße", "i̇x"));
    // A run of 40 characters is kept and one of 41 is dropped whole, not cut to 40. The c behind
    // it shows that analysis goes on after a dropped run.
    EXPECT_THAT(tokens(std::string(40, 'a') + " " + std::string(41, 'b') + " c"),
                ElementsAre(std::string(40, 'a'), "c"));
    // The literal is in two pieces because the compiler would otherwise read the b as a further
    // digit of the hex escape.
    EXPECT_THAT(tokens("a\xff"
                       "b"),
                ElementsAre("a", "b"));  // an invalid byte separates
    // A value wrapped by raw_field() comes back as a single token, with its capitals, slashes and
    // space untouched. This is what lets a path match only as a whole.
    EXPECT_THAT(tokens(detail::raw_field("/p/Src/A b.rs")), ElementsAre(detail::raw_field("/p/Src/A b.rs")));
}

// translate_query() is the strict parser. SearchIndex::search() is more lenient: "foo(bar" is
// refused here, yet the corpus test below gets hits for it.
TEST(SearchQuery, RejectsMalformedQueries) {
    for (const char* query : {"foo(bar", "(*)", "a AND", "AND a", "a OR OR b", "unknown:field", "\"open", ")", "()",
                              "+ a", "foo*", "NOT NOT a", "path:", "a:b:c"}) {
        EXPECT_FALSE(detail::translate_query(query)) << query;
    }
    // Plus and minus are operators only directly in front of a term, so "c++" and "x-y" are plain
    // words, while "+ a" with a space is refused above. An empty phrase is valid.
    for (const char* query : {"a", "+a -b", "a AND (b OR c)", "path:\"x y\"", "NOT a", "c++", "x-y", "\"\""}) {
        EXPECT_TRUE(detail::translate_query(query)) << query;
    }
}

class SearchIndexTest : public ::testing::Test {
protected:
    quorvane::testing::TempDir dir;
    // Neither of the two levels exists at first, so open() has to create both. Members are
    // initialised in order, so dir must stay declared above folder.
    std::filesystem::path folder = dir.path() / "index" / "fulltext";

    SearchIndex open() { return ok(SearchIndex::open(folder)); }

    // Reduces hits to their paths. Order and duplicates are lost, so tests that care about ranking
    // or about one document per path look at the hits or their number as well.
    static std::set<std::string> paths(const std::vector<SearchHit>& hits) {
        std::set<std::string> out;
        for (const auto& hit : hits) out.insert(hit.path);
        return out;
    }
};

TEST_F(SearchIndexTest, OpeningAFolderWithoutAnIndexCreatesAnEmptyOne) {
    {
        // The first index is closed at the end of this block, so the second open() reads what was
        // left on disk.
        auto index = open();
        EXPECT_TRUE(std::filesystem::exists(folder / kSearchDatabaseName));
        EXPECT_THAT(ok(index.search("anything", 10)), IsEmpty());
        ok(index.add_documents(std::vector<SearchDocument>{{"/p/a.rs", "kept across opens", "rust", ""}}));
    }
    auto reopened = open();
    EXPECT_EQ(ok(reopened.search("kept", 10)).size(), 1u);
}

TEST_F(SearchIndexTest, OpenFailures) {
    // A plain file stands where a parent folder is needed, which is an Io error. The second case
    // has a folder but a file that is no SQLite database, which is reported as a Search error.
    const auto file = dir.write("plain-file", "x");
    const auto blocked = SearchIndex::open(file / "fulltext");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, Error::Kind::Io);

    dir.write("broken/fulltext.db", std::string(4096, 'z'));
    const auto broken = SearchIndex::open(dir.path() / "broken");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().is(CoreReason::Search));
}

// An empty expected set means that the search succeeds without hits, not that it fails.
struct QueryCase {
    std::string query;
    std::set<std::string> expected;
};

TEST_F(SearchIndexTest, QuerySyntaxOverACorpus) {
    auto index = open();
    // The members are given in the order path, content, language, symbol names. The last document
    // holds one run of 40 letters, which is indexed, and one of 41, which is not.
    const std::vector<SearchDocument> corpus{
        {"/p/a.rs", "fn parse_file() { let tree = Tree::new(); }", "rust", "parse_file"},
        {"/p/b.py", "def render():\n    return 'Hello World'", "python", "render"},
        {"/p/c.js", "function hello() { return greet(); }", "javascript", "hello"},
        {"/p/d.md", "ÄÖÜ Straße foo", "markdown", ""},
        {"/p/e.txt", std::string(40, 'k') + " " + std::string(41, 'm'), "text", ""},
    };
    ok(index.add_documents(corpus));
    // Words side by side are alternatives, so "hello world" finds both files. Path and language
    // match only whole and in the same case. A word with an underscore is a phrase, so
    // "parse_file" hits and "file_parse" does not. A query of negations alone selects nothing.
    // Strings with a zero byte inside are given their length, as they would otherwise end there.
    const QueryCase cases[] = {
        {"hello", {"/p/b.py", "/p/c.js"}},
        {"HELLO", {"/p/b.py", "/p/c.js"}},
        {"\"hello world\"", {"/p/b.py"}},
        {"content:\"hello world\"", {"/p/b.py"}},
        {"hello AND world", {"/p/b.py"}},
        {"hello world", {"/p/b.py", "/p/c.js"}},
        {"hello OR tree", {"/p/a.rs", "/p/b.py", "/p/c.js"}},
        {"+hello -render", {"/p/c.js"}},
        {"hello NOT greet", {"/p/b.py"}},
        {"(hello OR tree) -greet", {"/p/a.rs", "/p/b.py"}},
        {"(hello OR tree) AND (parse OR greet)", {"/p/a.rs", "/p/c.js"}},
        {"NOT hello", {}},
        {"symbol_names:hello", {"/p/c.js"}},
        {"symbol_names:render content:greet", {"/p/b.py", "/p/c.js"}},
        {"path:/p/a.rs", {"/p/a.rs"}},
        {"path:/p/a", {}},
        {"language:python", {"/p/b.py"}},
        {"language:Python", {}},
        {"parse_file", {"/p/a.rs"}},
        {"file_parse", {}},
        {"äöü", {"/p/d.md"}},
        {"ÄÖÜ", {"/p/d.md"}},
        {std::string(40, 'k'), {"/p/e.txt"}},
        {std::string(41, 'm'), {}},
        {"foo(bar", {"/p/d.md"}},  // unbalanced: searched as foo and bar
        {"(*)", {}},
        {"\"unbalanced quote foo", {"/p/d.md"}},
        {"hello\" OR \"x", {"/p/b.py", "/p/c.js"}},
        {"std::vector<int> foo", {"/p/d.md"}},
        {std::string(100000, '(') + "foo" + std::string(100000, ')'), {"/p/d.md"}},  // too deep: words only
        {[] {
             // Nests sixteen groups, each asking for hello and excluding render. That depth is
             // still parsed as a query: read as mere words it would also return b.py, which
             // contains hello and render.
             std::string deep;
             for (int i = 0; i < 16; ++i) deep += "+hello -render (greet OR ";
             return deep + "hello" + std::string(16, ')');
         }(),
         {"/p/c.js"}},
        {std::string("return\0greet", 12), {"/p/c.js"}},  // one word of two terms: a phrase
        {std::string("path:/p/a.rs\0", 13), {}},
        {detail::raw_field("/p/a.rs"), {}},
        {"...", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        const auto hits = index.search(c.query, 10);
        // Malformed queries are in the list too, and search() must answer them without an error,
        // from the words they contain.
        ASSERT_TRUE(hits) << c.query << ": " << display(hits.error());
        EXPECT_EQ(paths(*hits), c.expected) << c.query;
    }
}

TEST_F(SearchIndexTest, QueriesNeverReachTheEngineUnparsed) {
    auto index = open();
    ok(index.add_documents(std::vector<SearchDocument>{{"/p/a.rs", "alpha beta", "rust", ""}}));
    // These are pieces of FTS5 syntax, SQL and stray operators. Each may be answered or refused,
    // but a refusal has to be this library's own parse error, never one raised by the engine.
    for (const char* query : {"NEAR(alpha beta)", "alpha*", "{content}: alpha", "content : alpha", "^alpha", "\"", "\\",
                              "a:b:c", "alpha\"; DROP TABLE documents; --", "'alpha'", "AND", "OR OR", "-", "+"}) {
        const auto hits = index.search(query, 10);
        if (!hits) {
            EXPECT_EQ(hits.error().kind, Error::Kind::Parse) << query;
            EXPECT_THAT(hits.error().message, ::testing::StartsWith("Query parse error: ")) << query;
        }
    }
    // The table and its one document must have survived all of the queries above.
    EXPECT_EQ(ok(index.search("alpha", 10)).size(), 1u);
}

TEST_F(SearchIndexTest, HitsAreRankedBestFirstAndLimited) {
    auto index = open();
    // Both matching documents are five words long, so the number of needles, one against three,
    // decides the order and not the length.
    ok(index.add_documents(std::vector<SearchDocument>{
        {"/p/once.rs", "needle filler filler filler filler", "rust", ""},
        {"/p/thrice.rs", "needle needle needle filler filler", "rust", ""},
        {"/p/none.rs", "filler", "rust", ""},
    }));
    const auto hits = ok(index.search("needle", 10));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].path, "/p/thrice.rs");
    EXPECT_EQ(hits[0].language, "rust");
    // A larger score is better and scores are positive, the reverse of what FTS5's bm25() returns.
    EXPECT_GT(hits[0].score, hits[1].score);
    EXPECT_GT(hits[1].score, 0.0f);
    EXPECT_EQ(ok(index.search("needle", 1)).size(), 1u);
    EXPECT_THAT(ok(index.search("needle", 0)), IsEmpty());
}

TEST_F(SearchIndexTest, SnippetIsTheContentCutAt200Characters) {
    const std::string exact(200, 'x');
    const std::string longer = std::string(200, 'y') + "z";
    // The cut counts characters. It falls after 199 letters and one umlaut, which is byte 201; a
    // cut at byte 200 would split the umlaut.
    const std::string wide = std::string(199, 'w') + "ää";  // 201 characters, 203 bytes
    EXPECT_EQ(snippet_of(exact), exact);
    EXPECT_EQ(snippet_of(longer), std::string(200, 'y') + "...");
    EXPECT_EQ(snippet_of(wide), std::string(199, 'w') + "ä...");

    auto index = open();
    ok(index.add_documents(std::vector<SearchDocument>{{"/p/long.rs", "marker " + longer, "rust", ""}}));
    const auto hits = ok(index.search("marker", 5));
    ASSERT_EQ(hits.size(), 1u);
    // The content has 208 characters, all of one byte, so substr() by bytes gives the same cut as
    // one by characters.
    EXPECT_EQ(hits[0].snippet, ("marker " + longer).substr(0, 200) + "...");
}

TEST_F(SearchIndexTest, EachPathKeepsOneDocumentAndDeletesRemoveIt) {
    auto index = open();
    // The third path contains a space and quotation marks, so the deletion below works only if
    // paths are matched literally and not read as query syntax.
    ok(index.add_documents(std::vector<SearchDocument>{{"/p/a.rs", "old words", "rust", ""},
                                                       {"/p/b.rs", "words", "rust", ""},
                                                       {"/p/c \"q\".rs", "words", "rust", ""}}));
    ok(index.add_documents(std::vector<SearchDocument>{{"/p/a.rs", "new words", "rust", ""}}));
    EXPECT_EQ(ok(index.search("words", 10)).size(), 3u);
    EXPECT_THAT(ok(index.search("old", 10)), IsEmpty());
    EXPECT_EQ(ok(index.search("new", 10)).size(), 1u);

    ok(index.delete_file("/p/a.rs"));
    EXPECT_EQ(paths(ok(index.search("words", 10))), (std::set<std::string>{"/p/b.rs", "/p/c \"q\".rs"}));
    // A path that was never stored is passed over and does not make the call fail.
    ok(index.delete_paths(std::vector<std::string>{"/p/b.rs", "/p/c \"q\".rs", "/p/never.rs"}));
    EXPECT_THAT(ok(index.search("words", 10)), IsEmpty());
}

TEST_F(SearchIndexTest, OneWriterOnAnEmptyIndexStillKeepsOneDocumentPerPath) {
    auto index = open();
    {
        // All seven calls go into one commit on an index without stored rows, so the repeated
        // paths can only be settled among the writer's own documents. The last call for a path
        // wins: a keeps its second text, b is gone, and c comes back after its deletion.
        auto writer = ok(index.acquire_writer());
        ok(writer.add_document({"/p/a.rs", "first words", "rust", ""}));
        ok(writer.add_document({"/p/a.rs", "second words", "rust", ""}));
        ok(writer.add_document({"/p/b.rs", "gone words", "rust", ""}));
        ok(writer.delete_path("/p/b.rs"));
        ok(writer.add_document({"/p/c.rs", "early words", "rust", ""}));
        ok(writer.delete_path("/p/c.rs"));
        ok(writer.add_document({"/p/c.rs", "late words", "rust", ""}));
        ok(writer.commit());
    }
    EXPECT_EQ(paths(ok(index.search("words", 10))), (std::set<std::string>{"/p/a.rs", "/p/c.rs"}));
    for (const char* gone : {"first", "gone", "early"}) EXPECT_THAT(ok(index.search(gone, 10)), IsEmpty()) << gone;

    // A later writer finds the index filled and replaces what is there.
    ok(index.add_documents(std::vector<SearchDocument>{{"/p/a.rs", "third words", "rust", ""}}));
    EXPECT_THAT(ok(index.search("second", 10)), IsEmpty());
    EXPECT_EQ(ok(index.search("words", 10)).size(), 2u);
}

// A writer over a filled index replaces many documents in one commit, as
// the file watcher's group does: the stored documents go and the new words
// are found, whatever the order of the replaced documents' rows.
TEST_F(SearchIndexTest, OneWriterReplacingManyStoredDocumentsKeepsEachPathsLatest) {
    auto index = open();
    std::vector<SearchDocument> first;
    for (int i = 0; i < 40; ++i) {
        first.push_back({"/p/f" + std::to_string(i) + ".c", "common before" + std::to_string(i), "c", "fn"});
    }
    ok(index.add_documents(first));
    // Replacing f3 in a commit of its own makes its row the newest, so the loop below, which
    // begins with 3, starts at the end of the table and then jumps about.
    ok(index.add_documents(std::vector<SearchDocument>{{"/p/f3.c", "common again3", "c", "fn"}}));
    {
        auto writer = ok(index.acquire_writer());
        // Newest row first, then older ones, one path twice, one removed.
        for (int i : {3, 30, 7, 1, 30}) {
            ok(writer.add_document({"/p/f" + std::to_string(i) + ".c",
                                    "common after" + std::to_string(i) + " call_" + std::to_string(i), "c", "fn"}));
        }
        ok(writer.delete_path("/p/f9.c"));
        // f11 is replaced and then deleted within the same commit, so neither its stored words nor
        // the new ones may be found afterwards.
        ok(writer.add_document({"/p/f11.c", "common dropped11", "c", "fn"}));
        ok(writer.delete_path("/p/f11.c"));
        ok(writer.commit());
    }
    for (int i : {1, 3, 7, 30}) {
        const std::string n = std::to_string(i);
        EXPECT_THAT(ok(index.search("before" + n, 5)), IsEmpty()) << n;
        EXPECT_EQ(paths(ok(index.search("after" + n, 5))), (std::set<std::string>{"/p/f" + n + ".c"})) << n;
        EXPECT_EQ(paths(ok(index.search("call_" + n, 5))), (std::set<std::string>{"/p/f" + n + ".c"})) << n;
    }
    EXPECT_THAT(ok(index.search("again3", 5)), IsEmpty());
    EXPECT_THAT(ok(index.search("before9 OR before11 OR dropped11", 5)), IsEmpty());
    // The documents nothing replaced keep their hits, and every path one document.
    EXPECT_EQ(paths(ok(index.search("before0", 5))), (std::set<std::string>{"/p/f0.c"}));
    // Forty documents less f9 and f11 leave 38. A second row for f30, which was added twice, would
    // make it 39.
    EXPECT_EQ(ok(index.search("common", 100)).size(), 38u);
}

// Documents past the writer's bound on what it holds are written before the
// commit; a path written then and again after keeps one document.
TEST_F(SearchIndexTest, AWriterHandedMoreThanItHoldsKeepsOneDocumentPerPath) {
    auto index = open();
    ok(index.add_documents(std::vector<SearchDocument>{{"/p/big.c", "stored", "c", ""}}));
    // The text stops at the first multiple of seven bytes past six million, 6,000,001. Four
    // documents of that size come to about 24 MB.
    const std::string filler = [] {
        std::string text;
        while (text.size() < 6'000'000) text += "filler ";
        return text;
    }();
    {
        auto writer = ok(index.acquire_writer());
        ok(writer.add_document({"/p/big.c", filler + "one", "c", ""}));
        for (int i = 0; i < 3; ++i) ok(writer.add_document({"/p/other" + std::to_string(i) + ".c", filler, "c", ""}));
        // The path's large version may already be written by now, so this one has to replace it
        // there as well as the version stored before the writer began.
        ok(writer.add_document({"/p/big.c", "small two", "c", ""}));
        ok(writer.commit());
    }
    EXPECT_THAT(ok(index.search("stored OR one", 5)), IsEmpty());
    EXPECT_EQ(paths(ok(index.search("two", 5))), (std::set<std::string>{"/p/big.c"}));
    // Only the three other files still contain filler; a fourth hit would be the first version of
    // big.c.
    EXPECT_EQ(ok(index.search("filler", 10)).size(), 3u);
}

// Holds the folder's writer from a second index for `hold`, on a thread.
class WriterHolder {
public:
    WriterHolder(const std::filesystem::path& folder, std::chrono::milliseconds hold) {
        std::promise<void> taken;
        auto ready = taken.get_future();
        // The folder and the time are copied because the thread outlives the constructor's
        // arguments. The promise can only be moved, and setting it changes it, hence the mutable
        // lambda.
        thread_ = std::thread([folder, hold, taken = std::move(taken)]() mutable {
            auto other = SearchIndex::open(folder);
            auto writer = other->acquire_writer();
            taken.set_value();
            std::this_thread::sleep_for(hold);
            (void)writer->commit();
        });
        // Without this wait the test could take the writer first and never meet a held lock.
        ready.wait();
    }
    // Destroying a thread that is still joinable would terminate the program.
    ~WriterHolder() { thread_.join(); }

private:
    std::thread thread_;
};

TEST_F(SearchIndexTest, AWriterWaitsForTheLockLogsAndSucceeds) {
    auto index = open();
    testing::LogCapture logs;
    {
        // Three seconds is long enough for the wait to be logged and still below the five after
        // which a writer gives up.
        WriterHolder holder(folder, std::chrono::seconds(3));
        const auto start = std::chrono::steady_clock::now();
        // Opening and an empty list take no writer, so they do not wait.
        EXPECT_TRUE(SearchIndex::open(folder));
        ok(index.delete_paths({}));
        // The bound lies under the three-second hold, so a call that waited for the lock could not
        // meet it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        ok(index.add_documents(std::vector<SearchDocument>{{"/p/a.rs", "waited", "rust", ""}}));
    }
    EXPECT_EQ(ok(index.search("waited", 5)).size(), 1u);
    const auto lines = logs.lines("quorvane_core::search");
    // A single line means that only add_documents() waited; the open and the empty deletion logged
    // nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_THAT(lines[0].text, ::testing::MatchesRegex("search index: waited [0-9]+ms for the writer lock"));
}

TEST_F(SearchIndexTest, AWriterGivesUpAfterFiveSeconds) {
    auto index = open();
    // The hold is one second longer than the limit, so the lock cannot come free before the writer
    // gives up.
    WriterHolder holder(folder, std::chrono::seconds(6));
    const auto result = index.add_documents(std::vector<SearchDocument>{{"/p/a.rs", "never", "rust", ""}});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(CoreReason::Search));
    EXPECT_THAT(display(result.error()),
                ::testing::StartsWith("Search index error: Failed to acquire the index writer lock"));
    // Searching does not wait for the writer.
    EXPECT_THAT(ok(index.search("never", 5)), IsEmpty());
}

TEST(SanitizeQuery, ReplacesEverySpecialCharacterWithASpace) {
    // Each of the 22 special characters becomes a space of its own, so the length stays the same.
    // The dot and the underscore are not special and remain.
    EXPECT_EQ(sanitize_query("a!\"#&()*+-/:<>?[\\]^{|}~b.c_d"), std::string("a") + std::string(22, ' ') + "b.c_d");
}

}  // namespace
}  // namespace quorvane::core
