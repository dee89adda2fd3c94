// The relations a group's removed files left without a target, chosen on the
// pool over a reader's snapshot (relinks_ahead.hpp).
#include "store/relinks_ahead.hpp"
#include "quorvane/core/pool_workers.hpp"

#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"
#include "store/stored_candidates.hpp"
#include "store/stored_targets.hpp"

#include <algorithm>
#include <filesystem>
#include <span>

#include <tbb/task_group.h>

namespace quorvane::core::detail {

struct RelinksAhead::Choosing {
    tbb::task_group group;
    bool running = false;
};

RelinksAhead::RelinksAhead() : choosing_(std::make_unique<Choosing>()) {}

RelinksAhead::~RelinksAhead() { wait(); }

void RelinksAhead::wait() {
    if (!choosing_->running) return;
    choosing_->group.wait();
    choosing_->running = false;
}

bool RelinksAhead::can_start(Store& store) {
    wait();
    return readers_.open_beside(store);
}

bool RelinksAhead::start(Store& store, std::vector<std::int64_t> ids) {
    if (started_ || readers_.empty() || ids.empty()) return false;
    // The writer's facts as they are at the commit, for the readers to choose with.
    auto facts = std::make_shared<SnapshotFacts>();
    {
        auto files = project_files_of(store);
        if (!files || !*files) return false;
        facts->files = std::move(*files);
        FileLanguages& languages = store.candidate_cache().languages();
        if (!languages.sync(store, false)) return false;
        facts->languages = languages;
    }
    // A share of the ids for each reader, in id order: a file's relations
    // have neighbouring ids, so each caller file's imports are read by one.
    const std::size_t shares = std::min(readers_.size(), (ids.size() + kLeastShare - 1) / kLeastShare);
    // Each snapshot begins at its first read, before the writer's next write.
    if (!readers_.begin(shares)) return false;
    writer_ = store.connection().raw();
    additive_at_ = store.row_changes().additive_writes;
    ids_ = std::move(ids);
    facts_ = std::move(facts);
    chosen_.assign(shares, std::nullopt);
    started_ = true;
    choosing_->running = true;
    name_pool_workers_here();
    for (std::size_t i = 0; i < shares; ++i) {
        choosing_->group.run([this, i, shares] {
            const std::size_t from = ids_.size() * i / shares;
            const std::size_t to = ids_.size() * (i + 1) / shares;
            Store& reader = readers_[i];
            StoredTargets targets(reader, facts_);
            chosen_[i].emplace(
                choose_waiting_targets(reader, targets, std::span<const std::int64_t>(ids_).subspan(from, to - from)));
            (void)reader.connection().exec("COMMIT");
        });
    }
    return true;
}

Status RelinksAhead::apply(Store& store) {
    if (!started_) return {};
    wait();
    started_ = false;
    written_ahead_ = 0;
    facts_.reset();
    std::vector<std::int64_t> ids = std::exchange(ids_, {});
    Result<Chosen> chosen = Chosen{};
    for (auto& share : chosen_) {
        if (share && !*share) {
            chosen = std::unexpected(std::move(share->error()));
            break;
        }
        if (share) {
            chosen->targets.insert(chosen->targets.end(), (*share)->targets.begin(), (*share)->targets.end());
            chosen->left.insert(chosen->left.end(), (*share)->left.begin(), (*share)->left.end());
        }
    }
    chosen_.clear();
    if (store.connection().raw() != writer_) return {};  // another index in place: built from what is on disk
    unsettled_ = ids;
    std::vector<std::int64_t> again;
    if (!chosen || store.row_changes().additive_writes != additive_at_) {
        // The choice failed, or something other than a removal was written
        // since the snapshot: the writer chooses them all.
        again = std::move(ids);
    } else {
        // Only removals since: a chosen target that went is chosen again
        // among what is left, as its removal would have had it.
        auto gone = QV_DB(store.connection().prepare("SELECT NOT EXISTS (SELECT 1 FROM symbols WHERE id = ?1)"));
        auto update = QV_DB(
            store.connection().prepare("UPDATE relations SET target_id = ?1 WHERE id = ?2 AND target_id IS NULL"));
        store.leave_to_file_writes(chosen->left);
        for (const auto& [id, target] : chosen->targets) {
            gone.reset();
            QV_DB(gone.bind(1, target));
            QV_DB(gone.step());
            if (gone.column<bool>(0)) {
                again.push_back(id);
                continue;
            }
            update.reset();
            QV_DB(update.bind_all(target, id));
            QV_DB(update.run());
            ++written_ahead_;
        }
    }
    if (again.empty()) return {};
    if (store.hold_relinks_of(again)) return {};
    return relink_relations_by_id(store, 0, again);
}

Status RelinksAhead::apply_alone(Store& store) {
    if (!started_) return {};
    auto tx = QV_TRY(begin_index_write(store.connection()));
    QV_TRY(apply(store));
    QV_DB(tx.commit());
    settled();
    return {};
}

Status RelinksAhead::choose_unsettled(Store& store) {
    if (unsettled_.empty()) return {};
    const std::vector<std::int64_t> ids = std::exchange(unsettled_, {});
    auto tx = QV_TRY(begin_index_write(store.connection()));
    QV_TRY(relink_relations_by_id(store, 0, ids));
    QV_DB(tx.commit());
    return {};
}

}  // namespace quorvane::core::detail
