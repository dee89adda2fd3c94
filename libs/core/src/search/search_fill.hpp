#pragma once
// The first fill of a full-text index that holds no document, on every
// core. One FTS5 table takes one writer, and a single writer indexing a large
// project's text is slower than the parsing that feeds it (on the 35,000 C
// files of the large project 9-11 s of processor time, a quarter of it the
// tokenizer, the rest FTS5's term hash and segment merges). So:
//
// - the terms are indexed by whichever threads call index(), each into a
//   shard: a contentless table of the same definition in a scratch file of
//   its own beside the index, each document under its final rowid; a thread
//   takes a free shard for each document, so there are as many shards as
//   threads ever indexed at once;
// - the content rows go into the index's own table (write_content(), one
//   thread, in rowid order: plain row inserts, as FTS5 itself writes them);
// - finish() merges each shard's segments into one (FTS5's 'optimize', the
//   shards in parallel), copies them into the index under new segment ids
//   with the shards' term rows and document sizes, writes the structure and
//   averages records of the whole, and commits once.
//
// The result answers every query with the same rows and scores as one
// writer's (FTS5's integrity check passes on it); only the segments' layout
// differs. Records of another layout than the one this code knows (a later
// SQLite's) are not copied: the index is then rebuilt from its content rows
// by FTS5 itself, on one thread, as before.
#include <quorvane/core/search/search_index.hpp>

#include <memory>
#include <optional>

namespace quorvane::core::detail {

class SearchFill {
public:
    // Takes the index's writer lock (waiting as acquire_writer does). Nothing
    // when the index already holds documents: they would have to be found
    // and replaced, which the ordinary writer does.
    static Result<std::optional<SearchFill>> begin(const SearchIndex& index);

    SearchFill(SearchFill&&) noexcept;
    SearchFill& operator=(SearchFill&&) noexcept;
    // Without finish(), nothing reaches the index; the scratch files go.
    ~SearchFill();

    // Indexes the terms of a document under `rowid` (1, 2, ... for the
    // documents in their order). Safe from any number of threads at once.
    Status index(std::int64_t rowid, const SearchDocument& document);
    // Writes the content row of a document; one caller at a time, in rowid
    // order.
    Status write_content(std::int64_t rowid, const SearchDocument& document);
    // Brings the shards in and commits.
    Status finish();

    // Processor seconds: indexing (all threads), the content rows, and
    // finish()'s optimize (all shards), copy and commit.
    struct Times {
        double index = 0;
        double contents = 0;
        double optimize = 0;
        double merge = 0;
        std::size_t shards = 0;
    };
    Times times() const;

private:
    struct State;
    explicit SearchFill(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quorvane::core::detail
