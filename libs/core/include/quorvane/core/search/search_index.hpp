#pragma once
// A project's full-text index: one document per source file, kept in an
// SQLite FTS5 database of its own in the index's `fulltext` folder.
//
// Fields: `path` and `language` are single terms (raw), `content` and
// `symbol_names` go through the standard analyser (runs of Unicode letters
// and digits, lower-cased, terms over 40 bytes dropped). Hits are ranked by
// BM25 over the fields; queries use the syntax of the query parser (words,
// "phrases", +, -, AND, OR, NOT, parentheses, field prefixes).
//
// Only one writer may work on a folder at a time, across threads and
// programs; a writer waits up to five seconds for another to finish.
// Searches never wait for writers and see the last commit.
//
// One SearchIndex may be shared between threads; its operations take turns.
#include <quorvane/core/core_error.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {

// What the writers hand in for one source file.
struct SearchDocument {
    std::string path;          // the file's stored path
    std::string content;       // the whole source text
    std::string language;      // the language name
    std::string symbol_names;  // the names of the file's symbols, in order, joined by single spaces

    bool operator==(const SearchDocument&) const = default;
};

struct SearchHit {
    std::string path;
    std::string snippet;  // the content, cut to 200 characters followed by "..."
    std::string language;
    float score = 0;

    bool operator==(const SearchHit&) const = default;
};

// Longest snippet, in characters, before it is cut.
inline constexpr std::size_t kSnippetChars = 200;

// The file of the index inside its folder; its presence marks an index.
inline constexpr std::string_view kSearchDatabaseName = "fulltext.db";

class SearchIndex;

// The folder's writer: holds the writer lock (and the index's turn) until it
// commits or is destroyed; uncommitted work is dropped on destruction.
class SearchWriter {
public:
    SearchWriter(SearchWriter&&) noexcept;
    SearchWriter& operator=(SearchWriter&&) noexcept;
    ~SearchWriter();

    // Replaces every document of the document's path with it.
    Status add_document(const SearchDocument& document);
    Status delete_path(std::string_view path);
    Status commit();

private:
    friend class SearchIndex;
    struct State;
    explicit SearchWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class SearchIndex {
public:
    // Opens the index in `folder`, or creates the folder (Io on failure) and
    // a new empty index (Search on failure) when it holds none.
    static Result<SearchIndex> open(const std::filesystem::path& folder);

    SearchIndex(SearchIndex&&) noexcept;
    SearchIndex& operator=(SearchIndex&&) noexcept;
    ~SearchIndex();

    const std::filesystem::path& folder() const;

    // Each path keeps at most one document; one commit for the whole list.
    Status add_documents(std::span<const SearchDocument> documents);
    Status delete_file(std::string_view path);
    // Takes no writer for an empty list.
    Status delete_paths(std::span<const std::string> paths);

    // The `limit` best hits, best first. A query the syntax rejects is tried
    // once more with its special characters removed (sanitize_query); when
    // that fails too: Parse "Query parse error: {first error}".
    Result<std::vector<SearchHit>> search(std::string_view query, std::int64_t limit);

    // Waits for the writer lock: a wait of a second or more is logged; after
    // five seconds the write fails with a Search error.
    Result<SearchWriter> acquire_writer();

private:
    friend class SearchWriter;
    struct Impl;
    explicit SearchIndex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Every one of ! " # & ( ) * + - / : < > ? [ \ ] ^ { | } ~ becomes a space.
std::string sanitize_query(std::string_view query);

// The snippet of a document's content.
std::string snippet_of(std::string_view content);

}  // namespace quorvane::core
