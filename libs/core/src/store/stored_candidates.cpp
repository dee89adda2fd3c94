/*
 * Keeps candidate lists and file languages in memory and repairs them from the row changes that
 * the connection recorded. CandidateCache::sync first brings the languages in step, then either
 * drops every list or moves just the changed symbols between lists. read_candidate_lists turns
 * symbol rows into candidates, both for that repair and for callers who fill a list, and takes
 * each language from FileLanguages. Lists enter through put and are handed out by find as shared
 * pointers, so sync copies a list that someone still holds before editing it. A sync must come
 * before put has any effect.
 */
#include "store/stored_candidates.hpp"

#include "store/store_sql.hpp"

#include "quorvane/languages/display.hpp"
#include "quorvane/languages/symbol_kind.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>

namespace quorvane::core::detail {
namespace {

// Candidates kept at most: the lists of every name of a large project.
constexpr std::size_t kMaxKept = 250'000;

// The text search spares most rows a JSON parse. A match elsewhere in the text merely costs a
// parse, and a display that does not parse counts as having no badges.
std::vector<std::string> display_badges(const std::optional<std::string>& display) {
    // Only the badges the choice weighs; most displays carry neither.
    if (!display ||
        (display->find("declaration") == std::string::npos && display->find("overload") == std::string::npos)) {
        return {};
    }
    auto parsed = languages::display_from_json(*display);
    if (!parsed) return {};
    return std::move(parsed->badges);
}

}  // namespace

// Adds or overwrites entries but never removes one, so the caller erases first. The ids come as
// the text of a JSON array, which lets one parameter carry any number of them.
Status FileLanguages::read(Store& store, std::optional<std::string_view> ids) {
    auto stmt = QV_DB(store.connection().prepare(
        ids ? "SELECT id, COALESCE(language, '') FROM files WHERE id IN (SELECT value FROM json_each(?1))"
            : "SELECT id, COALESCE(language, '') FROM files"));
    if (ids) QV_DB(stmt.bind(1, *ids));
    while (QV_DB(stmt.step())) {
        const std::string language = stmt.column<std::string>(1);
        auto known = std::find(names_.begin(), names_.end(), language);
        // Languages are stored as index plus one, because 0 means no row: the first name, at index
        // 0, is stored as 1. sync empties the entries but not names_, so numbers already given
        // stay valid.
        if (known == names_.end()) known = names_.insert(names_.end(), language);
        set(stmt.column<std::int64_t>(0), static_cast<std::uint16_t>(known - names_.begin() + 1));
    }
    return {};
}

void FileLanguages::set(std::int64_t file_id, std::uint16_t language) {
    // One very large id would otherwise stretch the vector up to it.
    if (file_id < 0 || file_id >= kMostDense) {
        sparse_[file_id] = language;
        return;
    }
    const auto at = static_cast<std::size_t>(file_id);
    // Grows by at least half to avoid a resize for each new id: with 1000 slots, id 1000 asks for
    // max(1001, 1500), so 1500. The new slots hold 0, no row.
    if (at >= dense_.size()) dense_.resize(std::max(at + 1, dense_.size() + dense_.size() / 2), 0);
    dense_[at] = language;
}

void FileLanguages::erase(std::int64_t file_id) {
    if (file_id < 0 || file_id >= kMostDense) {
        sparse_.erase(file_id);
    } else if (static_cast<std::size_t>(file_id) < dense_.size()) {
        dense_[static_cast<std::size_t>(file_id)] = 0;
    }
}

Status FileLanguages::sync(Store& store, bool check_version) {
    RowChanges& changes = store.row_changes();
    // Rows written before tracking began were not recorded, so the first use reads the whole
    // table.
    if (!changes.track_file_rows) {
        changes.track_file_rows = true;
        changes.file_rows_written.clear();
        read_ = false;
    }
    // data_version moves when another connection commits, not for this connection's own writes.
    // The first call looks regardless of check_version.
    if (check_version || !data_version_) {
        auto version = QV_DB(store.connection().prepare("PRAGMA data_version"));
        QV_DB(version.step());
        const std::int64_t now = version.column<std::int64_t>(0);
        if (data_version_ != now) read_ = false;
        data_version_ = now;
    }
    if (resets_ != changes.file_row_resets) read_ = false;
    if (!read_) {
        dense_.clear();
        sparse_.clear();
        resets_ = changes.file_row_resets;
        changes.file_rows_written.clear();
        // Marked read only once the rows are in: a failed read reads again.
        QV_TRY(read(store, std::nullopt));
        read_ = true;
        return {};
    }
    if (changes.file_rows_written.empty()) return {};
    const auto written = std::exchange(changes.file_rows_written, {});
    // Erasing comes before reading because a deleted row does not come back from the query. If 5
    // and 7 were written and 7 was then deleted, both are erased and only 5 returns.
    for (const std::int64_t id : written) erase(id);
    const auto done = read(store, nlohmann::json(written).dump());
    // The recorded ids have already been taken, so after a failure only a full read can make up
    // for them.
    if (!done) read_ = false;
    return done;
}

const std::string* FileLanguages::find(std::int64_t file_id) const {
    std::uint16_t language = 0;
    if (file_id >= 0 && file_id < kMostDense) {
        if (static_cast<std::size_t>(file_id) < dense_.size()) language = dense_[static_cast<std::size_t>(file_id)];
    } else if (const auto it = sparse_.find(file_id); it != sparse_.end()) {
        language = it->second;
    }
    // A file without a language gives a pointer to an empty string, not null. The pointer leads
    // into names_ and may dangle once a later sync adds a language.
    return language == 0 ? nullptr : &names_[language - 1];
}

Status read_candidate_lists(Store& store, std::string_view where, std::optional<std::string_view> bound,
                            std::unordered_map<std::string, std::vector<TargetCandidate>>& out,
                            const FileLanguages* given) {
    // The candidates' languages from the kept file rows: a seek into
    // `files` for each candidate was a third of a list's read.
    if (!given) {
        FileLanguages& kept = store.candidate_cache().languages();
        QV_TRY(kept.sync(store, false));
        given = &kept;
    }
    const FileLanguages& languages = *given;
    // `where` becomes part of the SQL text and may carry the ORDER BY as well. The LEFT JOIN keeps
    // symbols that have no parent.
    auto stmt = QV_DB(store.connection().prepare(
        std::string("SELECT s.id, s.file_id, s.kind, s.signature, s.display, p.name, p.kind, "
                    "s.parent_id, s.name, s.line_start\n"
                    "FROM symbols s LEFT JOIN symbols p ON p.id = s.parent_id\n") +
        std::string(where)));
    if (bound) QV_DB(stmt.bind(1, *bound));
    std::vector<TargetCandidate>* list = nullptr;
    std::string list_name;
    while (QV_DB(stmt.step())) {
        // A symbol without its file's row is no candidate (as the join with
        // `files` left it out).
        const std::string* language = languages.find(stmt.column<std::int64_t>(1));
        if (!language) continue;
        std::string symbol_name = stmt.column<std::string>(8);
        // Adjacent rows of one name share a single map lookup. The pointer survives later
        // insertions, since an unordered_map does not move its elements.
        if (!list || symbol_name != list_name) {
            list = &out[symbol_name];
            list_name = std::move(symbol_name);
        }
        TargetCandidate candidate;
        candidate.id = stmt.column<std::int64_t>(0);
        candidate.file_id = stmt.column<std::int64_t>(1);
        const auto kind = languages::symbol_kind_from_word(stmt.column<std::string>(2));
        const std::string signature = stmt.column<std::optional<std::string>>(3).value_or(std::string());
        const std::vector<std::string> badges = display_badges(stmt.column<std::optional<std::string>>(4));
        const auto parent_name = stmt.column<std::optional<std::string>>(5);
        const auto parent_kind_word = stmt.column<std::optional<std::string>>(6);
        candidate.parent_id = stmt.column<std::optional<std::int64_t>>(7);
        candidate.line_start = stmt.column<std::int64_t>(9);
        std::optional<SymbolKind> parent_kind;
        if (parent_kind_word) parent_kind = languages::symbol_kind_from_word(*parent_kind_word);
        // The name comes from list_name because symbol_name may have been moved from. The parent's
        // name is a view of the local above, which must outlive the call below. An unknown kind
        // word counts as Function.
        const CandidateColumns columns{
            *language,  list_name, kind.value_or(SymbolKind::Function),
            signature,  badges,    parent_name ? std::optional<std::string_view>(*parent_name) : std::nullopt,
            parent_kind};
        fill_candidate_facts(columns, candidate);
        list->push_back(std::move(candidate));
    }
    return {};
}

Status CandidateCache::sync(Store& store) {
    RowChanges& changes = store.row_changes();
    changes.track_symbols = true;
    QV_TRY(languages_.sync(store, true));
    auto version = QV_DB(store.connection().prepare("PRAGMA data_version"));
    QV_DB(version.step());
    const std::int64_t now = version.column<std::int64_t>(0);
    // On the first call data_version_ is unset, so this branch runs and also makes the cache ready
    // for put.
    if (data_version_ != now || resets_ != changes.resets) {
        clear();
        data_version_ = now;
        resets_ = changes.resets;
        changes.symbol_changes.clear();
        return {};
    }
    if (changes.symbol_changes.empty()) return {};
    const auto written = std::exchange(changes.symbol_changes, {});
    if (named_.empty()) return {};
    // Each written row leaves the list it was in and goes, as it is now, into
    // the kept list of its name: a file that brings one more `<stdio.h>`
    // changes that list by one candidate instead of dropping its 16,000.
    std::unordered_set<std::int64_t> touched;
    for (const auto& [op, id] : written) touched.insert(id);
    // The lists edited, with their sizes before. A list that no reader holds
    // any more (the StoredTargets of earlier writes are gone) is edited in
    // place: a name with 16,000 candidates is not copied for each file.
    std::unordered_map<std::string, std::size_t> edited;
    const auto edit = [&](const std::string& name) -> std::vector<TargetCandidate>& {
        auto& kept = named_.at(name);
        // The size is recorded only at a name's first edit, so the copy is made at most once per
        // sync and the total below is corrected from the true starting size.
        if (edited.try_emplace(name, kept->size()).second && kept.use_count() != 1)
            kept = std::make_shared<std::vector<TargetCandidate>>(*kept);
        return *kept;
    };
    const auto by_id = [](const TargetCandidate& c, std::int64_t id) { return c.id < id; };
    for (const std::int64_t id : touched) {
        const auto it = name_of_.find(id);
        // The symbol is new, or its name has no kept list.
        if (it == name_of_.end()) continue;
        // Each list is in the order of its rows' ids.
        auto& list = edit(it->second);
        const auto at = std::lower_bound(list.begin(), list.end(), id, by_id);
        if (at != list.end() && at->id == id) list.erase(at);
        // Erased last, since edit() reads the name through this iterator.
        name_of_.erase(it);
    }
    std::unordered_map<std::string, std::vector<TargetCandidate>> current;
    const std::string ids = nlohmann::json(std::vector<std::int64_t>(touched.begin(), touched.end())).dump();
    // Rows that still exist return under their present name. A symbol renamed from foo to bar has
    // left foo's list above and joins bar's here; a deleted one simply stays out.
    QV_TRY(read_candidate_lists(store, "WHERE s.id IN (SELECT value FROM json_each(?1)) ORDER BY s.name, s.id", ids,
                                current));
    for (auto& [name, rows] : current) {
        // A name that is not kept must not be started here: a list of only the changed rows would
        // pass for the full one.
        if (!named_.contains(name)) continue;
        auto& list = edit(name);
        for (TargetCandidate& row : rows) {
            name_of_[row.id] = name;
            list.insert(std::lower_bound(list.begin(), list.end(), row.id, by_id), std::move(row));
        }
    }
    // With 100 candidates kept, a list that went from 3 to 4 gives 100 - 3 + 4 = 101. A list
    // emptied by the edits stays kept, so find returns an empty list and not null.
    for (const auto& [name, before] : edited) kept_ = kept_ - before + named_.at(name)->size();
    return {};
}

CandidateList CandidateCache::find(std::string_view name) const {
    const auto it = named_.find(std::string(name));
    return it == named_.end() ? nullptr : it->second;
}

void CandidateCache::put(std::string name, std::shared_ptr<std::vector<TargetCandidate>> list) {
    if (!list || !data_version_) return;
    // Everything is dropped instead of choosing what to evict: 249,990 kept plus a list of 20
    // exceeds the limit. The new list is then kept whatever its own size.
    if (kept_ + list->size() > kMaxKept) clear();
    // emplace does not overwrite, so an older list of this name has to go first.
    forget(name);
    for (const TargetCandidate& candidate : *list) name_of_.emplace(candidate.id, name);
    kept_ += list->size();
    named_.emplace(std::move(name), std::move(list));
}

void CandidateCache::forget(const std::string& name) {
    const auto it = named_.find(name);
    if (it == named_.end()) return;
    // The list supplies the ids to remove and the size to subtract, so it is erased last.
    for (const TargetCandidate& candidate : *it->second) name_of_.erase(candidate.id);
    kept_ -= it->second->size();
    named_.erase(it);
}

void CandidateCache::clear() {
    named_.clear();
    name_of_.clear();
    kept_ = 0;
}

}  // namespace quorvane::core::detail
