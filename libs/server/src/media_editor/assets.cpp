// Content-addressed assets: storing the bytes of an editor asset or a scene
// file once per project, and clearing editor assets nothing refers to.
#include <system_error>

#include "media_editor/store_internal.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/server/common/clock.hpp"
#include "quorvane/server/media_editor/store.hpp"

namespace quorvane::server {

namespace fs = std::filesystem;

namespace {

struct AssetKind {
    std::size_t max_bytes;
    std::string_view too_big;  // with the limit in MB
    std::string_view mismatch;
    std::string_view folder;
};

constexpr AssetKind kEditorAsset{kMediaAssetMaxBytes, "An asset is at most {} MB",
                                 "The bytes are not the asset their name says: the SHA-256 differs", "assets"};
constexpr AssetKind kSceneFile{kSceneAssetMaxBytes, "A file is at most {} MB",
                               "The bytes are not the file their name says: the SHA-256 differs", "models"};

std::string too_big(const AssetKind& kind) {
    std::string sentence(kind.too_big);
    sentence.replace(sentence.find("{}"), 2, std::to_string(kind.max_bytes / (1024 * 1024)));
    return sentence;
}

Status check_asset(const AssetKind& kind, std::string_view hash, std::string_view bytes) {
    QV_TRY(check_asset_hash(hash));
    if (bytes.size() > kind.max_bytes) return std::unexpected(media_bad(too_big(kind)));
    if (base::sha256_hex(bytes) != hash) return std::unexpected(media_bad(std::string(kind.mismatch)));
    return {};
}

// The bytes are staged beside the assets as they arrive and checked against
// their name; then the file is linked in, its row written, and the file
// looked at again: a sweep that cleared the hash between the two (its row
// was older than its cut-off) is undone from the staged copy, so an upload
// racing a sweep never ends as a row without its file.
Status store_asset(const AssetKind& kind, const fs::path& project, base::Connection& db, std::string_view hash,
                   std::string_view mime, UploadBody& body) {
    const fs::path folder = project / std::string(kind.folder);
    QV_TRY(create_private_dirs(folder));
    const std::string name(hash);
    const auto staged = QV_TRY(body.stage(folder, name, kind.max_bytes, too_big(kind)));
    if (staged.sha256() != hash) return std::unexpected(media_bad(std::string(kind.mismatch)));
    if (!is_plain_file(folder / name)) QV_TRY(staged.link_at(folder / name));
    auto upsert =
        QV_DB(db.prepare("INSERT INTO assets (hash, mime, bytes, created_ms) VALUES (?1, ?2, ?3, ?4)\n"
                         "         ON CONFLICT(hash) DO UPDATE SET created_ms = excluded.created_ms"));
    QV_DB(upsert.bind_all(hash, mime, static_cast<std::int64_t>(staged.size()), now_ms()));
    QV_DB(upsert.run());
    if (!is_plain_file(folder / name)) QV_TRY(staged.link_at(folder / name));
    return {};
}

}  // namespace

Status put_media_asset(std::string_view id, std::string_view hash, std::string_view mime, UploadBody& body) {
    QV_TRY(check_asset_hash(hash));
    auto project = QV_TRY(open_media_project(id));
    return store_asset(kEditorAsset, project.folder, project.db, hash, mime, body);
}

Status put_scene_asset(std::string_view id, std::string_view hash, std::string_view mime, UploadBody& body) {
    QV_TRY(check_asset_hash(hash));
    auto project = QV_TRY(media_project_open_scenes_db(id));
    return store_asset(kSceneFile, project.folder, project.db, hash, mime, body);
}

Status put_media_asset(std::string_view id, std::string_view hash, std::string_view mime, std::string_view bytes) {
    QV_TRY(check_asset(kEditorAsset, hash, bytes));
    UploadBody body(bytes);
    return put_media_asset(id, hash, mime, body);
}

Status put_scene_asset(std::string_view id, std::string_view hash, std::string_view mime, std::string_view bytes) {
    QV_TRY(check_asset(kSceneFile, hash, bytes));
    UploadBody body(bytes);
    return put_scene_asset(id, hash, mime, body);
}

Result<base::Transaction> begin_save_with_assets(const fs::path& files, base::Connection& db,
                                                 const std::set<std::string>& wanted) {
    auto tx = QV_DB(base::Transaction::begin(db, base::TransactionKind::Immediate));
    std::vector<std::string> missing;
    auto row = QV_DB(db.prepare("SELECT 1 FROM assets WHERE hash = ?1"));
    for (const auto& hash : wanted) {
        QV_DB(row.bind(1, hash));
        const bool recorded = QV_DB(row.step());
        row.reset();
        if (!recorded || !is_plain_file(files / hash)) missing.push_back(hash);
    }
    if (!missing.empty()) return std::unexpected(media_missing(std::move(missing)));  // the set's order
    return tx;
}

Result<std::string> read_asset_file(const fs::path& folder, std::string_view hash, const std::string& missing) {
    const fs::path file = folder / std::string(hash);
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec);
    if (ec || !is_plain_file(real) || real.parent_path() != fs::canonical(folder, ec) || ec)
        return std::unexpected(media_not_found(missing));
    auto bytes = base::read_file(real);
    if (!bytes) {
        if (bytes.error().kind == Error::Kind::NotFound) return std::unexpected(media_not_found(missing));
        return std::unexpected(media_io(bytes.error().message));
    }
    return std::move(*bytes);
}

Status sweep_assets(const fs::path& files, base::Connection& db, std::string_view refs_table,
                    const std::set<std::string>& keep) {
    const std::int64_t cutoff = now_ms() - kAssetGraceMs;
    const std::string unreferenced = "hash NOT IN (SELECT hash FROM " + std::string(refs_table) + ")";
    std::vector<std::string> doomed;
    {
        auto query = QV_DB(db.prepare("SELECT hash FROM assets WHERE created_ms < ?1 AND " + unreferenced));
        QV_DB(query.bind(1, cutoff));
        while (true) {
            auto row = query.step();
            if (!row || !*row) break;
            if (query.column_type_code(0) != base::ColumnType::Text) continue;
            std::string hash = query.column_text(0);
            if (!keep.contains(hash)) doomed.push_back(std::move(hash));
        }
    }
    if (doomed.empty()) return {};
    auto tx = QV_DB(base::Transaction::begin(db, base::TransactionKind::Immediate));
    // The row is looked at again under the transaction: one stored again (or
    // referred to) since the list was read stays, file and all.
    auto remove = QV_DB(db.prepare("DELETE FROM assets WHERE hash = ?1 AND created_ms < ?2 AND " + unreferenced));
    for (const auto& hash : doomed) {
        // Names that do not pass the hash rule never become paths.
        if (!check_asset_hash(hash)) continue;
        QV_DB(remove.bind_all(hash, cutoff));
        const std::int64_t gone = QV_DB(remove.run());
        remove.reset();
        if (gone == 0) continue;
        std::error_code ignored;
        fs::remove(files / hash, ignored);
    }
    QV_DB(tx.commit());
    return {};
}

Status sweep_media_assets(const fs::path& folder, base::Connection& db, const std::set<std::string>& keep) {
    return sweep_assets(folder / "assets", db, "tab_assets", keep);
}

}  // namespace quorvane::server
