// The first fill of a full-text index on several threads: the same answers
// as one writer's, an index FTS5 itself finds consistent, and one that the
// ordinary writers go on with.
#include "search/search_fill.hpp"

#include "quorvane/base/sqlite.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "search/fts5_records.hpp"
#include "search/search_analysis.hpp"
#include "store_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tbb/parallel_for.h>

#include <random>
#include <string>
#include <vector>

namespace quorvane::core {
namespace {

using testing::ok;
namespace fts5 = detail::fts5;

// Unwraps a Result where a failure leaves nothing to go on with. The function has to return a T,
// so it cannot use ASSERT_*, which needs a void function; it records the message as a test failure
// and then ends the whole test process.
template <typename T>
T must(quorvane::Result<T> result) {
    if (!result) {
        ADD_FAILURE() << result.error().message;
        std::abort();
    }
    return std::move(*result);
}

// Texts with a few hundred distinct words, so that the terms spread over
// many segments and doclists span pages.
std::vector<SearchDocument> corpus(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    // Each word whose number divides by seven gets the suffix, so w7 is written "w7_Mixed" and
    // w399 "w399_Mixed". The queries "w7_mixed" and "w399" find them only if the analyser
    // lower-cases the text and splits it at the underscore.
    for (int i = 0; i < 400; ++i) words.push_back("w" + std::to_string(i) + (i % 7 == 0 ? "_Mixed" : ""));
    std::vector<SearchDocument> documents;
    for (std::size_t i = 0; i < count; ++i) {
        SearchDocument document;
        // Documents 0, 3, 6 and so on are C, the others Python. The path query for /p/src/f3.c in
        // kQueries relies on this naming.
        document.path = "/p/src/f" + std::to_string(i) + (i % 3 == 0 ? ".c" : ".py");
        document.language = i % 3 == 0 ? "c" : "python";
        const std::size_t length = 20 + rng() % 400;
        for (std::size_t w = 0; w < length; ++w) {
            // Words 0, 5, 10 and so on of a document come from all 400, the rest from the first
            // 40. So w0 to w39 are frequent and get long doclists, while w40 to w399 stay rare.
            document.content += words[rng() % (w % 5 == 0 ? words.size() : 40)];
            document.content += w % 11 == 0 ? "\n" : " ";
        }
        document.symbol_names = words[rng() % words.size()] + " " + words[rng() % 40];
        documents.push_back(std::move(document));
    }
    return documents;
}

// Fills `index` the way the first build does: terms on many threads, the
// content rows in order.
void fill(SearchIndex& index, const std::vector<SearchDocument>& documents) {
    // begin() gives an empty optional, not an error, when the index already holds documents, so
    // both layers are checked. The fatal assertions in here return from this function only; the
    // calling test runs on.
    auto started = ok(detail::SearchFill::begin(index));
    ASSERT_TRUE(started.has_value());
    detail::SearchFill fill = std::move(*started);
    // Each task writes only its own slot, so the threads need no lock, and the statuses are
    // asserted afterwards on the calling thread.
    std::vector<Status> indexed(documents.size());
    // Row ids are the document's position plus one, whichever thread handles it. They must match
    // the ids passed to write_content() below, and also those a single writer gives, since the
    // tests compare the id columns.
    tbb::parallel_for(std::size_t{0}, documents.size(),
                      [&](std::size_t i) { indexed[i] = fill.index(static_cast<std::int64_t>(i + 1), documents[i]); });
    for (auto& status : indexed) ASSERT_TRUE(status) << display(status.error());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        ASSERT_TRUE(fill.write_content(static_cast<std::int64_t>(i + 1), documents[i]));
    }
    // Only finish() makes the documents part of the index; a fill dropped before it leaves the
    // index empty.
    ASSERT_TRUE(fill.finish());
    ::testing::Test::RecordProperty("shards", static_cast<int>(fill.times().shards));
}

// Gives each test a temporary directory with one index folder per name, and reads the database of
// such an index over a second, plain SQLite connection.
class SearchFillTest : public ::testing::Test {
protected:
    quorvane::testing::TempDir dir;

    SearchIndex open(const std::string& name) { return ok(SearchIndex::open(dir.path() / name)); }

    base::Connection connect(const std::string& name) {
        base::OpenOptions options;
        options.create = false;
        auto conn = must(base::Connection::open(dir.path() / name / kSearchDatabaseName, options));
        // SQLite keeps FTS5 tokenizers per connection, so this one does not know the tokenizer the
        // index uses until it is registered here. The integrity check needs it to split the
        // content rows into terms again.
        EXPECT_TRUE(detail::register_tokenizer(conn.raw()));
        return conn;
    }

    // FTS5's own check of the index against the content rows.
    void expect_consistent(const std::string& name) {
        auto conn = connect(name);
        // An insert into the column named like the table is a command to FTS5 and stores no row.
        // It fails if the terms in the index do not match the content.
        auto checked = conn.exec("INSERT INTO documents (documents) VALUES ('integrity-check')");
        EXPECT_TRUE(checked) << (checked ? "" : checked.error().message);
    }

    // Returns each row as one string with a bar after every cell, so a single count of zero reads
    // "0|". A null cell reads NULL.
    std::vector<std::string> rows(const std::string& name, const std::string& sql) {
        auto conn = connect(name);
        auto stmt = must(conn.prepare(sql));
        std::vector<std::string> out;
        while (must(stmt.step())) {
            std::string row;
            for (int c = 0; c < stmt.column_count(); ++c) {
                row += stmt.column_is_null(c) ? std::string("NULL") : stmt.column_text(c);
                row += '|';
            }
            out.push_back(std::move(row));
        }
        return out;
    }
};

// Covers frequent and rare words, phrases, operators, column filters and a query without hits, so
// that a difference in any of these paths shows up between two indexes.
const char* const kQueries[] = {"w1",        "w3 w17",       "w7_mixed",    "\"w1 w2\"",
                                "w5 AND w9", "w2 NOT w3",    "content:w12", "symbol_names:w30",
                                "w399",      "nothing_here", "w1 OR w380",  "path:\"/p/src/f3.c\"",
                                "language:c"};

TEST_F(SearchFillTest, AnswersLikeOneWriterAndPassesTheIntegrityCheck) {
    const auto documents = corpus(1500, 7);
    SearchIndex filled = open("filled");
    fill(filled, documents);
    SearchIndex single = open("single");
    ASSERT_TRUE(single.add_documents(documents));

    expect_consistent("filled");
    for (const char* query : kQueries) {
        // The vectors are compared in order, so ranking has to agree too, and with the cut at 50
        // hits also the choice of which documents make the list.
        const auto a = ok(filled.search(query, 50));
        const auto b = ok(single.search(query, 50));
        EXPECT_EQ(a, b) << query;
    }
    // The rows FTS5 keeps of each document are the same; only the segments
    // are laid out differently.
    for (const char* sql :
         {"SELECT id, c0, c1, c2, c3 FROM documents_content ORDER BY id",
          "SELECT id, hex(sz) FROM documents_docsize ORDER BY id", "SELECT hex(block) FROM documents_data WHERE id = 1",
          "SELECT k, v FROM documents_config"}) {
        // Blobs are read as hex so that they compare as text. Row 1 of documents_data is the
        // averages record, which ranking depends on; the segment pages in the same table may
        // differ and are left out.
        EXPECT_EQ(rows("filled", sql), rows("single", sql)) << sql;
    }
    // One segment a level: no later write starts a merge of the shards'.
    {
        auto conn = connect("filled");
        auto stmt = must(conn.prepare("SELECT block FROM documents_data WHERE id = 10"));
        ASSERT_TRUE(must(stmt.step()));
        const auto blob = stmt.column_blob(0);
        const auto structure = fts5::decode_structure(std::string(blob.begin(), blob.end()));
        ASSERT_TRUE(structure);
        for (const auto& level : structure->levels) EXPECT_LE(level.segments.size(), 1u);
    }
    // No scratch file is left.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "filled")) {
        (void)entry;
        ++files;
    }
    EXPECT_LE(files, 3u);  // the database and its -wal and -shm
}

TEST_F(SearchFillTest, TheOrdinaryWritersGoOnWithAFilledIndex) {
    auto documents = corpus(600, 11);
    SearchIndex filled = open("filled");
    fill(filled, documents);
    SearchIndex single = open("single");
    ASSERT_TRUE(single.add_documents(documents));

    // Replace, delete and add documents, in several commits, on both.
    auto more = corpus(300, 12);
    // Round r changes documents r, r + 37, r + 74 and so on, 17 in each round. The six rounds
    // never meet in the same document.
    for (std::size_t round = 0; round < 6; ++round) {
        std::vector<SearchDocument> batch;
        for (std::size_t i = round; i < documents.size(); i += 37) {
            // The path stays as it was, so adding the changed copy replaces the stored document.
            SearchDocument changed = documents[i];
            changed.content += " w5 changed" + std::to_string(round);
            batch.push_back(std::move(changed));
        }
        for (std::size_t i = round * 50; i < round * 50 + 50; ++i) {
            // corpus() names its files from f0 each time, so without new paths these would replace
            // documents of the first corpus instead of adding to it. Six rounds of 50 use up all
            // 300.
            more[i].path = "/p/new/n" + std::to_string(i) + ".py";
            batch.push_back(more[i]);
        }
        ASSERT_TRUE(filled.add_documents(batch));
        ASSERT_TRUE(single.add_documents(batch));
        // Deletes documents 0, 13, 26, 39, 52 and 65. Number 0 was replaced in the same round and
        // 39 one round earlier, so deletion also meets rows that the ordinary writer wrote.
        const std::string gone = documents[round * 13].path;
        ASSERT_TRUE(filled.delete_file(gone));
        ASSERT_TRUE(single.delete_file(gone));
    }
    expect_consistent("filled");
    for (const char* query : {"w5", "changed3", "w1 w2", "w7_mixed", "w399 OR changed0"}) {
        EXPECT_EQ(ok(filled.search(query, 100)), ok(single.search(query, 100))) << query;
    }
}

TEST_F(SearchFillTest, OnlyAnEmptyIndexIsFilledAndAnAbandonedFillLeavesItEmpty) {
    SearchIndex index = open("index");
    {
        // The optional lives in this block alone, so leaving it destroys the fill while the index
        // stays open for the checks below.
        auto started = ok(detail::SearchFill::begin(index));
        ASSERT_TRUE(started.has_value());
        const auto documents = corpus(50, 3);
        for (std::size_t i = 0; i < documents.size(); ++i) {
            ASSERT_TRUE(started->index(static_cast<std::int64_t>(i + 1), documents[i]));
            ASSERT_TRUE(started->write_content(static_cast<std::int64_t>(i + 1), documents[i]));
        }
        // Dropped without finish().
    }
    EXPECT_TRUE(ok(index.search("w1", 10)).empty());
    EXPECT_EQ(rows("index", "SELECT count(*) FROM documents_content"), std::vector<std::string>{"0|"});
    // A fill's scratch files lie in the index folder under names starting with .fill, and dropping
    // the fill has to remove them as well.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "index")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".fill")) << entry.path();
    }

    ASSERT_TRUE(index.add_documents(corpus(5, 4)));
    EXPECT_FALSE(ok(detail::SearchFill::begin(index)).has_value());
    // ... and the writer lock is free again afterwards.
    ASSERT_TRUE(index.add_documents(corpus(1, 5)));
}

TEST(Fts5Records, StructureAndAveragesReadBackAsFts5WroteThem) {
    quorvane::testing::TempDir dir;
    SearchIndex index = ok(SearchIndex::open(dir.path()));
    // One commit per batch gives one segment each; FTS5 merges them into
    // levels as it goes.
    const auto documents = corpus(400, 9);
    for (std::size_t at = 0; at < documents.size(); at += 20) {
        ASSERT_TRUE(index.add_documents(std::span(documents).subspan(at, 20)));
    }
    base::OpenOptions options;
    options.create = false;
    auto conn = must(base::Connection::open(dir.path() / kSearchDatabaseName, options));
    // Reads one record of the index by its row id. The bytes are copied into a string because the
    // statement ends with the call.
    const auto record = [&](std::int64_t rowid) {
        auto stmt = must(conn.prepare("SELECT block FROM documents_data WHERE id = ?1"));
        EXPECT_TRUE(stmt.bind(1, rowid));
        EXPECT_TRUE(must(stmt.step()));
        const auto blob = stmt.column_blob(0);
        return std::string(blob.begin(), blob.end());
    };
    const std::string structure_bytes = record(fts5::kStructureRowid);
    const auto structure = fts5::decode_structure(structure_bytes);
    ASSERT_TRUE(structure);
    std::size_t segments = 0;
    for (const auto& level : structure->levels) segments += level.segments.size();
    EXPECT_GT(structure->levels.size(), 1u);
    EXPECT_GT(segments, 1u);
    // Encoding the decoded structure must give FTS5's own bytes back, which shows that decoding
    // lost nothing.
    EXPECT_EQ(fts5::encode_structure(*structure), structure_bytes);

    const std::string averages_bytes = record(fts5::kAveragesRowid);
    const auto averages = fts5::decode_averages(averages_bytes);
    ASSERT_TRUE(averages);
    ASSERT_EQ(averages->size(), 5u);  // rows, then the four columns
    EXPECT_EQ((*averages)[0], documents.size());
    EXPECT_EQ(fts5::encode_averages(*averages), averages_bytes);

    // Damaged or cut records are refused, not misread.
    EXPECT_FALSE(fts5::decode_structure(structure_bytes.substr(0, structure_bytes.size() - 1)));
    EXPECT_FALSE(fts5::decode_structure(structure_bytes + "x"));
    EXPECT_FALSE(fts5::decode_structure(""));
    // Values of every varint length round-trip.
    std::vector<std::uint64_t> values{0, 127, 128, 16383, 16384, (1ull << 56) - 1, 1ull << 56, ~0ull};
    EXPECT_EQ(fts5::decode_averages(fts5::encode_averages(values)), values);
}

}  // namespace
}  // namespace quorvane::core
