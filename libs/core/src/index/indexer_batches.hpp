#pragma once
// Long writes of the index build commit every kIndexBatchSize files.
#include "quorvane/core/index/indexer.hpp"
#include "store/store_sql.hpp"

#include <optional>

namespace quorvane::core {

// Batches of kIndexBatchSize files, each in a transaction of this writer
// that locks the index file alone (detail::begin_index_write); inside a
// caller's transaction it joins that one and commits nothing.
class BatchTransactions final {
public:
    explicit BatchTransactions(Store& store) : store_(store) {}

    Status before_file() {
        if (count_ == kIndexBatchSize) {
            QV_TRY(commit());
            count_ = 1;
        } else {
            ++count_;
        }
        if (!tx_ && !store_.in_transaction()) {
            tx_.emplace(QV_TRY(detail::begin_index_write(store_.connection())));
        }
        return {};
    }

    Status commit() {
        if (!tx_) return {};
        auto committed = tx_->commit();
        tx_.reset();
        QV_DB(std::move(committed));
        return {};
    }

private:
    Store& store_;
    std::optional<base::Transaction> tx_;  // rolled back when dropped uncommitted
    std::size_t count_ = 0;
};

}  // namespace quorvane::core
