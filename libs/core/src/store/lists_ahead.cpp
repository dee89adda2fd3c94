// The namesake lists a group's new files ask for, read on the pool over
// readers' snapshots (lists_ahead.hpp).
#include "store/lists_ahead.hpp"
#include "quorvane/core/pool_workers.hpp"

#include "store/store_sql.hpp"
#include "store/stored_candidates.hpp"

#include "quorvane/core/index/parsed_file.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include <tbb/task_group.h>

namespace quorvane::core::detail {
namespace {

// `<stdio.h>`, `"board.h"`: an include as written, chosen among its own
// file's include symbols.
bool is_include_name(std::string_view name) {
    return name.size() >= 2 &&
           ((name.front() == '<' && name.back() == '>') || (name.front() == '"' && name.back() == '"'));
}

Result<std::int64_t> data_version_of(Store& store) {
    auto version = QV_DB(store.connection().prepare("PRAGMA data_version"));
    QV_DB(version.step());
    return version.column<std::int64_t>(0);
}

}  // namespace

struct ListsAhead::Reading {
    tbb::task_group group;
    bool running = false;
};

ListsAhead::ListsAhead() : reading_(std::make_unique<Reading>()) {}

ListsAhead::~ListsAhead() { wait(); }

void ListsAhead::wait() {
    if (!reading_->running) return;
    reading_->group.wait();
    reading_->running = false;
}

void ListsAhead::add_names_of(const ParsedFile& file, std::vector<std::string>& names) {
    const bool c_family = file.language == "c" || file.language == "cpp";
    for (const ParsedRelation& relation : file.relations) {
        if (relation.target_name.empty()) continue;
        if (c_family && relation.kind == RelationKind::Imports && is_include_name(relation.target_name)) continue;
        names.push_back(relation.target_name);
    }
    // The names its symbols bring, whose namesakes they may take a
    // reference from (rechoose_for_added_symbols).
    for (const ParsedSymbol& symbol : file.symbols) {
        if (symbol.kind != SymbolKind::Import) names.push_back(symbol.name);
    }
}

bool ListsAhead::start(Store& store, std::vector<std::string> names) {
    drop(store);
    if (sqlite3_get_autocommit(store.connection().raw()) == 0) return false;
    // The cache as the writer's next list read finds it.
    CandidateCache& cache = store.candidate_cache();
    if (!cache.sync(store)) return false;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::erase_if(names, [&](const std::string& name) { return cache.find(name) != nullptr; });
    if (names.empty() || !readers_.open_beside(store)) return false;
    auto version = data_version_of(store);
    if (!version) return false;
    languages_ = std::make_unique<FileLanguages>(cache.languages());
    const std::size_t shares = std::min(readers_.size(), (names.size() + kLeastShare - 1) / kLeastShare);
    // Each snapshot begins at its first read, before the writer's next write.
    if (!readers_.begin(shares)) {
        languages_.reset();
        return false;
    }
    RowChanges& changes = store.row_changes();
    changes.track_ahead = true;
    changes.symbols_ahead.clear();
    changes.files_ahead.clear();
    changes.ahead_overflowed = false;
    writer_ = store.connection().raw();
    data_version_ = *version;
    names_ = std::move(names);
    read_.assign(shares, std::nullopt);
    started_ = true;
    reading_->running = true;
    name_pool_workers_here();
    for (std::size_t i = 0; i < shares; ++i) {
        reading_->group.run([this, i, shares] {
            Store& reader = readers_[i];
            // Every share-th name: the long lists spread over the readers.
            std::vector<std::string_view> share;
            for (std::size_t at = i; at < names_.size(); at += shares) share.push_back(names_[at]);
            Lists lists;
            const auto done =
                read_candidate_lists(reader, "WHERE s.name IN (SELECT value FROM json_each(?1)) ORDER BY s.name, s.id",
                                     nlohmann::json(share).dump(), lists, languages_.get());
            (void)reader.connection().exec("COMMIT");
            if (done) {
                read_[i].emplace(std::move(lists));
            } else {
                read_[i].emplace(std::unexpected(done.error()));
            }
        });
    }
    return true;
}

void ListsAhead::drop(Store& store) {
    wait();
    if (started_ && store.connection().raw() == writer_) {
        RowChanges& changes = store.row_changes();
        changes.track_ahead = false;
        changes.symbols_ahead.clear();
        changes.files_ahead.clear();
    }
    started_ = false;
    read_.clear();
    names_.clear();
    languages_.reset();
}

Status ListsAhead::take(Store& store) {
    taken_ = 0;
    if (!started_) return {};
    wait();
    started_ = false;
    if (store.connection().raw() != writer_) {
        // Another index in place: its own writer reads what it asks.
        drop(store);
        return {};
    }
    RowChanges& changes = store.row_changes();
    const std::vector<std::int64_t> symbols = std::exchange(changes.symbols_ahead, {});
    const std::vector<std::int64_t> files = std::exchange(changes.files_ahead, {});
    const bool overflowed = std::exchange(changes.ahead_overflowed, false);
    changes.track_ahead = false;
    const std::unique_ptr<FileLanguages> languages = std::move(languages_);
    std::vector<std::optional<Result<Lists>>> read = std::exchange(read_, {});
    const std::vector<std::string> names = std::exchange(names_, {});
    // A rollback or too many rows written since, or a failed read.
    if (overflowed) return {};
    for (const auto& share : read) {
        if (!share || !*share) return {};
    }
    // A commit of another connection since the snapshots.
    if (QV_TRY(data_version_of(store)) != data_version_) return {};
    CandidateCache& cache = store.candidate_cache();
    QV_TRY(cache.sync(store));
    // A candidate's facts take its file's language: a file row that moved
    // to another language since leaves the lists unread (a removed file's
    // symbols went with it, each noted).
    FileLanguages& now = cache.languages();
    for (const std::int64_t file_id : files) {
        const std::string* then = languages->find(file_id);
        const std::string* is = now.find(file_id);
        if (then && is && *then != *is) return {};
    }
    // The symbol rows written since, as they are now.
    std::unordered_set<std::int64_t> touched(symbols.begin(), symbols.end());
    Lists current;
    if (!touched.empty()) {
        const std::string ids = nlohmann::json(std::vector<std::int64_t>(touched.begin(), touched.end())).dump();
        QV_TRY(read_candidate_lists(store, "WHERE s.id IN (SELECT value FROM json_each(?1)) ORDER BY s.name, s.id", ids,
                                    current));
    }
    const auto by_id = [](const TargetCandidate& c, std::int64_t id) { return c.id < id; };
    const std::size_t shares = read.size();
    for (std::size_t i = 0; i < shares; ++i) {
        Lists& lists = **read[i];
        for (std::size_t at = i; at < names.size(); at += shares) {
            const std::string& name = names[at];
            if (cache.find(name)) continue;
            // A name no symbol had at the snapshots has the rows written since.
            auto list = std::make_shared<std::vector<TargetCandidate>>();
            if (const auto it = lists.find(name); it != lists.end()) *list = std::move(it->second);
            std::erase_if(*list, [&](const TargetCandidate& c) { return touched.contains(c.id); });
            if (const auto it = current.find(name); it != current.end()) {
                for (const TargetCandidate& row : it->second) {
                    list->insert(std::lower_bound(list->begin(), list->end(), row.id, by_id), row);
                }
            }
            cache.put(name, std::move(list));
            ++taken_;
        }
    }
    return {};
}

}  // namespace quorvane::core::detail
