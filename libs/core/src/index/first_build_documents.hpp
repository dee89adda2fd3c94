#pragma once
// The full-text documents of a first build (indexer_first_build.cpp).
#include <quorvane/core/search/search_index.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "search/search_fill.hpp"

namespace quorvane::core::detail {

// The documents of the build. An empty full-text index is filled on every
// core (SearchFill: the parsing threads index the terms, one stage writes the
// content rows); one that holds documents already gets them through its
// ordinary writer, on a thread of its own. Either way there is one commit at
// the end. A full-text failure does not stop the build's rows: the rest of
// the documents are dropped and finish() returns it.
class DocumentFeed {
public:
    explicit DocumentFeed(SearchIndex& search);
    // Without finish(), nothing of the build reaches the index.
    ~DocumentFeed();
    DocumentFeed(const DocumentFeed&) = delete;
    DocumentFeed& operator=(const DocumentFeed&) = delete;

    // In walk order, for each document: its place among the build's
    // documents (its full-text row).
    std::int64_t number() { return ++documents_; }
    // On any thread: the terms of a numbered document.
    void index(std::int64_t rowid, const SearchDocument& document);
    // In walk order: the content row (or the whole document, for the
    // ordinary writer).
    void push(std::int64_t rowid, SearchDocument document);
    // No more documents come: the commit may start while the build goes on.
    void close();
    // Waits for the last document and the commit.
    Status finish();

    const std::vector<std::string>& paths() const { return paths_; }
    const std::optional<SearchFill::Times>& fill_times() const { return fill_times_; }

private:
    void fail(const Error& error);
    std::optional<SearchDocument> next();
    void run();

    SearchIndex& search_;
    std::optional<SearchFill> fill_;
    std::optional<SearchFill::Times> fill_times_;
    std::int64_t documents_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<SearchDocument> queue_;
    bool closed_ = false;
    bool abandoned_ = false;
    std::atomic<bool> failed_{false};
    bool ran_ = false;
    Status outcome_;
    std::vector<std::string> paths_;
    std::thread thread_;
};

}  // namespace quorvane::core::detail
