/*
 * Feeds documents to the full-text index by one of two routes, picked once in the constructor.
 * With a fill, index() and push() write straight through it; otherwise push() queues and run()
 * adds, on its own thread or inside finish(). mutex_ guards the queue, its end flags and the
 * outcome, while failed_ is atomic so callers can skip work without locking.
 */
#include "index/first_build_documents.hpp"

#include <system_error>

namespace quorvane::core::detail {

DocumentFeed::DocumentFeed(SearchIndex& search) : search_(search) {
    if (auto fill = SearchFill::begin(search); !fill) {
        fail(fill.error());
        return;
    } else if (*fill) {
        fill_.emplace(std::move(**fill));
        return;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to spare: finish() writes them all.
    }
}

DocumentFeed::~DocumentFeed() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    // Dropped first, or finish() would complete the fill and keep its rows.
    fill_.reset();
    (void)finish();
}

void DocumentFeed::index(std::int64_t rowid, const SearchDocument& document) {
    if (!fill_ || failed_.load()) return;
    if (auto indexed = fill_->index(rowid, document); !indexed) fail(indexed.error());
}

void DocumentFeed::push(std::int64_t rowid, SearchDocument document) {
    paths_.push_back(document.path);
    if (failed_.load()) return;
    if (fill_) {
        if (auto written = fill_->write_content(rowid, document); !written) fail(written.error());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(document));
    }
    ready_.notify_one();
}

void DocumentFeed::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_one();
}

Status DocumentFeed::finish() {
    if (fill_) {
        if (!failed_.load()) {
            if (auto finished = fill_->finish(); !finished) fail(finished.error());
        }
        fill_times_ = fill_->times();
        fill_.reset();
    }
    // Must precede the join: next() sleeps on an empty queue until closed_ is set.
    close();
    if (thread_.joinable()) {
        thread_.join();
    } else if (!ran_ && !fill_times_ && !failed_.load()) {
        // ran_ keeps a second finish(), such as the destructor's, from running this again.
        run();
    }
    std::lock_guard lock(mutex_);
    return outcome_;
}

void DocumentFeed::fail(const Error& error) {
    std::lock_guard lock(mutex_);
    // The first error is kept; later ones change nothing.
    if (outcome_) outcome_ = std::unexpected(error);
    failed_.store(true);
}

std::optional<SearchDocument> DocumentFeed::next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    // Closing still drains the queue: with three documents left, the fourth call returns none.
    // Abandoning stops at once.
    if (queue_.empty() || abandoned_) return std::nullopt;
    SearchDocument document = std::move(queue_.front());
    queue_.pop_front();
    return document;
}

void DocumentFeed::run() {
    ran_ = true;
    auto outcome = [this]() -> Status {
        std::optional<SearchWriter> writer;
        while (auto document = next()) {
            // Acquired at the first document, so an empty build commits nothing.
            if (!writer) writer.emplace(QV_TRY(search_.acquire_writer()));
            QV_TRY(writer->add_document(*document));
        }
        // Held through the commit, so abandoned_ cannot change in between, and released before
        // fail() locks the same mutex.
        std::lock_guard lock(mutex_);
        if (abandoned_) return Status{};
        return writer ? writer->commit() : Status{};
    }();
    if (!outcome) fail(outcome.error());
    // After a failure the rest is dropped, so the writer never waits.
    std::lock_guard lock(mutex_);
    queue_.clear();
}

}  // namespace quorvane::core::detail
