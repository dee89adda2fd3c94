// The overview's text writer against nlohmann's dump of the same answer:
// strings (escapes, UTF-8 repair), integers and whole overviews of indexes
// with awkward names.
#include "graph/json_text.hpp"
#include "quorvane/core/graph/graphs.hpp"

#include "graphs_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quorvane::core {
namespace {

using testing::ok;
using testing::rel;
using testing::store_in_folder;
using testing::sym;

// The yardstick for the writer: compact, with non-ASCII characters copied rather than escaped. The
// replace handler puts U+FFFD where UTF-8 is broken; the default handler would throw on such
// input.
std::string nlohmann_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string written(std::string_view text) {
    std::string out;
    detail::append_json_string(out, text);
    return out;
}

// Byte strings shown as hex, so that a failure names the input.
std::string hex(std::string_view bytes) {
    // The cast to unsigned char matters where char is signed: a byte such as 0xe6 would be
    // negative, and so would the index from its shift. Here it gives "e6 ".
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
        out += ' ';
    }
    return out;
}

// The text is a std::string, not a char pointer, so that it can hold a zero byte. The expected
// value includes the surrounding quotes.
struct StringCase {
    const char* what;
    std::string text;
    std::string expected;
};

// The repair cases fix how many U+FFFD come out. A sequence that starts well and is then cut off
// gives one for all its bytes, as with e6 97. In e0 80 af the second byte may not follow the
// first, so each of the three bytes gets its own. The byte that breaks a sequence is read again,
// so a quote there is still escaped.
TEST(OverviewJsonText, StringsAreWrittenAsNlohmannWritesThem) {
    const std::vector<StringCase> cases = {
        {"empty", "", R"("")"},
        {"plain", "src/main.rs", R"("src/main.rs")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"other controls in lower-case hex", std::string("\0\x01\x0b\x1a\x1f", 5),
         R"("\u0000\u0001\u000b\u001a\u001f")"},
        {"delete is copied", "a\x7f", "\"a\x7f\""},
        {"two-, three- and four-byte characters", "\xc3\xbc \xe6\x97\xa5 \xf0\x9f\x98\x80",
         "\"\xc3\xbc \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
        {"a lone continuation byte", "a\x80z", "\"a\xef\xbf\xbdz\""},
        {"bytes that start nothing", "\xc0\xc1\xf5\xff", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"cut off at the end", "ab\xe6\x97", "\"ab\xef\xbf\xbd\""},
        {"broken by a quote, which is read again", "\xe6\x97\"", "\"\xef\xbf\xbd\\\"\""},
        {"broken by the start of a good character", "\xe6\xc3\xbc", "\"\xef\xbf\xbd\xc3\xbc\""},
        {"overlong form", "\xe0\x80\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"largest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The literal pins the exact bytes, and the second check shows that the literal is also
        // what nlohmann writes.
        EXPECT_EQ(written(c.text), c.expected);
        EXPECT_EQ(written(c.text), nlohmann_text(c.text));
    }
}

// Every string of one or two bytes, and of three and four bytes drawn from
// the bytes where UTF-8's rules change, against nlohmann's writer.
TEST(OverviewJsonText, AgreesWithNlohmannOnEveryShortByteString) {
    std::vector<std::string> mismatches;
    const auto compare = [&](const std::string& text) {
        // At most ten inputs are kept, since one wrong rule could make thousands of strings
        // differ.
        if (written(text) != nlohmann_text(text) && mismatches.size() < 10) mismatches.push_back(hex(text));
    };
    for (int a = 0; a < 256; ++a) {
        compare(std::string(1, static_cast<char>(a)));
        // The braces build a string of these two characters; parentheses would select the
        // constructor that takes a count and a character.
        for (int b = 0; b < 256; ++b) compare({static_cast<char>(a), static_cast<char>(b)});
    }
    // The values sit on both sides of the limits for a second byte: after e0 it starts at a0,
    // after ed it ends at 9f, after f0 it starts at 90 and after f4 it ends at 8f. With 28 values
    // there are 21,952 strings of three bytes and 614,656 of four, where trying all byte values
    // would take billions.
    const std::vector<unsigned char> edges = {0x00, 0x1f, 0x22, 0x41, 0x5c, 0x7f, 0x80, 0x8f, 0x90, 0x9f,
                                              0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed,
                                              0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
    for (const auto a : edges) {
        for (const auto b : edges) {
            for (const auto c : edges) {
                const std::string three{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                compare(three);
                for (const auto d : edges) compare(three + static_cast<char>(d));
            }
        }
    }
    EXPECT_TRUE(mismatches.empty()) << "first differing inputs: " << ::testing::PrintToString(mismatches);
}

TEST(OverviewJsonText, IntegersAreWrittenAsNlohmannWritesThem) {
    // The smallest value has no positive counterpart in 64 bits, so a writer that simply negates
    // it would overflow.
    for (const std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42},
                                 std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        std::string out;
        detail::append_json_integer(out, n);
        EXPECT_EQ(out, nlohmann_text(n));
    }
    // The largest unsigned value does not fit the signed type, so it must not pass through it.
    for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{7}, std::numeric_limits<std::uint64_t>::max()}) {
        std::string out;
        detail::append_json_integer(out, n);
        EXPECT_EQ(out, nlohmann_text(n));
    }
}

// The expected text for whole overviews: the same store is built into a JSON value and dumped.
// nlohmann keeps object keys sorted, so the direct writer has to put its keys in that order too.
std::string tree_text(Store& store) { return nlohmann_text(ok(build_overview_graph(store))); }

TEST(OverviewGraphText, IsTheTreesDumpForAnIndexOfAwkwardNames) {
    auto store = testing::rooted_memory_store("/pr\xc3\xb3j");
    const std::string root = "/pr\xc3\xb3j";
    // One callee in a plain folder; callers under awkward names call it
    // once, twice or three times, so the relation edges carry weights.
    store_in_folder(store, root, "src/lib.rs", "rust", {sym("callee", SymbolKind::Function, 1, 2)});
    const auto caller = [&](const std::string& relative, const std::optional<std::string>& language, int calls) {
        std::vector<ParsedRelation> relations;
        for (int i = 0; i < calls; ++i) relations.push_back(rel(0, "callee", RelationKind::Calls, 2 + i));
        store_in_folder(store, root, relative, language, {sym("f", SymbolKind::Function, 1, 9)}, relations);
    };
    caller("top.rs", std::nullopt, 1);
    // The name is split in two because a hex escape takes all the hex digits that follow it: the
    // "de" of the folder name would otherwise be read as part of \xb6.
    caller(
        "\xc3\xbcnic\xc3\xb6"
        "de/\xe6\x97\xa5\xe6\x9c\xac.rs",
        "rust", 2);
    // The language is awkward as well, so that escaping is tried on more than paths; a later
    // caller has a language of broken UTF-8.
    caller("q\"uote/back\\slash.rs", "c\"++", 3);
    caller("ctl/tab\there\x01\x1f\x7f.rs", "rust", 1);
    caller("ctl/new\nline.rs", "rust", 2);
    caller("bad\xff/\xfe\xed\xa0\x80.rs", "rust", 1);
    caller("bad\xff/cut\xe6\x97", "\xc0\xaf", 3);
    caller("deep/er/still/f.rs", "rust", 1);
    ok(store.ensure_directory_chain("empty/and/deeper"));
    ok(store.ensure_directory_chain("\x80lone"));
    // A relation kind as only a hand-edited index would hold it.
    ASSERT_TRUE(store.connection().exec("UPDATE relations SET kind = 'ca\"ll\\s' || char(1) WHERE line = 3"));

    const std::string text = ok(overview_graph_text(store));
    EXPECT_EQ(text, tree_text(store));
    // Parsing is a check of its own: nlohmann rejects broken UTF-8 and raw control characters, so
    // the text must be valid JSON and not merely equal to the dump.
    const auto parsed = nlohmann::json::parse(text);
    // Eight callers and the callee's file. The folders made without files add nodes but no files,
    // and the sum below has to hold with them.
    EXPECT_EQ(parsed["stats"]["files"], 9);
    EXPECT_EQ(parsed["nodes"].size(),
              parsed["stats"]["files"].get<std::size_t>() + parsed["stats"]["directories"].get<std::size_t>());
}

TEST(OverviewGraphText, IsTheTreesDumpForSmallIndexes) {
    {
        SCOPED_TRACE("a root and no files");
        auto store = testing::rooted_memory_store("/p");
        EXPECT_EQ(ok(overview_graph_text(store)), tree_text(store));
        EXPECT_EQ(ok(overview_graph_text(store)),
                  R"({"edges":[],"graph":"overview","nodes":[],"stats":{"directories":0,"edges":0,"files":0}})");
    }
    {
        SCOPED_TRACE("only files at the root, no relations");
        // The root is recorded with a trailing slash while the files are stored under the path
        // without one; both writers must still agree.
        auto store = testing::rooted_memory_store("/p/");
        store_in_folder(store, "/p", "a.rs", "rust", {sym("a", SymbolKind::Function, 1, 2)});
        store_in_folder(store, "/p", "b.txt", std::nullopt, {});
        EXPECT_EQ(ok(overview_graph_text(store)), tree_text(store));
    }
    {
        SCOPED_TRACE("no recorded root");
        auto store = ok(Store::open_in_memory());
        const auto text = overview_graph_text(store);
        // Stops the test here if there is a value, because the next line reads the error, which
        // exists only on failure.
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().kind, Error::Kind::NotFound);
    }
}

}  // namespace
}  // namespace quorvane::core
